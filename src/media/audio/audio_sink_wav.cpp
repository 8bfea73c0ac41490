// WAV-capture sink: the null sink's real-time pacing plus a copy of every sample a listener
// would hear in a WAV file, and a log of when each buffer was heard ("<path>.log"), so that
// tests can measure what a listener would have received and when. Samples the virtual device
// still holds are kept back: a flush drops them from the file as a device drops them unheard;
// closing writes them (the device plays out). The same output opened again (a sound track
// switch closes and opens it) continues its file.
#include "media/audio/audio_sink.h"
#include "media/audio/audio_sink_internal.h"

#include "media/sdl/sdl_timer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct WavSink {
    HvNullClock *clock;
    FILE *wav;
    FILE *log;
    int sample_rate;
    int channels;
    uint64_t data_bytes;
    int buffer_index;
    int write_failed;
} WavSink;

static void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static void put_le16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static int wav_write_header(WavSink *w)
{
    uint8_t h[44];
    uint64_t data = w->data_bytes;
    if (data > 0xFFFFFFFFULL - 36)
        data = 0xFFFFFFFFULL - 36;
    memcpy(h, "RIFF", 4);
    put_le32(h + 4, (uint32_t)(36 + data));
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    put_le32(h + 16, 16);
    put_le16(h + 20, 1);  // PCM
    put_le16(h + 22, (uint16_t)w->channels);
    put_le32(h + 24, (uint32_t)w->sample_rate);
    put_le32(h + 28, (uint32_t)(w->sample_rate * w->channels * 2));
    put_le16(h + 32, (uint16_t)(w->channels * 2));
    put_le16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put_le32(h + 40, (uint32_t)data);
    if (fseek(w->wav, 0, SEEK_SET) != 0)
        return -1;
    if (fwrite(h, 1, sizeof(h), w->wav) != sizeof(h))
        return -1;
    return fseek(w->wav, 0, SEEK_END) == 0 ? 0 : -1;
}

static void wav_put(WavSink *w, const uint8_t *data, size_t len)
{
    if (w->write_failed || len == 0)
        return;
    if (fwrite(data, 1, len, w->wav) != len) {
        w->write_failed = 1;
        av_log(NULL, AV_LOG_ERROR, "audio sink wav: write failed: %s\n", strerror(errno));
    } else {
        w->data_bytes += len;
    }
}

// Writes what has been heard by now (everything with `all`).
static void wav_take(WavSink *w, int all)
{
    uint8_t *heard = NULL;
    size_t n = hv_null_clock_take_captured(w->clock, all, &heard);
    wav_put(w, heard, n);
    free(heard);
}

// Opens the capture file again at its end when it holds this format: w->wav, or 0.
static int wav_continue(WavSink *w, const char *path)
{
    FILE *f = fopen(path, "r+b");
    uint8_t h[44];
    if (f && fread(h, 1, sizeof(h), f) == sizeof(h) && !memcmp(h, "RIFF", 4) && !memcmp(h + 36, "data", 4) &&
        h[22] == (uint8_t)w->channels &&
        (uint32_t)(h[24] | h[25] << 8 | h[26] << 16 | (uint32_t)h[27] << 24) == (uint32_t)w->sample_rate &&
        fseek(f, 0, SEEK_END) == 0) {
        long end = ftell(f);
        if (end >= 44) {
            w->wav = f;
            w->data_bytes = (uint64_t)(end - 44);
            return 1;
        }
    }
    if (f)
        fclose(f);
    return 0;
}

static int wav_sink_write(HvAudioSink *sink, const uint8_t *data, size_t len)
{
    WavSink *w = (WavSink *)sink->priv;
    int64_t first_frame = 0;
    Uint64 play_us = 0;
    // Timing first, so the log says when this buffer starts to be heard.
    int rc = hv_null_clock_write_data(w->clock, data, len, &first_frame, &play_us);
    wav_take(w, 0);
    if (w->log) {
        fprintf(w->log, "buffer=%d frame=%lld play_ms=%.3f bytes=%zu\n", w->buffer_index, (long long)first_frame,
                (double)play_us / 1000.0, len);
    }
    w->buffer_index++;
    return rc;
}

static void wav_sink_flush(HvAudioSink *sink)
{
    WavSink *w = (WavSink *)sink->priv;
    hv_null_clock_flush(w->clock);
    if (w->log)
        fprintf(w->log, "flush play_ms=%.3f\n", (double)SDL_GetTickHRus() / 1000.0);
}

static void wav_sink_set_paused(HvAudioSink *sink, int paused)
{
    WavSink *w = (WavSink *)sink->priv;
    hv_null_clock_set_paused(w->clock, paused);
    if (w->log)
        fprintf(w->log, "%s play_ms=%.3f\n", paused ? "pause" : "resume", (double)SDL_GetTickHRus() / 1000.0);
}

static double wav_sink_latency(HvAudioSink *sink)
{
    return hv_null_clock_latency(((WavSink *)sink->priv)->clock);
}

static void wav_sink_interrupt(HvAudioSink *sink)
{
    hv_null_clock_interrupt(((WavSink *)sink->priv)->clock);
}

static void wav_sink_close(HvAudioSink *sink)
{
    if (!sink)
        return;
    WavSink *w = (WavSink *)sink->priv;
    if (w) {
        if (w->wav) {
            wav_take(w, 1);
            if (wav_write_header(w) < 0)
                av_log(NULL, AV_LOG_ERROR, "audio sink wav: cannot finish the header\n");
            fclose(w->wav);
        }
        if (w->log)
            fclose(w->log);
        hv_null_clock_destroy(w->clock);
        free(w);
    }
    free(sink);
}

HvAudioSink *hv_audio_sink_wav_open(const HvAudioSinkParams *params)
{
    if (!params)
        return NULL;
    const char *path = params->wav_path;
    if (!path || !*path) {
        av_log(NULL, AV_LOG_ERROR, "audio sink wav: no capture file given (HALVION_AUDIO_WAV)\n");
        return NULL;
    }
    WavSink *w = (WavSink *)calloc(1, sizeof(WavSink));
    HvAudioSink *sink = (HvAudioSink *)calloc(1, sizeof(HvAudioSink));
    if (!w || !sink) {
        free(w);
        free(sink);
        return NULL;
    }
    sink->priv = w;
    w->sample_rate = params->sample_rate;
    w->channels = params->channels;
    w->clock = hv_null_clock_create(params->sample_rate, params->channels, params->buffer_bytes);
    if (!w->clock) {
        av_log(NULL, AV_LOG_ERROR, "audio sink wav: invalid parameters\n");
        wav_sink_close(sink);
        return NULL;
    }
    hv_null_clock_set_capture(w->clock, 1);
    int continued = params->continue_file && wav_continue(w, path);
    if (!continued)
        w->wav = fopen(path, "wb");
    if (!w->wav) {
        av_log(NULL, AV_LOG_ERROR, "audio sink wav: cannot create '%s': %s\n", path, strerror(errno));
        wav_sink_close(sink);
        return NULL;
    }
    if (wav_write_header(w) < 0) {
        av_log(NULL, AV_LOG_ERROR, "audio sink wav: cannot write '%s'\n", path);
        wav_sink_close(sink);
        return NULL;
    }
    size_t log_len = strlen(path) + 5;
    char *log_path = (char *)malloc(log_len);
    if (log_path) {
        snprintf(log_path, log_len, "%s.log", path);
        w->log = fopen(log_path, continued ? "a" : "w");
        if (w->log)
            setvbuf(w->log, NULL, _IOLBF, 0);
        else
            av_log(NULL, AV_LOG_WARNING, "audio sink wav: no buffer log '%s': %s\n", log_path, strerror(errno));
        free(log_path);
    }
    sink->name = "wav";
    sink->write = wav_sink_write;
    sink->flush = wav_sink_flush;
    sink->set_paused = wav_sink_set_paused;
    sink->latency = wav_sink_latency;
    sink->interrupt = wav_sink_interrupt;
    sink->close = wav_sink_close;
    return sink;
}
