// Sound output of this system. A pull thread asks the engine's callback for one buffer at a
// time, applies gain (and tempo, when the playback rate is not 1) and writes it to the sink;
// the sink's blocking write paces the thread at the device's rate.
#include "media/sdl/sdl_aout_linux.h"

#include "media/audio/audio_sink.h"
#include "media/audio/time_stretch.h"
#include "media/sdl/sdl_thread.h"
#include "media/sdl/sdl_timer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// The value aout_get_persecond_callbacks reports to the engine.
#define AOUT_CALLBACKS_PER_SECOND 15
// Silent buffers written before the engine's first callback.
#define AOUT_PREFILL_BUFFERS 3
// Longer sink names and paths are truncated by snprintf to fit these arrays.
#define AOUT_NAME_MAX 16
#define AOUT_PATH_MAX 4096

// State of one output. The flags, volumes, rate and backlog are read and written under
// aout->mutex; spec, sink, buffers and the stretcher are published under that lock in
// aout_open_audio before the pull thread starts, and are freed only after the thread has been
// joined.
struct SDL_Aout_Opaque {
    SDL_cond *wakeup;
    // Storage that SDL_CreateThreadEx fills; thread points into it while the pull thread exists
    // and is reset to NULL after aout_close_audio waits for it.
    SDL_Thread thread_record;
    SDL_Thread *thread;

    SDL_AudioSpec spec;
    HvAudioSink *sink;
    char requested_sink[AOUT_NAME_MAX];  // "" = the default rule
    char requested_wav[AOUT_PATH_MAX];
    char opened_sink[AOUT_NAME_MAX];
    // Compared with the next WAV path so that reopening onto the same capture file sets
    // continue_file for the sink.
    char captured_wav[AOUT_PATH_MAX];  // the capture file this output wrote last ("" none)

    int opened;
    int paused;
    // Set by aout_close_audio and cleared again only by the next successful open, so
    // aout_flush_audio ignores a closed output.
    int abort_request;
    // Raised by aout_flush_audio and consumed once by the pull thread, which then flushes the sink
    // again and resets the stretcher.
    int flush_request;

    float left_volume;
    float right_volume;
    // Multiplied into both channel volumes for each buffer.
    float playback_volume;
    // Kept within 0.25..4 by aout_set_playback_rate; exactly 1 selects the direct path without the
    // stretcher.
    float playback_rate;

    Uint8 *buffer;        // one engine buffer
    HvTimeStretch *stretch;
    Uint8 *stretch_out;   // one output buffer assembled from the stretcher
    // Sound the stretcher holds (its ready output and unconsumed input, in the engine's time)
    // while the engine fills its next buffer.
    double stretch_backlog;
};

// Its address tags objects made here, which SDL_AoutLinux_GetSinkName checks before reading the
// opaque block.
static SDL_Class g_aout_linux_class = {"LinuxAout"};

static SDL_mutex *g_pref_mutex = NULL;
// Both the setter and choose_sink run pthread_once before locking, so the process-wide mutex
// exists on whichever call comes first.
static pthread_once_t g_pref_once = PTHREAD_ONCE_INIT;
static char g_pref_sink[AOUT_NAME_MAX];
static char g_pref_wav[AOUT_PATH_MAX];

static void pref_init(void)
{
    g_pref_mutex = SDL_CreateMutex();
}

// NULL arguments are stored as empty strings, which choose_sink treats as not set; only outputs
// opened after this call see the change.
void SDL_AoutLinux_SetPreferredSink(const char *sink_name, const char *wav_path)
{
    pthread_once(&g_pref_once, pref_init);
    SDL_LockMutex(g_pref_mutex);
    snprintf(g_pref_sink, sizeof(g_pref_sink), "%s", sink_name ? sink_name : "");
    snprintf(g_pref_wav, sizeof(g_pref_wav), "%s", wav_path ? wav_path : "");
    SDL_UnlockMutex(g_pref_mutex);
}

// The object's explicit choice before the environment before the process setting before "pulse".
static void choose_sink(SDL_Aout_Opaque *opaque, char *name, size_t name_len, char *wav, size_t wav_len)
{
    pthread_once(&g_pref_once, pref_init);
    const char *env_sink = SDL_getenv("HALVION_AUDIO_SINK");
    const char *env_wav = SDL_getenv("HALVION_AUDIO_WAV");
    SDL_LockMutex(g_pref_mutex);
    if (opaque->requested_sink[0])
        snprintf(name, name_len, "%s", opaque->requested_sink);
    else if (env_sink && *env_sink)
        snprintf(name, name_len, "%s", env_sink);
    else if (g_pref_sink[0])
        snprintf(name, name_len, "%s", g_pref_sink);
    else
        snprintf(name, name_len, "pulse");
    // The WAV path has no built-in default after the process setting, so it can end up empty.
    if (opaque->requested_wav[0])
        snprintf(wav, wav_len, "%s", opaque->requested_wav);
    else if (env_wav && *env_wav)
        snprintf(wav, wav_len, "%s", env_wav);
    else
        snprintf(wav, wav_len, "%s", g_pref_wav);
    SDL_UnlockMutex(g_pref_mutex);
}

// Interleaved 16-bit samples are scaled in place and saturated. When both gains are within 1e-6 of
// 1 the data is left untouched. In stereo, odd sample indexes are the right channel; mono uses
// left for every sample. Example: gain 0.5 turns 1000 into 500, and gain 2 turns 20000 into 32767.
static int apply_gain(Uint8 *data, Uint32 len, int channels, float left, float right)
{
    if (fabsf(left - 1.0f) <= 0.000001f && fabsf(right - 1.0f) <= 0.000001f)
        return 0;
    Uint32 samples = len / 2;
    for (Uint32 i = 0; i < samples; i++) {
        float gain = (channels == 2 && (i & 1)) ? right : left;
        Sint16 s;
        memcpy(&s, data + 2 * i, 2);
        float v = (float)s * gain;
        if (v > 32767.0f)
            v = 32767.0f;
        else if (v < -32768.0f)
            v = -32768.0f;
        s = (Sint16)lrintf(v);
        memcpy(data + 2 * i, &s, 2);
    }
    return 0;
}

// Pull thread: it runs from aout_open_audio until aout_close_audio sets abort_request and
// interrupts the sink.
static int aout_thread(void *arg)
{
    SDL_Aout *aout = (SDL_Aout *)arg;
    SDL_Aout_Opaque *opaque = aout->opaque;
    SDL_AudioSpec *spec = &opaque->spec;
    // Bytes per frame: 2 per sample times channels, e.g. 4 for stereo, so a 4096-byte buffer is
    // 1024 frames.
    const int frame_bytes = spec->channels * 2;

    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);

    // Start like a device with its buffers queued silent: the engine's first callback comes
    // one buffer's time after opening, when the caller has finished setting up.
    Uint8 *silence = (Uint8 *)malloc(spec->size);
    // If the silence block cannot be allocated, the prefill is skipped and playback starts with
    // the first callback.
    if (silence) {
        memset(silence, spec->silence, spec->size);
        for (int i = 0; i < AOUT_PREFILL_BUFFERS; i++) {
            SDL_LockMutex(aout->mutex);
            // A pause or close during the prefill stops it early.
            int stop = opaque->abort_request || opaque->paused;
            SDL_UnlockMutex(aout->mutex);
            if (stop || opaque->sink->write(opaque->sink, silence, spec->size) < 0)
                break;
        }
        free(silence);
    }

    // The mutex is held at the top of each pass; the settings are copied and the lock is released
    // before the engine's callback and the sink write.
    SDL_LockMutex(aout->mutex);
    while (!opaque->abort_request) {
        if (opaque->paused) {
            // aout_pause_audio, aout_flush_audio and aout_close_audio broadcast wakeup, so an
            // unpause or abort is seen without waiting out the one-second timeout.
            SDL_CondWaitTimeout(opaque->wakeup, aout->mutex, 1000);
            continue;
        }
        float rate = opaque->playback_rate;
        float left = opaque->left_volume * opaque->playback_volume;
        float right = opaque->right_volume * opaque->playback_volume;
        SDL_UnlockMutex(aout->mutex);

        const Uint8 *out = opaque->buffer;
        int have_output = 1;
        if (fabsf(rate - 1.0f) <= 0.000001f) {
            SDL_LockMutex(aout->mutex);
            opaque->stretch_backlog = 0;
            SDL_UnlockMutex(aout->mutex);
            // The engine may ask for a flush from inside its callback; the lock is not held here.
            spec->callback(spec->userdata, opaque->buffer, (int)spec->size);
            // At unit rate the stretcher is cleared after each buffer, so a later change of rate
            // starts it from fresh engine input.
            if (opaque->stretch)
                hv_time_stretch_reset(opaque->stretch);
        } else {
            // Pull engine buffers until the stretcher has one output buffer ready.
            hv_time_stretch_set_rate(opaque->stretch, rate);
            // Loops until the stretcher has a full output buffer in frames, e.g. 1024 frames for
            // 4096 bytes of stereo.
            while (hv_time_stretch_available(opaque->stretch) < (int)(spec->size / frame_bytes)) {
                // Converts what the stretcher holds into engine time before the callback: ready
                // output frames times rate plus pending input, over the sample rate. Example: 512
                // frames at rate 2 plus 256 pending at 48000 Hz gives (1024 + 256) / 48000 ≈
                // 0.0267 s.
                const double backlog = ((double)hv_time_stretch_available(opaque->stretch) * rate +
                                        (double)hv_time_stretch_pending_input(opaque->stretch)) / spec->freq;
                SDL_LockMutex(aout->mutex);
                opaque->stretch_backlog = backlog;
                SDL_UnlockMutex(aout->mutex);
                spec->callback(spec->userdata, opaque->buffer, (int)spec->size);
                hv_time_stretch_push(opaque->stretch, (const Sint16 *)opaque->buffer, (int)(spec->size / frame_bytes));
                SDL_LockMutex(aout->mutex);
                // An abort, pause or flush ends the pulling early, so the stretcher may hold less
                // than one buffer.
                int stop = opaque->abort_request || opaque->paused || opaque->flush_request;
                SDL_UnlockMutex(aout->mutex);
                if (stop)
                    break;
            }
            // A short pull is padded with silence up to the full buffer; a pull that returns
            // nothing means no write happens in this pass.
            int got = hv_time_stretch_pull(opaque->stretch, (Sint16 *)opaque->stretch_out,
                                           (int)(spec->size / frame_bytes));
            if (got <= 0)
                have_output = 0;
            else if (got < (int)(spec->size / frame_bytes))
                memset(opaque->stretch_out + got * frame_bytes, spec->silence, spec->size - got * frame_bytes);
            out = opaque->stretch_out;
        }

        SDL_LockMutex(aout->mutex);
        int flush = opaque->flush_request;
        opaque->flush_request = 0;
        int abort = opaque->abort_request;
        // Breaking with the lock held matches the exit through the while condition, so the single
        // unlock after the loop balances both.
        if (abort)
            break;  // with the lock held, as at the loop's other exit
        SDL_UnlockMutex(aout->mutex);
        // The flush is repeated here because aout_flush_audio can run while a write is in
        // progress; the stretcher is reset too, so its held sound is dropped.
        if (flush) {
            opaque->sink->flush(opaque->sink);
            if (opaque->stretch)
                hv_time_stretch_reset(opaque->stretch);
        }
        if (have_output) {
            // Gain goes onto whichever buffer is written, direct or stretched, with the volumes
            // copied at the start of the pass.
            apply_gain((Uint8 *)out, spec->size, spec->channels, left, right);
            if (opaque->sink->write(opaque->sink, out, spec->size) < 0) {
                // A device that fails keeps failing; pace like the device would so the engine's
                // clock still advances.
                SDL_Delay((Uint32)(1000ULL * spec->samples / (Uint64)spec->freq));
            }
        }
        // Reacquired for the while condition and the paused check at the top of the next pass.
        SDL_LockMutex(aout->mutex);
    }
    SDL_UnlockMutex(aout->mutex);
    return 0;
}

static void aout_close_audio(SDL_Aout *aout)
{
    if (!aout)
        return;
    SDL_Aout_Opaque *opaque = aout->opaque;
    SDL_LockMutex(aout->mutex);
    // Set first and broadcast, so a paused thread wakes and leaves its loop.
    opaque->abort_request = 1;
    SDL_CondBroadcast(opaque->wakeup);
    HvAudioSink *sink = opaque->sink;
    SDL_UnlockMutex(aout->mutex);
    // Interrupting the sink returns a blocked write, so the thread reaches its abort check and the
    // wait below can finish.
    if (sink)
        sink->interrupt(sink);
    if (opaque->thread) {
        SDL_WaitThread(opaque->thread, NULL);
        opaque->thread = NULL;
    }
    // Resources are released only after the join, because until then the thread uses the buffers
    // and the sink.
    SDL_LockMutex(aout->mutex);
    hv_audio_sink_close(opaque->sink);
    opaque->sink = NULL;
    free(opaque->buffer);
    opaque->buffer = NULL;
    free(opaque->stretch_out);
    opaque->stretch_out = NULL;
    hv_time_stretch_free(opaque->stretch);
    opaque->stretch = NULL;
    opaque->opened = 0;
    opaque->opened_sink[0] = '\0';
    SDL_UnlockMutex(aout->mutex);
}

// Accepts only AUDIO_S16SYS with 1 or 2 channels, a positive rate and a callback. It closes any
// earlier opening, then picks a sink, allocates buffers and starts the pull thread. Returns 0 or
// -1.
static int aout_open_audio(SDL_Aout *aout, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained)
{
    SDL_Aout_Opaque *opaque = aout->opaque;
    av_log(NULL, AV_LOG_INFO, "aout_open_audio()\n");
    if (desired->format != AUDIO_S16SYS) {
        av_log(NULL, AV_LOG_ERROR, "aout_open_audio: unsupported format %d\n", (int)desired->format);
        return -1;
    }
    if (desired->channels < 1 || desired->channels > 2) {
        av_log(NULL, AV_LOG_ERROR, "aout_open_audio: unsupported channels %d\n", (int)desired->channels);
        return -1;
    }
    if (desired->freq <= 0 || !desired->callback) {
        av_log(NULL, AV_LOG_ERROR, "aout_open_audio: invalid rate %d or no callback\n", desired->freq);
        return -1;
    }
    if (opaque->opened)
        aout_close_audio(aout);

    SDL_AudioSpec spec = *desired;
    SDL_CalculateAudioSpec(&spec);
    // For example, a desired samples value of 0 makes the computed size 0.
    if (spec.size == 0) {
        av_log(NULL, AV_LOG_ERROR, "aout_open_audio: unexcepted audio spec size %u\n", spec.size);
        return -1;
    }

    char sink_name[AOUT_NAME_MAX];
    char wav_path[AOUT_PATH_MAX];
    choose_sink(opaque, sink_name, sizeof(sink_name), wav_path, sizeof(wav_path));
    HvAudioSinkParams params;
    memset(&params, 0, sizeof(params));
    params.sample_rate = spec.freq;
    params.channels = spec.channels;
    params.buffer_bytes = (int)spec.size;
    params.wav_path = wav_path;
    params.stream_name = "HalvionPlayer playback";
    params.continue_file = !strcmp(sink_name, "wav") && wav_path[0] && !strcmp(opaque->captured_wav, wav_path);

    HvAudioSink *sink = hv_audio_sink_open(sink_name, &params);
    Uint8 *buffer = (Uint8 *)malloc(spec.size);
    Uint8 *stretch_out = (Uint8 *)malloc(spec.size);
    HvTimeStretch *stretch = hv_time_stretch_create(spec.freq, spec.channels);
    // Any failed step releases all four resources and returns -1 before the object's state is
    // touched.
    if (!sink || !buffer || !stretch_out || !stretch) {
        hv_audio_sink_close(sink);
        free(buffer);
        free(stretch_out);
        hv_time_stretch_free(stretch);
        av_log(NULL, AV_LOG_ERROR, "aout_open_audio_n: failed to new AudioTrcak()\n");
        return -1;
    }
    // The engine buffer starts as silence.
    memset(buffer, spec.silence, spec.size);

    SDL_LockMutex(aout->mutex);
    opaque->spec = spec;
    opaque->sink = sink;
    opaque->buffer = buffer;
    opaque->stretch_out = stretch_out;
    opaque->stretch = stretch;
    // Clears the abort left set by a previous close, which the new thread's loop tests.
    opaque->abort_request = 0;
    opaque->flush_request = 0;
    opaque->opened = 1;
    snprintf(opaque->opened_sink, sizeof(opaque->opened_sink), "%s", sink->name);
    // The capture path is recorded only when the opened sink is "wav"; otherwise it is cleared.
    snprintf(opaque->captured_wav, sizeof(opaque->captured_wav), "%s", strcmp(sink->name, "wav") ? "" : wav_path);
    // Under the lock: a pause may be asked for on another thread at any moment.
    if (opaque->paused)
        sink->set_paused(sink, 1);
    SDL_UnlockMutex(aout->mutex);

    // Started after the state is published, because the thread reads spec, sink and buffers at
    // once; if creation fails, aout_close_audio tears everything down again.
    opaque->thread = SDL_CreateThreadEx(&opaque->thread_record, aout_thread, aout, "ff_aout");
    if (!opaque->thread) {
        av_log(NULL, AV_LOG_ERROR, "aout_open_audio_n: failed to new AudioTrcak()\n");
        aout_close_audio(aout);
        return -1;
    }
    av_log(NULL, AV_LOG_INFO, "aout_open_audio: %d Hz, %d channels, %u bytes per buffer, sink %s\n", spec.freq,
           spec.channels, spec.size, sink->name);
    // obtained receives the computed spec, including size and silence.
    if (obtained)
        *obtained = spec;
    return 0;
}

static void aout_pause_audio(SDL_Aout *aout, int pause_on)
{
    SDL_Aout_Opaque *opaque = aout->opaque;
    SDL_LockMutex(aout->mutex);
    opaque->paused = pause_on ? 1 : 0;
    HvAudioSink *sink = opaque->sink;
    if (sink) {
        // On pause the sink is also interrupted, so a write blocked in the pull thread returns and
        // the thread reaches its paused wait.
        sink->set_paused(sink, opaque->paused);
        if (opaque->paused)
            sink->interrupt(sink);
    }
    SDL_CondBroadcast(opaque->wakeup);
    SDL_UnlockMutex(aout->mutex);
}

static void aout_flush_audio(SDL_Aout *aout)
{
    SDL_Aout_Opaque *opaque = aout->opaque;
    SDL_LockMutex(aout->mutex);
    // A flush is only recorded while open and not closing; the pull thread clears the flag after
    // repeating the flush.
    if (opaque->opened && !opaque->abort_request) {
        opaque->flush_request = 1;
        // Drop what the device holds now; the pull thread repeats it before its next write.
        if (opaque->sink)
            opaque->sink->flush(opaque->sink);
    }
    SDL_CondBroadcast(opaque->wakeup);
    SDL_UnlockMutex(aout->mutex);
}

static void aout_set_volume(SDL_Aout *aout, float left, float right)
{
    SDL_Aout_Opaque *opaque = aout->opaque;
    SDL_LockMutex(aout->mutex);
    // Negative volumes become 0. There is no upper bound, so values above 1 amplify, with
    // saturation in apply_gain.
    opaque->left_volume = left < 0.0f ? 0.0f : left;
    opaque->right_volume = right < 0.0f ? 0.0f : right;
    SDL_UnlockMutex(aout->mutex);
}

static void aout_set_playback_volume(SDL_Aout *aout, float volume)
{
    SDL_Aout_Opaque *opaque = aout->opaque;
    if (!(volume >= 0.0f))  // also catches NaN
        volume = 0.0f;
    // Snapping near-unity values to exactly 1 lets apply_gain's unity test skip the scaling.
    if (fabsf(volume - 1.0f) <= 0.000001f)
        volume = 1.0f;
    SDL_LockMutex(aout->mutex);
    opaque->playback_volume = volume;
    SDL_UnlockMutex(aout->mutex);
}

static void aout_set_playback_rate(SDL_Aout *aout, float rate)
{
    SDL_Aout_Opaque *opaque = aout->opaque;
    // Zero, negative and NaN rates are ignored and the previous rate is kept.
    if (!(rate > 0.0f))
        return;
    if (fabsf(rate - 1.0f) <= 0.000001f)
        rate = 1.0f;
    // Example: 0.1 becomes 0.25 and 8 becomes 4.
    if (rate < 0.25f)
        rate = 0.25f;
    else if (rate > 4.0f)
        rate = 4.0f;
    SDL_LockMutex(aout->mutex);
    opaque->playback_rate = rate;
    SDL_UnlockMutex(aout->mutex);
}

static double aout_get_latency_seconds(SDL_Aout *aout)
{
    SDL_Aout_Opaque *opaque = aout->opaque;
    SDL_LockMutex(aout->mutex);
    double latency = aout->default_latency_seconds;
    // Until the output is open, the stored default is returned. Example: a sink latency of 0.1 s
    // at rate 2 counts as 0.2 s; adding a backlog of 0.0267 s and 1024 / 48000 ≈ 0.0213 s gives
    // about 0.248 s.
    if (opaque->opened && opaque->sink && opaque->spec.freq > 0) {
        // In the engine's time: what the device still holds (output at another tempo stands for
        // rate times as much of the stream), what the stretcher holds, and the buffer the engine
        // is filling right now.
        latency = opaque->sink->latency(opaque->sink) * opaque->playback_rate + opaque->stretch_backlog +
                  (double)opaque->spec.samples / opaque->spec.freq;
    }
    SDL_UnlockMutex(aout->mutex);
    return latency;
}

static int aout_get_persecond_callbacks(SDL_Aout *aout)
{
    (void)aout;
    return AOUT_CALLBACKS_PER_SECOND;
}

static int aout_get_session_id(SDL_Aout *aout)
{
    (void)aout;
    return 0;
}

static void aout_free_l(SDL_Aout *aout)
{
    if (!aout)
        return;
    // Closing joins the pull thread before the condition it waits on is destroyed and the block is
    // freed.
    aout_close_audio(aout);
    SDL_DestroyCondP(&aout->opaque->wakeup);
    SDL_Aout_FreeInternal(aout);
}

SDL_Aout *SDL_AoutLinux_CreateWithSink(const char *sink_name, const char *wav_path)
{
    // calloc leaves paused, opened and the flags at 0; the sink and wav fields start empty.
    SDL_Aout *aout = SDL_Aout_CreateInternal(sizeof(SDL_Aout_Opaque));
    if (!aout)
        return NULL;
    SDL_Aout_Opaque *opaque = aout->opaque;
    opaque->wakeup = SDL_CreateCond();
    if (!opaque->wakeup) {
        // SDL_Aout_FreeInternal releases the mutex, opaque block and record made above.
        SDL_Aout_FreeInternal(aout);
        return NULL;
    }
    // NULL or empty arguments leave the choice to the environment, the process setting or "pulse"
    // in choose_sink.
    snprintf(opaque->requested_sink, sizeof(opaque->requested_sink), "%s", sink_name ? sink_name : "");
    snprintf(opaque->requested_wav, sizeof(opaque->requested_wav), "%s", wav_path ? wav_path : "");
    opaque->left_volume = 1.0f;
    opaque->right_volume = 1.0f;
    opaque->playback_volume = 1.0f;
    opaque->playback_rate = 1.0f;

    aout->opaque_class = &g_aout_linux_class;
    aout->free_l = aout_free_l;
    aout->open_audio = aout_open_audio;
    aout->pause_audio = aout_pause_audio;
    aout->flush_audio = aout_flush_audio;
    aout->set_volume = aout_set_volume;
    aout->close_audio = aout_close_audio;
    aout->func_get_latency_seconds = aout_get_latency_seconds;
    aout->func_set_playback_rate = aout_set_playback_rate;
    aout->func_set_playback_volume = aout_set_playback_volume;
    aout->func_get_audio_persecond_callbacks = aout_get_persecond_callbacks;
    aout->func_get_audio_session_id = aout_get_session_id;
    return aout;
}

SDL_Aout *SDL_AoutLinux_Create(void)
{
    return SDL_AoutLinux_CreateWithSink(NULL, NULL);
}

const char *SDL_AoutLinux_GetSinkName(SDL_Aout *aout)
{
    // Returns "" for objects made elsewhere and for outputs not yet opened or already closed;
    // otherwise a pointer into the object, valid while it lives.
    if (!aout || aout->opaque_class != &g_aout_linux_class)
        return "";
    return aout->opaque->opened_sink;
}
