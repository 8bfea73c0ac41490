// PulseAudio sink through the simple API (also served by PipeWire's pulse server). All calls on
// the stream are made by the pull thread; other threads only leave requests.
#include "media/audio/audio_sink.h"

#include "media/sdl/sdl_timer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <new>
#include <stdlib.h>
#include <string.h>

// Server-side buffer in units of one engine buffer: small enough that pause is heard quickly,
// large enough to ride over scheduling hiccups.
#define PULSE_TARGET_BUFFERS 3

typedef struct PulseSink {
    pa_simple *stream;
    int sample_rate;
    int frame_bytes;
    std::atomic<int> flush_requested;
    std::atomic<long long> latency_us;   // measured after the last write
    std::atomic<unsigned long long> latency_at_us;  // when it was measured
    int failed;
} PulseSink;

static void pulse_measure_latency(PulseSink *p)
{
    int err = 0;
    pa_usec_t latency = pa_simple_get_latency(p->stream, &err);
    if (latency == (pa_usec_t)-1)
        return;
    p->latency_us.store((long long)latency);
    p->latency_at_us.store(SDL_GetTickHRus());
}

static int pulse_write(HvAudioSink *sink, const uint8_t *data, size_t len)
{
    PulseSink *p = (PulseSink *)sink->priv;
    if (p->flush_requested.exchange(0)) {
        int err = 0;
        if (pa_simple_flush(p->stream, &err) < 0)
            av_log(NULL, AV_LOG_WARNING, "audio sink pulse: flush failed: %s\n", pa_strerror(err));
    }
    int err = 0;
    if (pa_simple_write(p->stream, data, len, &err) < 0) {
        if (!p->failed)
            av_log(NULL, AV_LOG_ERROR, "audio sink pulse: write failed: %s\n", pa_strerror(err));
        p->failed = 1;
        return -1;
    }
    pulse_measure_latency(p);
    return 0;
}

static void pulse_flush(HvAudioSink *sink)
{
    // Executed by the pull thread before its next write.
    ((PulseSink *)sink->priv)->flush_requested.store(1);
}

static void pulse_set_paused(HvAudioSink *sink, int paused)
{
    // Nothing is written while paused; the server plays out what it holds and then idles.
    (void)sink;
    (void)paused;
}

static double pulse_latency(HvAudioSink *sink)
{
    PulseSink *p = (PulseSink *)sink->priv;
    long long measured = p->latency_us.load();
    unsigned long long at = p->latency_at_us.load();
    if (at == 0)
        return 0.0;
    long long elapsed = (long long)(SDL_GetTickHRus() - at);
    long long remaining = measured - elapsed;
    return remaining > 0 ? (double)remaining / 1000000.0 : 0.0;
}

static void pulse_interrupt(HvAudioSink *sink)
{
    // A blocked write lasts at most one server buffer; nothing to wake.
    (void)sink;
}

static void pulse_close(HvAudioSink *sink)
{
    if (!sink)
        return;
    PulseSink *p = (PulseSink *)sink->priv;
    if (p) {
        if (p->stream)
            pa_simple_free(p->stream);
        delete p;
    }
    free(sink);
}

HvAudioSink *hv_audio_sink_pulse_open(const HvAudioSinkParams *params)
{
    if (!params || params->sample_rate <= 0 || params->channels <= 0 || params->channels > 2 ||
        params->buffer_bytes <= 0)
        return NULL;

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = (uint32_t)params->sample_rate;
    spec.channels = (uint8_t)params->channels;

    pa_buffer_attr attr;
    attr.maxlength = (uint32_t)-1;
    attr.tlength = (uint32_t)(params->buffer_bytes * PULSE_TARGET_BUFFERS);
    attr.prebuf = (uint32_t)-1;
    attr.minreq = (uint32_t)-1;
    attr.fragsize = (uint32_t)-1;

    int err = 0;
    pa_simple *stream = pa_simple_new(NULL, "HalvionPlayer", PA_STREAM_PLAYBACK, NULL,
                                      params->stream_name ? params->stream_name : "playback", &spec, NULL, &attr,
                                      &err);
    if (!stream) {
        av_log(NULL, AV_LOG_WARNING, "audio sink pulse: no sound server: %s\n", pa_strerror(err));
        return NULL;
    }
    PulseSink *p = new (std::nothrow) PulseSink();
    HvAudioSink *sink = (HvAudioSink *)calloc(1, sizeof(HvAudioSink));
    if (!p || !sink) {
        pa_simple_free(stream);
        delete p;
        free(sink);
        return NULL;
    }
    p->stream = stream;
    p->sample_rate = params->sample_rate;
    p->frame_bytes = params->channels * 2;
    p->flush_requested.store(0);
    p->latency_us.store(0);
    p->latency_at_us.store(0);
    p->failed = 0;
    sink->name = "pulse";
    sink->write = pulse_write;
    sink->flush = pulse_flush;
    sink->set_paused = pulse_set_paused;
    sink->latency = pulse_latency;
    sink->interrupt = pulse_interrupt;
    sink->close = pulse_close;
    sink->priv = p;
    av_log(NULL, AV_LOG_INFO, "audio sink pulse: %d Hz, %d channels, %d bytes per buffer\n", params->sample_rate,
           params->channels, params->buffer_bytes);
    return sink;
}
