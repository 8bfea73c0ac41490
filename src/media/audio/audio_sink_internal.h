// The real-time clock shared by the null and WAV-capture sinks.
#pragma once

#include "media/sdl/sdl_stdinc.h"

#include <stddef.h>
#include <stdint.h>

typedef struct HvNullClock HvNullClock;

HvNullClock *hv_null_clock_create(int sample_rate, int channels, int buffer_bytes);
void hv_null_clock_destroy(HvNullClock *clock);
// Blocks until the virtual device has room for len bytes (or an interrupt), then queues them.
// *first_frame: stream position of the buffer's first frame; *play_us: monotonic time at
// which it starts to be heard.
int hv_null_clock_write(HvNullClock *clock, size_t len, int64_t *first_frame, Uint64 *play_us);
// The same, keeping a copy of data while capture is on.
int hv_null_clock_write_data(HvNullClock *clock, const uint8_t *data, size_t len, int64_t *first_frame,
                             Uint64 *play_us);
// Drops what is queued and not yet heard (from the capture too); returns how many frames.
int64_t hv_null_clock_flush(HvNullClock *clock);
// Capture: the clock keeps the bytes written until they are taken.
void hv_null_clock_set_capture(HvNullClock *clock, int on);
// Takes the captured bytes that have been heard (all of them with `all`, as a device playing
// out at the end); *out is malloc'ed (null when nothing), returns its length.
size_t hv_null_clock_take_captured(HvNullClock *clock, int all, uint8_t **out);
void hv_null_clock_set_paused(HvNullClock *clock, int paused);
double hv_null_clock_latency(HvNullClock *clock);
void hv_null_clock_interrupt(HvNullClock *clock);
