// Tempo change without pitch change (waveform-similarity overlap-add) for signed 16-bit
// interleaved audio: the playback rate of the sound output.
#pragma once

#include <stdint.h>

typedef struct HvTimeStretch HvTimeStretch;

HvTimeStretch *hv_time_stretch_create(int sample_rate, int channels);
void hv_time_stretch_free(HvTimeStretch *ts);
// Rate > 1 plays faster (less output per input); clamped to 0.25..4.
void hv_time_stretch_set_rate(HvTimeStretch *ts, float rate);
// Drops buffered input and output.
void hv_time_stretch_reset(HvTimeStretch *ts);
// Appends frames of input; 0 or -2 when out of memory.
int hv_time_stretch_push(HvTimeStretch *ts, const int16_t *frames, int count);
// Output frames ready.
int hv_time_stretch_available(HvTimeStretch *ts);
// Input frames pushed but not yet turned into output: sound still to come out of the stretcher,
// in the input's time.
int hv_time_stretch_pending_input(HvTimeStretch *ts);
// Copies up to count output frames; returns how many.
int hv_time_stretch_pull(HvTimeStretch *ts, int16_t *frames, int count);
