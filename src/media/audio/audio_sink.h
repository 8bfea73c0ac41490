// Sinks behind the Linux sound output. A sink receives whole buffers of interleaved signed
// 16-bit samples; its write blocks until the device (or its clock) has room, which paces the
// pull thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef struct HvAudioSink HvAudioSink;

typedef struct HvAudioSinkParams {
    int sample_rate;
    int channels;
    int buffer_bytes;  // size of one write
    const char *wav_path;  // wav sink: capture file (a ".log" of buffer times goes next to it)
    const char *stream_name;
    int continue_file;  // wav sink: the same output opens again (a sound track switch): append
} HvAudioSinkParams;

struct HvAudioSink {
    const char *name;  // "pulse", "null", "wav"
    // Blocks until the buffer is accepted; 0 ok, negative on a device error.
    int (*write)(HvAudioSink *sink, const uint8_t *data, size_t len);
    // Drops what is queued but not yet played.
    void (*flush)(HvAudioSink *sink);
    // The output is paused/resumed (nothing is written while paused).
    void (*set_paused)(HvAudioSink *sink, int paused);
    // Seconds between a write returning and its last sample being heard.
    double (*latency)(HvAudioSink *sink);
    // Wakes a blocked write so the caller can stop; the sink stays usable.
    void (*interrupt)(HvAudioSink *sink);
    void (*close)(HvAudioSink *sink);  // frees the sink
    void *priv;
};

// NULL when the sink cannot be opened (a log line says why).
HvAudioSink *hv_audio_sink_pulse_open(const HvAudioSinkParams *params);
HvAudioSink *hv_audio_sink_null_open(const HvAudioSinkParams *params);
HvAudioSink *hv_audio_sink_wav_open(const HvAudioSinkParams *params);

// Opens the sink of that name ("pulse", "null", "wav"); "pulse" falls back to "null" with a
// log line when no sound server answers. NULL only if even the fallback fails.
HvAudioSink *hv_audio_sink_open(const char *name, const HvAudioSinkParams *params);
void hv_audio_sink_close(HvAudioSink *sink);
