// PulseAudio sink through the simple API (also served by PipeWire's pulse server).
//
// pa_simple calls wait on the server without a time limit: a server that stays connected but
// stops consuming (stopped, hung) would hold pa_simple_new, pa_simple_write or
// pa_simple_flush forever. So every call on the stream is made by a worker thread owned by the
// sink, and the threads that use the sink only wait for it on conditions they can abort. When
// the sink is closed (or the connection does not come up in time) while the worker is still
// stuck in a call, the sink shuts down its connection socket, which makes libpulse fail the
// call; the worker is then joined.
#include "media/audio/audio_sink.h"

#include "media/sdl/sdl_mutex.h"
#include "media/sdl/sdl_thread.h"
#include "media/sdl/sdl_timer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <pulse/error.h>
#include <pulse/simple.h>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

// Server-side buffer in units of one engine buffer: small enough that pause is heard quickly,
// large enough to ride over scheduling hiccups.
#define PULSE_TARGET_BUFFERS 3
// Buffers the worker holds for the server. Normally at most one (the writer waits until its
// buffer reached the server); the second keeps the buffer of a write that was interrupted
// (pause) and the next one, so nothing is lost while a healthy server catches up.
#define PULSE_QUEUE_SLOTS 2
// A local server answers within milliseconds; this covers an autospawned or busy one.
#define PULSE_CONNECT_TIMEOUT_MS 5000
// On close, how long a write in progress may take before the connection is cut (a healthy
// server accepts one buffer within about one buffer's time).
#define PULSE_CLOSE_GRACE_MIN_MS 250

namespace {

struct PulseSlot {
    uint8_t *data;
    size_t cap;
    size_t len;
    uint64_t seq;
};

// The connection socket, identified by the sockets that appeared while pa_simple_new ran, and
// held through a duplicate so that shutting it down can never hit a reused descriptor.
struct PulseSocket {
    int fd;  // our duplicate, -1 when unknown
};

}  // namespace

typedef struct PulseSink {
    SDL_mutex *mutex;
    SDL_cond *work_cond;  // wakes the worker
    SDL_cond *done_cond;  // wakes writers and the opener
    SDL_Thread thread_record;
    SDL_Thread *thread;

    // Set by the opener before the worker starts.
    HvAudioSinkParams params;
    char stream_name[64];
    pa_sample_spec spec;
    pa_buffer_attr attr;
    double bytes_per_second;

    // Under mutex.
    int connected;  // 0 connecting, 1 up, -1 failed
    int connect_err;
    PulseSlot queue[PULSE_QUEUE_SLOTS];
    int head, count;
    PulseSlot flight;  // the buffer being written (owned by the worker while in_flight)
    int in_flight;
    int in_call;  // the worker is inside a pa_simple call
    uint64_t next_seq;
    unsigned interrupt_gen;
    int flush_requested;
    int closing;
    int failed;

    pa_simple *stream;  // worker only, until it is joined
    PulseSocket sock;
    std::atomic<long long> latency_us;               // measured after the last write
    std::atomic<unsigned long long> latency_at_us;  // when it was measured
} PulseSink;

// Serialises connects so that the sockets that appear during one belong to it.
static std::mutex g_connect_lock;

struct FdInfo {
    int fd;
    unsigned long long ino;  // socket inode, unique while the socket exists
};

// The process's sockets, read from the link names in /proc (not from the descriptors, which
// the connecting thread may be creating at the same moment).
static std::vector<FdInfo> list_sockets(void)
{
    std::vector<FdInfo> out;
    DIR *dir = opendir("/proc/self/fd");
    if (!dir)
        return out;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9')
            continue;
        char path[64], target[64];
        snprintf(path, sizeof(path), "/proc/self/fd/%s", e->d_name);
        ssize_t n = readlink(path, target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        unsigned long long ino = 0;
        if (sscanf(target, "socket:[%llu]", &ino) == 1)
            out.push_back({atoi(e->d_name), ino});
    }
    closedir(dir);
    return out;
}

// The one connected stream socket in `after` that is not in `before`; a Unix socket wins over
// others that appeared meanwhile (another thread's network stream). -1 when ambiguous.
static int find_new_connection(const std::vector<FdInfo> &before, const std::vector<FdInfo> &after)
{
    int any = -1, n_any = 0, local = -1, n_local = 0;
    for (const FdInfo &a : after) {
        bool old = false;
        for (const FdInfo &b : before)
            if (b.ino == a.ino)
                old = true;
        if (old)
            continue;
        int type = 0;
        socklen_t type_len = sizeof(type);
        if (getsockopt(a.fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_STREAM)
            continue;
        struct sockaddr_storage peer;
        socklen_t peer_len = sizeof(peer);
        if (getpeername(a.fd, (struct sockaddr *)&peer, &peer_len) != 0)
            continue;
        any = a.fd;
        n_any++;
        if (peer.ss_family == AF_UNIX) {
            local = a.fd;
            n_local++;
        }
    }
    int fd = n_any == 1 ? any : (n_local == 1 ? local : -1);
    if (fd < 0)
        return -1;
    // Keep our own reference; check it still is the socket we looked at.
    int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0)
        return -1;
    struct stat st_dup;
    for (const FdInfo &a : after) {
        if (a.fd == fd && fstat(dup_fd, &st_dup) == 0 && S_ISSOCK(st_dup.st_mode) &&
            (unsigned long long)st_dup.st_ino == a.ino)
            return dup_fd;
    }
    close(dup_fd);
    return -1;
}

static void cut_connection(PulseSink *p, const char *why)
{
    if (p->sock.fd >= 0) {
        av_log(NULL, AV_LOG_WARNING, "audio sink pulse: %s, dropping the connection\n", why);
        shutdown(p->sock.fd, SHUT_RDWR);
    } else {
        av_log(NULL, AV_LOG_ERROR, "audio sink pulse: %s and its connection is unknown; waiting for it\n", why);
    }
}

static void pulse_measure_latency(PulseSink *p)
{
    int err = 0;
    pa_usec_t latency = pa_simple_get_latency(p->stream, &err);
    if (latency == (pa_usec_t)-1)
        return;
    p->latency_us.store((long long)latency);
    p->latency_at_us.store(SDL_GetTickHRus());
}

static int pulse_worker(void *arg)
{
    PulseSink *p = (PulseSink *)arg;
    int err = 0;
    pa_simple *stream = pa_simple_new(NULL, "HalvionPlayer", PA_STREAM_PLAYBACK, NULL, p->stream_name, &p->spec, NULL,
                                      &p->attr, &err);
    SDL_LockMutex(p->mutex);
    p->stream = stream;
    p->connected = stream ? 1 : -1;
    p->connect_err = err;
    SDL_CondBroadcast(p->done_cond);
    if (!stream) {
        SDL_UnlockMutex(p->mutex);
        return -1;
    }
    int logged_failure = 0;
    while (!p->closing) {
        if (p->flush_requested) {
            p->flush_requested = 0;
            if (!p->failed) {
                p->in_call = 1;
                SDL_UnlockMutex(p->mutex);
                int ferr = 0;
                int rc = pa_simple_flush(stream, &ferr);
                SDL_LockMutex(p->mutex);
                p->in_call = 0;
                SDL_CondBroadcast(p->done_cond);
                if (rc < 0)
                    av_log(NULL, AV_LOG_WARNING, "audio sink pulse: flush failed: %s\n", pa_strerror(ferr));
            }
            continue;
        }
        if (p->count == 0) {
            SDL_CondWaitTimeout(p->work_cond, p->mutex, 1000);
            continue;
        }
        // Take the oldest buffer by swapping storage with the in-flight slot.
        PulseSlot taken = p->queue[p->head];
        p->queue[p->head] = p->flight;
        p->queue[p->head].len = 0;
        p->flight = taken;
        p->head = (p->head + 1) % PULSE_QUEUE_SLOTS;
        p->count--;
        p->in_flight = 1;
        int rc = -1;
        if (!p->failed) {
            p->in_call = 1;
            SDL_UnlockMutex(p->mutex);
            int werr = 0;
            rc = pa_simple_write(stream, p->flight.data, p->flight.len, &werr);
            if (rc >= 0) {
                pulse_measure_latency(p);
            } else if (!logged_failure) {
                av_log(NULL, AV_LOG_ERROR, "audio sink pulse: write failed: %s\n", pa_strerror(werr));
                logged_failure = 1;
            }
            SDL_LockMutex(p->mutex);
            p->in_call = 0;
        }
        if (rc < 0)
            p->failed = 1;
        p->in_flight = 0;
        SDL_CondBroadcast(p->done_cond);
    }
    SDL_UnlockMutex(p->mutex);
    return 0;
}

// The buffer of sequence number seq is still waiting or being written; caller holds the lock.
static int pulse_pending_l(PulseSink *p, uint64_t seq)
{
    if (p->in_flight && p->flight.seq == seq)
        return 1;
    for (int i = 0; i < p->count; i++)
        if (p->queue[(p->head + i) % PULSE_QUEUE_SLOTS].seq == seq)
            return 1;
    return 0;
}

static int pulse_write(HvAudioSink *sink, const uint8_t *data, size_t len)
{
    PulseSink *p = (PulseSink *)sink->priv;
    if (!data || len == 0)
        return 0;
    SDL_LockMutex(p->mutex);
    unsigned gen = p->interrupt_gen;
    while (p->count == PULSE_QUEUE_SLOTS && gen == p->interrupt_gen && !p->failed && !p->closing)
        SDL_CondWaitTimeout(p->done_cond, p->mutex, 100);
    if (p->failed || p->closing) {
        SDL_UnlockMutex(p->mutex);
        return -1;
    }
    if (p->count == PULSE_QUEUE_SLOTS) {
        // Interrupted again while the server still has not taken the earlier buffers: it is
        // not consuming, so this one is dropped.
        SDL_UnlockMutex(p->mutex);
        return 0;
    }
    PulseSlot *slot = &p->queue[(p->head + p->count) % PULSE_QUEUE_SLOTS];
    if (slot->cap < len) {
        uint8_t *bigger = (uint8_t *)realloc(slot->data, len);
        if (!bigger) {
            SDL_UnlockMutex(p->mutex);
            return -1;
        }
        slot->data = bigger;
        slot->cap = len;
    }
    memcpy(slot->data, data, len);
    slot->len = len;
    slot->seq = ++p->next_seq;
    uint64_t seq = slot->seq;
    p->count++;
    SDL_CondSignal(p->work_cond);
    // Return once the server has the buffer, which paces the caller at the device's rate; an
    // interrupt returns at once and the buffer is still played.
    while (pulse_pending_l(p, seq) && gen == p->interrupt_gen && !p->failed && !p->closing)
        SDL_CondWaitTimeout(p->done_cond, p->mutex, 100);
    int rc = p->failed ? -1 : 0;
    SDL_UnlockMutex(p->mutex);
    return rc;
}

static void pulse_flush(HvAudioSink *sink)
{
    PulseSink *p = (PulseSink *)sink->priv;
    SDL_LockMutex(p->mutex);
    p->count = 0;
    p->flush_requested = 1;
    SDL_CondSignal(p->work_cond);
    SDL_CondBroadcast(p->done_cond);
    SDL_UnlockMutex(p->mutex);
}

static void pulse_set_paused(HvAudioSink *sink, int paused)
{
    // Like a paused queue, the server keeps what it holds: nothing new is written while
    // paused, the server plays out its buffer (pa_simple cannot cork) and then idles.
    (void)sink;
    (void)paused;
}

static double pulse_latency(HvAudioSink *sink)
{
    PulseSink *p = (PulseSink *)sink->priv;
    SDL_LockMutex(p->mutex);
    size_t queued = 0;
    for (int i = 0; i < p->count; i++)
        queued += p->queue[(p->head + i) % PULSE_QUEUE_SLOTS].len;
    SDL_UnlockMutex(p->mutex);
    double seconds = (double)queued / p->bytes_per_second;
    long long measured = p->latency_us.load();
    unsigned long long at = p->latency_at_us.load();
    if (at != 0) {
        long long remaining = measured - (long long)(SDL_GetTickHRus() - at);
        if (remaining > 0)
            seconds += (double)remaining / 1000000.0;
    }
    return seconds;
}

static void pulse_interrupt(HvAudioSink *sink)
{
    PulseSink *p = (PulseSink *)sink->priv;
    SDL_LockMutex(p->mutex);
    p->interrupt_gen++;
    SDL_CondBroadcast(p->done_cond);
    SDL_UnlockMutex(p->mutex);
}

// Stops and joins the worker within a bounded time, then frees everything.
static void pulse_destroy(PulseSink *p, Uint32 grace_ms)
{
    if (!p)
        return;
    if (p->thread) {
        SDL_LockMutex(p->mutex);
        p->closing = 1;
        SDL_CondBroadcast(p->work_cond);
        SDL_CondBroadcast(p->done_cond);
        Uint64 deadline = SDL_GetTickHR() + grace_ms;
        while (p->in_call && SDL_GetTickHR() < deadline)
            SDL_CondWaitTimeout(p->done_cond, p->mutex, (Uint32)(deadline - SDL_GetTickHR()) + 1);
        int stuck = p->in_call;
        SDL_UnlockMutex(p->mutex);
        if (stuck)
            cut_connection(p, "the sound server stopped consuming");
        SDL_WaitThread(p->thread, NULL);
        p->thread = NULL;
    }
    if (p->stream)
        pa_simple_free(p->stream);
    if (p->sock.fd >= 0)
        close(p->sock.fd);
    for (int i = 0; i < PULSE_QUEUE_SLOTS; i++)
        free(p->queue[i].data);
    free(p->flight.data);
    SDL_DestroyCondP(&p->work_cond);
    SDL_DestroyCondP(&p->done_cond);
    SDL_DestroyMutexP(&p->mutex);
    delete p;
}

static void pulse_close(HvAudioSink *sink)
{
    if (!sink)
        return;
    PulseSink *p = (PulseSink *)sink->priv;
    if (p) {
        Uint32 buffer_ms = (Uint32)(1000.0 * p->params.buffer_bytes / p->bytes_per_second);
        pulse_destroy(p, buffer_ms * 2 > PULSE_CLOSE_GRACE_MIN_MS ? buffer_ms * 2 : PULSE_CLOSE_GRACE_MIN_MS);
    }
    free(sink);
}

HvAudioSink *hv_audio_sink_pulse_open(const HvAudioSinkParams *params)
{
    if (!params || params->sample_rate <= 0 || params->channels <= 0 || params->channels > 2 ||
        params->buffer_bytes <= 0)
        return NULL;

    PulseSink *p = new (std::nothrow) PulseSink();
    HvAudioSink *sink = (HvAudioSink *)calloc(1, sizeof(HvAudioSink));
    if (!p || !sink) {
        delete p;
        free(sink);
        return NULL;
    }
    p->sock.fd = -1;
    p->params = *params;
    p->params.wav_path = NULL;
    p->params.stream_name = NULL;
    snprintf(p->stream_name, sizeof(p->stream_name), "%s", params->stream_name ? params->stream_name : "playback");
    p->spec.format = PA_SAMPLE_S16LE;
    p->spec.rate = (uint32_t)params->sample_rate;
    p->spec.channels = (uint8_t)params->channels;
    p->attr.maxlength = (uint32_t)-1;
    p->attr.tlength = (uint32_t)(params->buffer_bytes * PULSE_TARGET_BUFFERS);
    p->attr.prebuf = (uint32_t)-1;
    p->attr.minreq = (uint32_t)-1;
    p->attr.fragsize = (uint32_t)-1;
    p->bytes_per_second = (double)params->sample_rate * params->channels * 2;
    p->latency_us.store(0);
    p->latency_at_us.store(0);
    p->mutex = SDL_CreateMutex();
    p->work_cond = SDL_CreateCond();
    p->done_cond = SDL_CreateCond();
    for (int i = 0; i < PULSE_QUEUE_SLOTS; i++) {
        p->queue[i].data = (uint8_t *)malloc((size_t)params->buffer_bytes);
        p->queue[i].cap = p->queue[i].data ? (size_t)params->buffer_bytes : 0;
    }
    p->flight.data = (uint8_t *)malloc((size_t)params->buffer_bytes);
    p->flight.cap = p->flight.data ? (size_t)params->buffer_bytes : 0;
    if (!p->mutex || !p->work_cond || !p->done_cond) {
        pulse_destroy(p, 0);
        free(sink);
        return NULL;
    }

    {
        std::lock_guard<std::mutex> connect_guard(g_connect_lock);
        std::vector<FdInfo> before = list_sockets();
        p->thread = SDL_CreateThreadEx(&p->thread_record, pulse_worker, p, "ff_aout_pulse");
        if (!p->thread) {
            av_log(NULL, AV_LOG_ERROR, "audio sink pulse: cannot start the stream thread\n");
            pulse_destroy(p, 0);
            free(sink);
            return NULL;
        }
        SDL_LockMutex(p->mutex);
        Uint64 deadline = SDL_GetTickHR() + PULSE_CONNECT_TIMEOUT_MS;
        while (p->connected == 0 && SDL_GetTickHR() < deadline)
            SDL_CondWaitTimeout(p->done_cond, p->mutex, (Uint32)(deadline - SDL_GetTickHR()) + 1);
        int connected = p->connected;
        int connect_err = p->connect_err;
        SDL_UnlockMutex(p->mutex);
        if (connected >= 0)
            p->sock.fd = find_new_connection(before, list_sockets());
        if (connected == 0) {
            cut_connection(p, "the sound server does not answer");
            pulse_destroy(p, 0);
            free(sink);
            return NULL;
        }
        if (connected < 0) {
            av_log(NULL, AV_LOG_WARNING, "audio sink pulse: no sound server: %s\n", pa_strerror(connect_err));
            pulse_destroy(p, 0);
            free(sink);
            return NULL;
        }
    }
    if (p->sock.fd < 0)
        av_log(NULL, AV_LOG_VERBOSE, "audio sink pulse: connection socket not identified\n");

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
