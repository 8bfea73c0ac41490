/*
 * Wraps one playback engine in a reference-counted handle whose mutex guards a state machine: a
 * source is set in the new state, an async prepare starts a message-loop thread and the engine,
 * and start, pause and seek are queued as request messages that run only when the client's loop
 * pulls them through hvmp_get_msg. hvmp_get_msg also turns engine notifications into state changes
 * and seek bookkeeping before handing them on. Stop and shutdown detach the stream state under the
 * lock and close it outside the lock, counting closers in `closing` so a later prepare or a
 * shutdown waits for them. The last hvmp_dec_ref destroys the handle, possibly on the loop thread
 * itself.
 */
#include "media/player/hvmediaplayer.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "media/io/hvio_engine.h"
#include "media/pipeline/ffpipeline.h"
#include "media/player/ff_engine.h"

// Everything except mp_state, ref_count and weak_thiz is read and written under `mutex`; those
// three use atomics so getters can read them without the lock.
struct HvMediaPlayer {
    // Starts at 1 for the creator; each prepare adds one held by the loop thread until
    // msg_loop_entry returns.
    volatile int ref_count;
    SDL_mutex* mutex;
    FFEngine* ffengine;
    // Run on the loop thread; a null loop makes the thread return 0 at once.
    int (*msg_loop)(HvMediaPlayer*);
    SDL_Thread* msg_thread;  // heap record: it may have to outlive the handle (see hvmp_destroy)
    int mp_state;
    char* data_source;
    void* weak_thiz;
    // restart and restart_from_beginning are set by FFP_MSG_COMPLETED and consumed by the next
    // FFP_REQ_START; seek_req and seek_msec hold the newest requested target until its completion,
    // an error or the end.
    int restart;
    int restart_from_beginning;
    int seek_req;
    long seek_msec;
    int closing;          // stream states being closed without the lock
    SDL_cond* close_cond; // signalled when closing drops to 0
};

// fn(engine) under the handle's lock; `fallback` for a null handle.
template <typename R, typename F>
static R locked(HvMediaPlayer* mp, R fallback, F fn) {
    // A null handle returns `fallback` without locking; otherwise the engine call is serialized
    // with state changes and message handling.
    if (!mp) return fallback;
    SDL_LockMutex(mp->mutex);
    R r = fn(mp->ffengine);
    SDL_UnlockMutex(mp->mutex);
    return r;
}

// Same as above for engine calls without a result.
template <typename F>
static void locked(HvMediaPlayer* mp, F fn) {
    if (!mp) return;
    SDL_LockMutex(mp->mutex);
    fn(mp->ffengine);
    SDL_UnlockMutex(mp->mutex);
}

// A loop thread that drops the last reference frees the handle while it still runs; its
// thread record is released by a thread-exit destructor, after the thread wrote its result.
static pthread_key_t g_record_key;
// pthread_once creates the key once for all handles; the destructor frees the record stored for
// the exiting thread after its entry function has returned.
static pthread_once_t g_record_once = PTHREAD_ONCE_INIT;
static void free_record_at_exit(void* record) { free(record); }
static void make_record_key() { pthread_key_create(&g_record_key, free_record_at_exit); }

static int msg_loop_entry(void* arg) {
    HvMediaPlayer* mp = static_cast<HvMediaPlayer*>(arg);
    int ret = mp->msg_loop ? mp->msg_loop(mp) : 0;
    // If this is the last reference the handle is destroyed here, on this thread, so `mp` must not
    // be touched afterwards; `ret` is already local.
    hvmp_dec_ref(mp);  // the reference taken for this thread in prepare
    return ret;
}

// Process-wide settings forwarded to the engine layer, independent of any handle.
void hvmp_global_init(void) { ffp_global_init(); }
void hvmp_global_uninit(void) { ffp_global_uninit(); }
void hvmp_global_set_log_report(int use_report) { ffp_global_set_log_report(use_report); }
void hvmp_global_set_log_level(int log_level) { ffp_global_set_log_level(log_level); }
void hvmp_global_set_inject_callback(void* cb) { ffp_global_set_inject_callback(cb); }
const char* hvmp_version(void) { return FFP_VERSION_STRING; }

// Seek and restart requests belong to one run of the medium: a stop or a new prepare forgets them.
static void reset_requests_l(HvMediaPlayer* mp) {
    // Called with the lock held from prepare and stop.
    mp->restart = 0;
    mp->restart_from_beginning = 0;
    mp->seek_req = 0;
    mp->seek_msec = 0;
}

static void change_state_l(HvMediaPlayer* mp, int new_state) {
    // The atomic store lets hvmp_get_state read without the lock; every transition also posts
    // FFP_MSG_STATE_CHANGED to the client's queue.
    __atomic_store_n(&mp->mp_state, new_state, __ATOMIC_SEQ_CST);
    ffp_notify_msg1(mp->ffengine, FFP_MSG_STATE_CHANGED);
}

HvMediaPlayer* hvmp_create(int (*msg_loop)(HvMediaPlayer*)) {
    // calloc leaves every pointer null and every counter and flag zero, so the cleanup path below
    // sees only what was really created.
    HvMediaPlayer* mp = static_cast<HvMediaPlayer*>(calloc(1, sizeof(HvMediaPlayer)));
    if (!mp) return nullptr;
    mp->ffengine = ffp_create();
    mp->mutex = SDL_CreateMutex();
    mp->close_cond = SDL_CreateCond();
    // Any failure from here on goes to the one cleanup path shared with a partly built handle.
    if (!mp->ffengine || !mp->mutex || !mp->close_cond) goto fail;
    mp->ffengine->vout = SDL_VoutLinux_CreateForSoftware();
    mp->ffengine->pipeline = ffpipeline_create_linux(mp->ffengine);
    if (!mp->ffengine->vout || !mp->ffengine->pipeline) goto fail;
    mp->msg_loop = msg_loop;
    // The creator's reference; the caller releases it with hvmp_dec_ref or hvmp_dec_ref_p.
    mp->ref_count = 1;
    return mp;
fail:
    ffp_destroy_p(&mp->ffengine);
    SDL_DestroyMutexP(&mp->mutex);
    SDL_DestroyCondP(&mp->close_cond);
    free(mp);
    return nullptr;
}

void hvmp_inc_ref(HvMediaPlayer* mp) {
    if (!mp) return;
    __atomic_add_fetch(&mp->ref_count, 1, __ATOMIC_SEQ_CST);
}

static void hvmp_destroy(HvMediaPlayer* mp) {
    // Shutdown stops the engine and waits for every pending close before the engine itself is
    // destroyed.
    hvmp_shutdown(mp);
    ffp_destroy_p(&mp->ffengine);
    if (mp->msg_thread) {
        // The loop thread may be the one dropping the last reference: it cannot join itself.
        if (pthread_equal(pthread_self(), mp->msg_thread->id)) {
            pthread_once(&g_record_once, make_record_key);
            SDL_DetachThread(mp->msg_thread);
            pthread_setspecific(g_record_key, mp->msg_thread);
        } else {
            SDL_WaitThread(mp->msg_thread, nullptr);
            free(mp->msg_thread);
        }
        mp->msg_thread = nullptr;
    }
    SDL_DestroyMutexP(&mp->mutex);
    SDL_DestroyCondP(&mp->close_cond);
    free(mp->data_source);
    free(mp);
}

void hvmp_dec_ref(HvMediaPlayer* mp) {
    if (!mp) return;
    // sub_fetch returns the new count, so exactly one caller sees 0 and destroys.
    int ref = __atomic_sub_fetch(&mp->ref_count, 1, __ATOMIC_SEQ_CST);
    if (ref == 0) {
        av_log(nullptr, AV_LOG_DEBUG, "hvmp_dec_ref(): ref=0\n");
        hvmp_destroy(mp);
    }
}

void hvmp_dec_ref_p(HvMediaPlayer** pmp) {
    if (!pmp) return;
    // The caller's pointer is cleared even when the handle survives, because other references
    // remain.
    hvmp_dec_ref(*pmp);
    *pmp = nullptr;
}

void hvmp_set_option(HvMediaPlayer* mp, int opt_category, const char* name, const char* value) {
    locked(mp, [&](FFEngine* e) { ffp_set_option(e, opt_category, name, value); });
}

void hvmp_set_option_int(HvMediaPlayer* mp, int opt_category, const char* name, int64_t value) {
    locked(mp, [&](FFEngine* e) { ffp_set_option_int(e, opt_category, name, value); });
}

int hvmp_set_data_source(HvMediaPlayer* mp, const char* url) {
    if (!mp) return -1;
    if (!url) return -1;
    SDL_LockMutex(mp->mutex);
    int ret = HVMP_OK;
    // Only allowed in the new state, so a second call fails with HVMP_INVALID_STATE once the first
    // has moved to MP_STATE_SOURCE_SET.
    if (mp->mp_state != MP_STATE_NEW) {
        ret = HVMP_INVALID_STATE;
    } else {
        free(mp->data_source);
        mp->data_source = strdup(url);
        if (!mp->data_source)
            ret = HVMP_OUT_OF_MEMORY;
        else
            change_state_l(mp, MP_STATE_SOURCE_SET);
    }
    SDL_UnlockMutex(mp->mutex);
    return ret;
}

static int prepare_async_l(HvMediaPlayer* mp) {
    assert(mp->data_source);
    // Order matters: requests and stale queued messages of the last run are cleared before the
    // queue restarts, and the thread's reference is taken before the thread can run and drop it.
    reset_requests_l(mp);
    change_state_l(mp, MP_STATE_ASYNC_PREPARING);
    msg_queue_flush(&mp->ffengine->msg_queue);
    msg_queue_start(&mp->ffengine->msg_queue);
    hvmp_inc_ref(mp);
    SDL_Thread* record = static_cast<SDL_Thread*>(calloc(1, sizeof(SDL_Thread)));
    // The record is heap-allocated so it can outlive the handle; it is freed by destroy, by the
    // next prepare, or by the thread-exit destructor.
    mp->msg_thread = record ? SDL_CreateThreadEx(record, msg_loop_entry, mp, "ff_msg_loop") : nullptr;
    if (!mp->msg_thread) {
        free(record);
        // Undoes the thread's reference directly rather than through hvmp_dec_ref, so no destroy
        // is attempted while the lock is held.
        __atomic_sub_fetch(&mp->ref_count, 1, __ATOMIC_SEQ_CST);
        change_state_l(mp, MP_STATE_FAILED);
        return HVMP_ERROR;
    }
    // The engine is prepared only after the loop thread exists, so its FFP_MSG_PREPARED has a
    // reader.
    int ret = ffp_prepare_async_l(mp->ffengine, mp->data_source);
    if (ret < 0) {
        change_state_l(mp, MP_STATE_FAILED);
        return ret;
    }
    return HVMP_OK;
}

int hvmp_prepare_async(HvMediaPlayer* mp) {
    if (!mp) return -1;
    SDL_Thread* old_loop = nullptr;
    SDL_LockMutex(mp->mutex);
    // First phase: check the state and take the old loop thread; the lock is dropped to join it
    // because that loop may be waiting for this lock inside hvmp_get_msg.
    if (mp->mp_state != MP_STATE_SOURCE_SET && mp->mp_state != MP_STATE_STOPPED) {
        SDL_UnlockMutex(mp->mutex);
        return HVMP_INVALID_STATE;
    }
    if (mp->msg_thread) {
        // A loop thread of the previous run (ended by stop): joined without the lock.
        old_loop = mp->msg_thread;
        mp->msg_thread = nullptr;
    }
    SDL_UnlockMutex(mp->mutex);
    if (old_loop) {
        SDL_WaitThread(old_loop, nullptr);
        free(old_loop);
    }
    SDL_LockMutex(mp->mutex);
    while (mp->closing > 0) SDL_CondWait(mp->close_cond, mp->mutex);  // a stop still closing the last run
    int ret;
    // The state and msg_thread are checked again because either could change while the lock was
    // released.
    if (mp->mp_state != MP_STATE_SOURCE_SET && mp->mp_state != MP_STATE_STOPPED)
        ret = HVMP_INVALID_STATE;
    else if (mp->msg_thread)
        ret = HVMP_INVALID_STATE;  // another prepare won the race
    else
        ret = prepare_async_l(mp);
    SDL_UnlockMutex(mp->mutex);
    return ret;
}

// States with an opened medium; start, pause and seek are refused elsewhere with
// HVMP_INVALID_STATE.
static int start_pause_allowed(int state) {
    return state == MP_STATE_READY || state == MP_STATE_PLAYING || state == MP_STATE_PAUSED ||
           state == MP_STATE_FINISHED;
}

// Queues a start or a pause (request), replacing one still queued.
static int request_start_or_pause(HvMediaPlayer* mp, int request) {
    // Removing both kinds first means only the last of rapid calls survives: start, pause, start
    // leaves a single queued FFP_REQ_START.
    if (!mp) return -1;
    SDL_LockMutex(mp->mutex);
    int ret = HVMP_OK;
    if (!start_pause_allowed(mp->mp_state)) {
        ret = HVMP_INVALID_STATE;
    } else {
        ffp_remove_msg(mp->ffengine, FFP_REQ_START);
        ffp_remove_msg(mp->ffengine, FFP_REQ_PAUSE);
        ffp_notify_msg1(mp->ffengine, request);
    }
    SDL_UnlockMutex(mp->mutex);
    return ret;
}

int hvmp_start(HvMediaPlayer* mp) { return request_start_or_pause(mp, FFP_REQ_START); }

int hvmp_pause(HvMediaPlayer* mp) { return request_start_or_pause(mp, FFP_REQ_PAUSE); }

// Closes a detached stream state without the handle's lock; a prepare waits for it.
static void close_unlocked(HvMediaPlayer* mp, FFStreamState* is) {
    // The caller already raised `closing` under the lock; the decrement plus broadcast wakes
    // prepares and shutdowns waiting for the count to reach 0.
    if (!is) return;
    ffp_close_detached(mp->ffengine, is);
    SDL_LockMutex(mp->mutex);
    mp->closing--;
    SDL_CondBroadcast(mp->close_cond);
    SDL_UnlockMutex(mp->mutex);
}

int hvmp_stop(HvMediaPlayer* mp) {
    if (!mp) return -1;
    SDL_LockMutex(mp->mutex);
    int st = mp->mp_state;
    // Nothing is running in these states, so there is nothing to stop.
    if (st == MP_STATE_NEW || st == MP_STATE_SOURCE_SET || st == MP_STATE_FAILED || st == MP_STATE_ENDED) {
        SDL_UnlockMutex(mp->mutex);
        return HVMP_INVALID_STATE;
    }
    ffp_remove_msg(mp->ffengine, FFP_REQ_START);
    ffp_remove_msg(mp->ffengine, FFP_REQ_PAUSE);
    // Queued start and pause requests are dropped first so none runs after the stop; the detached
    // stream is counted in `closing` before the lock is released.
    int ret = ffp_stop_l(mp->ffengine);
    FFStreamState* is = ffp_detach_stream_l(mp->ffengine);
    if (is) mp->closing++;
    reset_requests_l(mp);
    change_state_l(mp, MP_STATE_STOPPED);
    SDL_UnlockMutex(mp->mutex);
    // Threads are joined without the handle's lock: they may be waiting for it.
    close_unlocked(mp, is);
    return ret;
}

int hvmp_seek_to(HvMediaPlayer* mp, long msec) {
    if (!mp) return -1;
    SDL_LockMutex(mp->mutex);
    int ret = HVMP_OK;
    // The target is stored so hvmp_get_current_position reports it before the engine reaches it,
    // and any seek still queued is replaced.
    if (!start_pause_allowed(mp->mp_state)) {
        ret = HVMP_INVALID_STATE;
    } else {
        mp->seek_req = 1;
        mp->seek_msec = msec;
        ffp_remove_msg(mp->ffengine, FFP_REQ_SEEK);
        // The same (int) cast is applied when matching FFP_MSG_SEEK_COMPLETE, so both sides
        // compare equally narrowed values.
        ffp_notify_msg2(mp->ffengine, FFP_REQ_SEEK, (int)msec);
    }
    SDL_UnlockMutex(mp->mutex);
    return ret;
}

int hvmp_is_playing(HvMediaPlayer* mp) {
    if (!mp) return 0;
    int st = hvmp_get_state(mp);
    // MP_STATE_READY counts as playing as well.
    return st == MP_STATE_READY || st == MP_STATE_PLAYING;
}

int hvmp_get_state(HvMediaPlayer* mp) {
    if (!mp) return 0;
    // Read without the lock; a transition may land right after the load.
    return __atomic_load_n(&mp->mp_state, __ATOMIC_SEQ_CST);
}

long hvmp_get_current_position(HvMediaPlayer* mp) {
    // A seek not yet carried out already counts as the position.
    return locked(mp, 0L, [mp](FFEngine* e) { return mp->seek_req ? mp->seek_msec : ffp_get_current_position_l(e); });
}

// A getter with a matching signature is passed to locked as it is.
long hvmp_get_duration(HvMediaPlayer* mp) { return locked(mp, 0L, ffp_get_duration_l); }

long hvmp_get_playable_duration(HvMediaPlayer* mp) { return locked(mp, 0L, ffp_get_playable_duration_l); }

void hvmp_set_loop(HvMediaPlayer* mp, int loop) {
    locked(mp, [loop](FFEngine* e) { ffp_set_loop(e, loop); });
}

int hvmp_get_loop(HvMediaPlayer* mp) { return locked(mp, 0, ffp_get_loop); }

void hvmp_set_playback_rate(HvMediaPlayer* mp, float rate) {
    locked(mp, [rate](FFEngine* e) { ffp_set_playback_rate(e, rate); });
}

void hvmp_set_playback_volume(HvMediaPlayer* mp, float volume) {
    locked(mp, [volume](FFEngine* e) { ffp_set_playback_volume(e, volume); });
}

int hvmp_set_stream_selected(HvMediaPlayer* mp, int stream, int selected) {
    return locked(mp, -1, [=](FFEngine* e) { return ffp_set_stream_selected(e, stream, selected); });
}

float hvmp_get_property_float(HvMediaPlayer* mp, int id, float default_value) {
    return locked(mp, default_value, [=](FFEngine* e) { return ffp_get_property_float(e, id, default_value); });
}

void hvmp_set_property_float(HvMediaPlayer* mp, int id, float value) {
    locked(mp, [=](FFEngine* e) { ffp_set_property_float(e, id, value); });
}

int64_t hvmp_get_property_int64(HvMediaPlayer* mp, int id, int64_t default_value) {
    return locked(mp, default_value, [=](FFEngine* e) { return ffp_get_property_int64(e, id, default_value); });
}

void hvmp_set_property_int64(HvMediaPlayer* mp, int id, int64_t value) {
    locked(mp, [=](FFEngine* e) { ffp_set_property_int64(e, id, value); });
}

static int copy_info(const char* src, char* buf, int size) {
    // A null or empty buffer returns -1 without writing; snprintf truncates and always terminates,
    // so size 4 with "h264" gives "h26", and a null source gives an empty string.
    if (!buf || size <= 0) return -1;
    snprintf(buf, (size_t)size, "%s", src ? src : "");
    return 0;
}

int hvmp_get_video_codec_info(HvMediaPlayer* mp, char* buf, int size) {
    return locked(mp, -1, [=](FFEngine* e) { return copy_info(e->video_codec_info, buf, size); });
}

int hvmp_get_audio_codec_info(HvMediaPlayer* mp, char* buf, int size) {
    return locked(mp, -1, [=](FFEngine* e) { return copy_info(e->audio_codec_info, buf, size); });
}

void* hvmp_get_meta_l(HvMediaPlayer* mp) {
    if (!mp) return nullptr;
    // Returns the pointer without any lock; hvmp_lock_meta and hvmp_unlock_meta take the engine's
    // separate meta_mutex for callers to bracket its use.
    return mp->ffengine->meta;
}
void hvmp_lock_meta(HvMediaPlayer* mp) {
    if (mp) SDL_LockMutex(mp->ffengine->meta_mutex);
}
void hvmp_unlock_meta(HvMediaPlayer* mp) {
    if (mp) SDL_UnlockMutex(mp->ffengine->meta_mutex);
}

void hvmp_set_frame_at_time(HvMediaPlayer* mp, const char* path, int64_t start_time, int64_t end_time, int num,
                            int definition) {
    locked(mp, [=](FFEngine* e) { ffp_set_frame_at_time(e, path, start_time, end_time, num, definition); });
}

void* hvmp_set_inject_opaque(HvMediaPlayer* mp, void* opaque) {
    return locked(mp, (void*)nullptr, [opaque](FFEngine* e) { return ffp_set_inject_opaque(e, opaque); });
}

void* hvmp_set_hvio_inject_opaque(HvMediaPlayer* mp, void* opaque) {
    return locked(mp, (void*)nullptr, [opaque](FFEngine* e) { return ffp_set_hvio_inject_opaque(e, opaque); });
}

void* hvmp_set_weak_thiz(HvMediaPlayer* mp, void* weak_thiz) {
    if (!mp) return nullptr;
    // An exchange: the message loop and a shutdown may both try to take the reference.
    return __atomic_exchange_n(&mp->weak_thiz, weak_thiz, __ATOMIC_ACQ_REL);
}

void* hvmp_get_weak_thiz(HvMediaPlayer* mp) {
    if (!mp) return nullptr;
    return __atomic_load_n(&mp->weak_thiz, __ATOMIC_ACQUIRE);
}

SDL_Vout* hvmp_get_vout(HvMediaPlayer* mp) {
    if (!mp) return nullptr;
    return mp->ffengine->vout;
}

double hvmp_get_displayed_pts(HvMediaPlayer* mp) {
    if (!mp) return 0;
    // Read without the handle's lock.
    return mp->ffengine->stat.displayed_pts;
}

int hvmp_get_msg(HvMediaPlayer* mp, FFMessage* msg, int block) {
    if (!mp) return -1;
    for (;;) {
        int continue_wait_next_msg = 0;
        // A zero or negative result from the queue (no message or aborted) is returned as is.
        int retval = msg_queue_get(&mp->ffengine->msg_queue, msg, block);
        if (retval <= 0) return retval;
        switch (msg->what) {
            // With start_on_prepared off, two transitions are posted, READY then PAUSED.
            case FFP_MSG_PREPARED:
                SDL_LockMutex(mp->mutex);
                if (mp->mp_state == MP_STATE_ASYNC_PREPARING)
                    change_state_l(mp, MP_STATE_READY);
                else
                    av_log(mp->ffengine, AV_LOG_DEBUG, "FFP_MSG_PREPARED: expecting mp_state==MP_STATE_ASYNC_PREPARING\n");
                if (!mp->ffengine->start_on_prepared) change_state_l(mp, MP_STATE_PAUSED);
                SDL_UnlockMutex(mp->mutex);
                break;
            case FFP_MSG_ERROR:
                // A seek can end in the error or at the end instead of its own completion.
                SDL_LockMutex(mp->mutex);
                mp->seek_req = 0;
                mp->seek_msec = 0;
                SDL_UnlockMutex(mp->mutex);
                break;
            // The next FFP_REQ_START sees restart set and starts again from position 0.
            case FFP_MSG_COMPLETED:
                SDL_LockMutex(mp->mutex);
                mp->seek_req = 0;
                mp->seek_msec = 0;
                mp->restart = 1;
                mp->restart_from_beginning = 1;
                change_state_l(mp, MP_STATE_FINISHED);
                SDL_UnlockMutex(mp->mutex);
                break;
            case FFP_MSG_SEEK_COMPLETE:
                SDL_LockMutex(mp->mutex);
                // Only the completion of the newest request ends the "seeking" position.
                if (msg->arg1 == (int)mp->seek_msec) {
                    mp->seek_req = 0;
                    mp->seek_msec = 0;
                }
                SDL_UnlockMutex(mp->mutex);
                break;
            // Request messages are handled here and swallowed: the loop frees them and waits for
            // the next message instead of returning them.
            case FFP_REQ_START:
                continue_wait_next_msg = 1;
                SDL_LockMutex(mp->mutex);
                if (start_pause_allowed(mp->mp_state)) {
                    int r;
                    // The restart flags are cleared even when the start fails; only a zero result
                    // moves to PLAYING.
                    if (mp->restart) {
                        if (mp->restart_from_beginning) {
                            r = ffp_start_from_l(mp->ffengine, 0);
                        } else {
                            r = ffp_start_l(mp->ffengine);
                        }
                        mp->restart = 0;
                        mp->restart_from_beginning = 0;
                    } else {
                        r = ffp_start_l(mp->ffengine);
                    }
                    if (r == 0) change_state_l(mp, MP_STATE_PLAYING);
                }
                SDL_UnlockMutex(mp->mutex);
                break;
            case FFP_REQ_PAUSE:
                continue_wait_next_msg = 1;
                SDL_LockMutex(mp->mutex);
                if (start_pause_allowed(mp->mp_state) && ffp_pause_l(mp->ffengine) == 0)
                    change_state_l(mp, MP_STATE_PAUSED);
                SDL_UnlockMutex(mp->mutex);
                break;
            case FFP_REQ_SEEK:
                continue_wait_next_msg = 1;
                SDL_LockMutex(mp->mutex);
                if (start_pause_allowed(mp->mp_state)) {
                    // After a seek in FINISHED, restart stays set but a START now resumes through
                    // ffp_start_l at the seek point instead of from 0.
                    mp->restart_from_beginning = 0;
                    if (ffp_seek_to_l(mp->ffengine, msg->arg1) == 0) {
                        // Reaching the seek (not the end) ends the "finished" state's restart.
                    }
                }
                SDL_UnlockMutex(mp->mutex);
                break;
            default: break;
        }
        if (continue_wait_next_msg) {
            // Only messages returned to the caller keep their resources; swallowed requests are
            // released here.
            msg_free_res(msg);
            continue;
        }
        return retval;
    }
}

void hvmp_shutdown(HvMediaPlayer* mp) {
    if (!mp) return;
    SDL_LockMutex(mp->mutex);
    FFStreamState* is = nullptr;
    // Stops the engine and closes its stream like hvmp_stop, but in any state and without a state
    // change.
    if (mp->ffengine) {
        ffp_stop_l(mp->ffengine);
        is = ffp_detach_stream_l(mp->ffengine);
        if (is) mp->closing++;
    }
    SDL_UnlockMutex(mp->mutex);
    close_unlocked(mp, is);
    // A stop on another thread may still be closing what it detached: the engine must not be
    // destroyed under it.
    SDL_LockMutex(mp->mutex);
    while (mp->closing > 0) SDL_CondWait(mp->close_cond, mp->mutex);
    SDL_UnlockMutex(mp->mutex);
}
