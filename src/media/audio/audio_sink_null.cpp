// A clocked sink without a device: it consumes samples at the real-time rate of the stream,
// holding up to a few buffers like a sound card would, so the pull thread is paced exactly
// as it would be by hardware.
#include "media/audio/audio_sink.h"
#include "media/audio/audio_sink_internal.h"

#include "media/sdl/sdl_mutex.h"
#include "media/sdl/sdl_timer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <stdlib.h>
#include <string.h>

// Buffers the virtual device holds before a write has to wait.
#define NULL_SINK_QUEUE_BUFFERS 3

// The mutex guards every field; writes waiting for room sleep on cond, which flush, pause changes
// and interrupts broadcast.
struct HvNullClock {
    SDL_mutex *mutex;
    SDL_cond *cond;
    int sample_rate;
    int frame_bytes;
    // Capacity counts whole buffers of frames: 4096 bytes of stereo is 1024 frames, so 3072 frames
    // in all; a buffer smaller than one frame gives 0, and each write then waits for the queue to
    // empty.
    int64_t capacity_frames;
    // Zero until the first write, which sets start_us to its own time.
    int started;
    Uint64 start_us;         // time at which frame 0 would be heard
    int64_t frames_written;  // frames handed to the virtual device
    int paused;
    Uint64 pause_start_us;
    // Each interrupt bumps this; a waiting write leaves its loop once the value differs from the
    // one it read on entry.
    unsigned interrupt_gen;
    // With capture on: the bytes written and not yet taken, the last `queued` frames of which
    // are not yet heard (a flush drops those).
    int capture;
    uint8_t *captured;
    size_t captured_len;
    size_t captured_size;
};

// Frames heard by now; caller holds the lock.
static int64_t clock_played_l(HvNullClock *c, Uint64 now_us)
{
    if (!c->started)
        return 0;
    // While paused, time is frozen at the pause's start. Example: 48000 Hz, 250000 us after
    // start_us gives 12000 frames, capped at frames_written.
    Uint64 t = c->paused ? c->pause_start_us : now_us;
    if (t <= c->start_us)
        return 0;
    int64_t played = (int64_t)((t - c->start_us) * (Uint64)c->sample_rate / 1000000ULL);
    return played < c->frames_written ? played : c->frames_written;
}

HvNullClock *hv_null_clock_create(int sample_rate, int channels, int buffer_bytes)
{
    if (sample_rate <= 0 || channels <= 0 || buffer_bytes <= 0)
        return NULL;
    HvNullClock *c = (HvNullClock *)calloc(1, sizeof(HvNullClock));
    if (!c)
        return NULL;
    c->mutex = SDL_CreateMutex();
    c->cond = SDL_CreateCond();
    if (!c->mutex || !c->cond) {
        hv_null_clock_destroy(c);
        return NULL;
    }
    c->sample_rate = sample_rate;
    c->frame_bytes = channels * 2;
    c->capacity_frames = (int64_t)NULL_SINK_QUEUE_BUFFERS * (buffer_bytes / c->frame_bytes);
    return c;
}

void hv_null_clock_destroy(HvNullClock *c)
{
    if (!c)
        return;
    SDL_DestroyCondP(&c->cond);
    SDL_DestroyMutexP(&c->mutex);
    free(c->captured);
    free(c);
}

int hv_null_clock_write(HvNullClock *c, size_t len, int64_t *first_frame, Uint64 *play_us)
{
    return hv_null_clock_write_data(c, NULL, len, first_frame, play_us);
}

int hv_null_clock_write_data(HvNullClock *c, const uint8_t *data, size_t len, int64_t *first_frame, Uint64 *play_us)
{
    if (!c)
        return -1;
    // Trailing bytes short of a whole frame are not counted.
    int64_t frames = (int64_t)(len / (size_t)c->frame_bytes);
    SDL_LockMutex(c->mutex);
    // Like a device, accept the buffer only once the queue has room for it.
    unsigned gen = c->interrupt_gen;
    // Skipped for the first write, since nothing is queued before it; an interrupt also ends the
    // wait.
    while (c->started && gen == c->interrupt_gen) {
        Uint64 now = SDL_GetTickHRus();
        int64_t queued = c->frames_written - clock_played_l(c, now);
        // queued <= 0 lets a buffer larger than the whole capacity through once the queue is
        // empty; without it such a write would never leave.
        if (queued + frames <= c->capacity_frames || queued <= 0)
            break;
        Uint32 wait_ms;
        // Paused time does not advance, so it polls; a resume broadcasts anyway.
        if (c->paused) {
            wait_ms = 100;
        } else {
            int64_t excess = queued + frames - c->capacity_frames;
            // Sleeps until the excess should have played: 480 frames over at 48000 Hz waits 10 + 1
            // = 11 ms.
            wait_ms = (Uint32)(excess * 1000 / c->sample_rate) + 1;
        }
        SDL_CondWaitTimeout(c->cond, c->mutex, wait_ms);
    }

    Uint64 now = SDL_GetTickHRus();
    if (!c->started) {
        c->started = 1;
        c->start_us = now;
        c->frames_written = 0;
    } else if (!c->paused) {
        // Underrun: the device went idle, so its clock restarts where the data ends.
        int64_t due = (int64_t)((now - c->start_us) * (Uint64)c->sample_rate / 1000000ULL);
        // Moving start_us back makes the written frames end exactly now, so this buffer is heard
        // at once instead of counting the idle gap as played.
        if (now > c->start_us && due > c->frames_written)
            c->start_us = now - (Uint64)(c->frames_written * 1000000LL / c->sample_rate);
    }
    if (first_frame)
        *first_frame = c->frames_written;
    // When this buffer's first frame starts to be heard.
    if (play_us)
        *play_us = c->start_us + (Uint64)(c->frames_written * 1000000LL / c->sample_rate);
    c->frames_written += frames;
    int rc = 0;
    if (c->capture && data && len) {
        // Queued together with the frames, so that a flush on another thread sees both or neither.
        if (c->captured_len + len > c->captured_size) {
            // Grows to twice the needed size; if realloc fails, the frames are still counted but
            // the bytes are not captured and -1 is returned.
            size_t size = (c->captured_len + len) * 2;
            uint8_t *p = (uint8_t *)realloc(c->captured, size);
            if (p) {
                c->captured = p;
                c->captured_size = size;
            }
        }
        if (c->captured_len + len <= c->captured_size) {
            memcpy(c->captured + c->captured_len, data, len);
            c->captured_len += len;
        } else {
            rc = -1;
        }
    }
    SDL_UnlockMutex(c->mutex);
    return rc;
}

void hv_null_clock_set_capture(HvNullClock *c, int on)
{
    if (!c)
        return;
    SDL_LockMutex(c->mutex);
    c->capture = on;
    SDL_UnlockMutex(c->mutex);
}

// Without `all`, the bytes of frames not yet heard are kept at the buffer's tail and the head
// before them is returned; the memmove shifts that tail to the front. A failed malloc takes
// nothing and returns 0.
size_t hv_null_clock_take_captured(HvNullClock *c, int all, uint8_t **out)
{
    *out = NULL;
    if (!c)
        return 0;
    SDL_LockMutex(c->mutex);
    size_t keep = 0;
    if (!all) {
        int64_t queued = c->frames_written - clock_played_l(c, SDL_GetTickHRus());
        keep = queued > 0 ? (size_t)queued * (size_t)c->frame_bytes : 0;
        if (keep > c->captured_len)
            keep = c->captured_len;
    }
    size_t n = c->captured_len - keep;
    if (n > 0) {
        *out = (uint8_t *)malloc(n);
        if (*out) {
            memcpy(*out, c->captured, n);
            memmove(c->captured, c->captured + n, keep);
            c->captured_len = keep;
        } else {
            n = 0;
        }
    }
    SDL_UnlockMutex(c->mutex);
    return n;
}

int64_t hv_null_clock_flush(HvNullClock *c)
{
    if (!c)
        return 0;
    SDL_LockMutex(c->mutex);
    int64_t played = clock_played_l(c, SDL_GetTickHRus());
    int64_t dropped = c->frames_written - played;
    // Rewinding to what was heard means the next write finds room at once and, if time has passed,
    // restarts the clock through the underrun branch.
    c->frames_written = played;
    size_t unheard = dropped > 0 ? (size_t)dropped * (size_t)c->frame_bytes : 0;
    // The unheard frames are the newest, so the same number of bytes is cut from the capture's
    // end.
    c->captured_len = unheard < c->captured_len ? c->captured_len - unheard : 0;
    SDL_CondBroadcast(c->cond);
    SDL_UnlockMutex(c->mutex);
    return dropped;
}

void hv_null_clock_set_paused(HvNullClock *c, int paused)
{
    if (!c)
        return;
    SDL_LockMutex(c->mutex);
    Uint64 now = SDL_GetTickHRus();
    if (paused && !c->paused) {
        c->paused = 1;
        c->pause_start_us = now;
    } else if (!paused && c->paused) {
        c->paused = 0;
        // Shifting start_us by the pause's length lets the played count resume where it froze.
        if (c->started)
            c->start_us += now - c->pause_start_us;
    }
    SDL_CondBroadcast(c->cond);
    SDL_UnlockMutex(c->mutex);
}

double hv_null_clock_latency(HvNullClock *c)
{
    if (!c)
        return 0.0;
    SDL_LockMutex(c->mutex);
    int64_t queued = c->frames_written - clock_played_l(c, SDL_GetTickHRus());
    SDL_UnlockMutex(c->mutex);
    // Example: 2400 frames queued at 48000 Hz is 0.05 s.
    return queued > 0 ? (double)queued / c->sample_rate : 0.0;
}

void hv_null_clock_interrupt(HvNullClock *c)
{
    if (!c)
        return;
    SDL_LockMutex(c->mutex);
    c->interrupt_gen++;
    SDL_CondBroadcast(c->cond);
    SDL_UnlockMutex(c->mutex);
}

// ---- the null sink ----

static int null_write(HvAudioSink *sink, const uint8_t *data, size_t len)
{
    (void)data;
    // No data is passed to the clock, so nothing is ever captured for this sink.
    return hv_null_clock_write((HvNullClock *)sink->priv, len, NULL, NULL);
}

static void null_flush(HvAudioSink *sink)
{
    hv_null_clock_flush((HvNullClock *)sink->priv);
}

static void null_set_paused(HvAudioSink *sink, int paused)
{
    hv_null_clock_set_paused((HvNullClock *)sink->priv, paused);
}

static double null_latency(HvAudioSink *sink)
{
    return hv_null_clock_latency((HvNullClock *)sink->priv);
}

static void null_interrupt(HvAudioSink *sink)
{
    hv_null_clock_interrupt((HvNullClock *)sink->priv);
}

static void null_close(HvAudioSink *sink)
{
    if (!sink)
        return;
    // Frees the clock first, then the sink record.
    hv_null_clock_destroy((HvNullClock *)sink->priv);
    free(sink);
}

HvAudioSink *hv_audio_sink_null_open(const HvAudioSinkParams *params)
{
    if (!params)
        return NULL;
    // The clock rejects a zero or negative rate, channel count or buffer size, which is the only
    // failure logged here.
    HvNullClock *clock = hv_null_clock_create(params->sample_rate, params->channels, params->buffer_bytes);
    if (!clock) {
        av_log(NULL, AV_LOG_ERROR, "audio sink null: invalid parameters (%d Hz, %d channels, %d bytes)\n",
               params->sample_rate, params->channels, params->buffer_bytes);
        return NULL;
    }
    HvAudioSink *sink = (HvAudioSink *)calloc(1, sizeof(HvAudioSink));
    if (!sink) {
        hv_null_clock_destroy(clock);
        return NULL;
    }
    sink->name = "null";
    sink->write = null_write;
    sink->flush = null_flush;
    sink->set_paused = null_set_paused;
    sink->latency = null_latency;
    sink->interrupt = null_interrupt;
    sink->close = null_close;
    sink->priv = clock;
    return sink;
}
