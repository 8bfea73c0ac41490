/*
 * Drives one HvMediaPlayer engine per source and turns its messages and pictures into delegate
 * calls. hvmc_create wires the engine's video output to display_overlay, output_ready and
 * abort_output, and leaves a shared receiver record in the engine handle. The engine's message
 * thread runs message_loop, which posts each message through the main-thread poster, or runs it
 * inline, to handle_event; that updates the controller's state and reports to the delegate.
 * Shutdown runs on a thread of its own that stops the engine, clears the receiver so late events
 * are dropped, frees the controller and then calls done. A process-wide registry tracks these
 * threads for hvmc_wait_shutdowns and for exit.
 */
#include "media/decoder/hv_movie_controller.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <list>
#include <thread>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/time.h>
}

#include "media/msg/ff_ffmsg.h"
#include "media/player/hvmediaplayer.h"
#include "media/sdl/sdl_vout_ffmpeg.h"

// Events of one controller reach it through this record. Posted events hold it, so that an
// event arriving after the controller is gone finds `controller` cleared and is dropped.
struct HvEventReceiver {
    // Recursive, so code running under it can lock it again on the same thread without
    // deadlocking.
    std::recursive_mutex mutex;
    HvMovieController* controller = nullptr;
};

namespace {

// Guards the poster pair, which may be set from any thread while message threads read it.
std::mutex g_poster_mutex;
HvMainThreadPoster g_poster = nullptr;
void* g_poster_ctx = nullptr;

int64_t now_ms() { return av_gettime_relative() / 1000; }

// ---------------------------------------------------------------- shutdown threads

struct ShutdownThread {
    std::thread thread;
    // Set under the registry mutex as the thread's last step; the thread may still be unwinding,
    // so it must still be joined.
    bool done = false;
};

// Every shutdown runs on a thread of its own, tracked here: ended ones are joined by the next
// shutdown or wait, and whatever is left is waited for and joined at exit.
struct ShutdownRegistry {
    std::mutex mutex;
    std::condition_variable cv;
    std::list<ShutdownThread> threads;
    // Shutdowns whose thread body has not yet finished; cv is notified each time the count drops.
    int running = 0;
    // Runs at static destruction: it waits for every running shutdown, then joins all threads, so
    // no std::thread is destroyed while joinable.
    ~ShutdownRegistry() {
        std::unique_lock<std::mutex> lock(mutex);
        cv.wait(lock, [this] { return running == 0; });
        for (auto& t : threads)
            if (t.thread.joinable()) t.thread.join();
    }
    // Takes out the threads that have ended (all of them when `all`), to be joined unlocked.
    std::list<ShutdownThread> take_done_l(bool all) {
        std::list<ShutdownThread> out;
        for (auto it = threads.begin(); it != threads.end();) {
            auto next = std::next(it);
            // splice relinks the node without copying, so the pointer each thread holds to its own
            // entry stays valid in either list.
            if (all || it->done) out.splice(out.end(), threads, it);
            it = next;
        }
        return out;
    }
};

ShutdownRegistry& registry() {
    // Function-local static: built on first use, with initialization that is thread-safe by the
    // language rules.
    static ShutdownRegistry r;
    return r;
}

void join_all(std::list<ShutdownThread>& list) {
    for (auto& t : list)
        if (t.thread.joinable()) t.thread.join();
}

// ---------------------------------------------------------------- events

struct PostedEvent {
    std::shared_ptr<HvEventReceiver> receiver;
    int what;
    int arg1;
    int arg2;
};

void report(HvMovieController* c, int code, int arg1 = 0, int arg2 = 0) {
    // Reports go only to on_state, on whatever thread handle_event runs on; a delegate without
    // on_state gets nothing.
    if (c->delegate.on_state) c->delegate.on_state(c->delegate.opaque, code, arg1, arg2);
}

// On the main thread: the controller's part of each message, then the delegate's.
void handle_event(HvMovieController* c, int what, int arg1, int arg2) {
    switch (what) {
        case FFP_MSG_ERROR:
            // An error reports a state change first, then the error itself with arg1.
            report(c, HV_MSG_STATE_CHANGED);
            report(c, HV_MSG_ERROR, arg1);  // the FFmpeg error code, when the engine gave one
            break;
        case FFP_MSG_PREPARED:
            // Set before the delegate hears of it, so a PREPARED handler already sees the
            // controller as prepared.
            c->prepared = true;
            report(c, HV_MSG_PREPARED);
            break;
        case FFP_MSG_COMPLETED:
            report(c, HV_MSG_STATE_CHANGED);
            report(c, HV_MSG_COMPLETED);
            break;
        case FFP_MSG_BUFFERING_END:
        case FFP_MSG_STATE_CHANGED: report(c, HV_MSG_STATE_CHANGED); break;
        case FFP_MSG_SEEK_COMPLETE:
            report(c, HV_MSG_SEEK_COMPLETE, arg1, arg2);
            // Cleared after the report, so the delegate's SEEK_COMPLETE handler still sees the
            // seek in progress.
            c->seeking = false;
            break;
        case FFP_MSG_VIDEO_SIZE_CHANGED:
            // Non-positive sizes leave the last known value.
            if (arg1 > 0) c->video_width = arg1;
            if (arg2 > 0) c->video_height = arg2;
            break;
        case FFP_MSG_SAR_CHANGED:
            if (arg1 > 0 && arg2 > 0) {
                c->sar_num = arg1;
                c->sar_den = arg2;
            }
            break;
        // Time from the last hvmc_prepare call to the first rendered picture.
        case FFP_MSG_VIDEO_RENDERING_START: c->first_video_frame_latency_ms = now_ms() - c->prepare_start_ms; break;
        case FFP_MSG_VIDEO_DECODER_OPEN: c->video_decoder_hw = arg1; break;
        default: break;
    }
}

void run_posted(void* arg) {
    PostedEvent* e = static_cast<PostedEvent*>(arg);
    {
        // Held across handle_event, so a shutdown clearing controller waits for a handler already
        // running, and every later event finds null and is only freed.
        std::lock_guard<std::recursive_mutex> lock(e->receiver->mutex);
        if (HvMovieController* c = e->receiver->controller) handle_event(c, e->what, e->arg1, e->arg2);
    }
    delete e;
}

void post_event(const std::shared_ptr<HvEventReceiver>& receiver, const FFMessage& msg) {
    // The event owns a copy of the receiver pointer, keeping the record alive however late it
    // runs; run_posted deletes the event.
    PostedEvent* e = new PostedEvent{receiver, msg.what, msg.arg1, msg.arg2};
    HvMainThreadPoster poster;
    void* ctx;
    {
        std::lock_guard<std::mutex> lock(g_poster_mutex);
        poster = g_poster;
        ctx = g_poster_ctx;
    }
    if (poster)
        poster(ctx, run_posted, e);
    else
        run_posted(e);
}

// The body of "ff_msg_loop": takes the back reference the controller left in the handle
// (nothing when the controller has already gone) and posts every message.
int message_loop(HvMediaPlayer* mp) {
    // Swaps the back reference out for null; whichever of this loop or hvmc_shutdown takes it
    // deletes it, and the other finds null.
    auto* back = static_cast<std::shared_ptr<HvEventReceiver>*>(hvmp_set_weak_thiz(mp, nullptr));
    if (!back) return 0;
    std::shared_ptr<HvEventReceiver> receiver = *back;
    delete back;
    for (;;) {
        FFMessage msg{};
        int ret = hvmp_get_msg(mp, &msg, 1);
        // A negative result ends the loop, and 0 posts nothing; each message's resources are freed
        // either way.
        if (ret < 0) break;
        if (ret > 0) post_event(receiver, msg);
        msg_free_res(&msg);
    }
    return 0;
}

// ---------------------------------------------------------------- pictures

int display_overlay(SDL_Vout* vout, SDL_VoutOverlay* overlay) {
    HvMovieController* c = static_cast<HvMovieController*>(vout->opaque);
    if (!c || !overlay || c->frames_aborted || !c->delegate.on_frame) return 0;
    // Built on the stack for each picture, so the delegate must not keep the pointer past the
    // call; the planes stay reachable through picture.
    HvVideoFrame f;
    std::memset(&f, 0, sizeof(f));
    f.width = overlay->w;
    f.height = overlay->h;
    // I420 and NV12 overlays map to their own formats; anything else is passed as one packed
    // plane.
    if (overlay->format == SDL_FCC_I420) {
        f.format = HV_FRAME_FORMAT_I420;
        f.planes = 3;
    } else if (overlay->format == SDL_FCC_NV12) {
        f.format = HV_FRAME_FORMAT_NV12;
        f.planes = 2;
    } else {
        f.format = HV_FRAME_FORMAT_PACKED;
        f.planes = 1;
    }
    // Copies no more planes than the overlay has.
    for (int i = 0; i < f.planes && i < overlay->planes; i++) {
        f.pixels[i] = overlay->pixels[i];
        f.pitches[i] = overlay->pitches[i];
    }
    f.full_range = overlay->full_range;
    f.color_space = overlay->color_space;
    f.picture = overlay;
    c->delegate.on_frame(c->delegate.opaque, &f);
    return 0;
}

int output_ready(SDL_Vout* vout) {
    HvMovieController* c = static_cast<HvMovieController*>(vout->opaque);
    // Reports ready (1) without an on_ready or after an abort, so the engine never holds pictures
    // back for a consumer that will not draw them.
    if (!c || c->frames_aborted || !c->delegate.on_ready) return 1;
    return c->delegate.on_ready(c->delegate.opaque);
}

void abort_output(SDL_Vout* vout) {
    HvMovieController* c = static_cast<HvMovieController*>(vout->opaque);
    if (!c) return;
    // Set before the delegate is told, so display_overlay drops pictures from then on; only
    // hvmc_prepare clears it.
    c->frames_aborted = true;
    if (c->delegate.on_abort_frames) c->delegate.on_abort_frames(c->delegate.opaque);
}

// ---------------------------------------------------------------- meta

const char* meta_get(AVDictionary* d, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    return e ? e->value : nullptr;
}

// Key of one stream's entry: index 1 and "width" give "stream.1.width"; a negative index has no
// entry.
const char* stream_get(AVDictionary* d, int index, const char* key) {
    if (index < 0) return nullptr;
    char k[64];
    snprintf(k, sizeof(k), "stream.%d.%s", index, key);
    return meta_get(d, k);
}

// Absent values read as 0; the 64-bit parse is narrowed to 32 bits.
int32_t to_int(const char* v) { return v ? (int32_t)strtoll(v, nullptr, 10) : 0; }

// A null value leaves dst untouched, and callers zero-fill it first; longer values are cut to size
// - 1 characters and terminated.
void copy_field(char* dst, size_t size, const char* src) {
    if (!src) return;
    size_t n = strnlen(src, size - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------- controller

HvMovieController* hvmc_create(const char* url, const HvMovieDelegate* delegate) {
    if (!url || !*url) return nullptr;
    hvmp_global_init();
    HvMovieController* c = new HvMovieController();
    c->url = url;
    if (delegate) c->delegate = *delegate;
    // Shared, so posted events can outlive the controller and still find the record.
    c->receiver = std::make_shared<HvEventReceiver>();
    c->receiver->controller = c;
    c->mp = hvmp_create(message_loop);
    if (!c->mp) {
        delete c;
        return nullptr;
    }
    // A heap copy of the shared pointer goes into the handle; message_loop or hvmc_shutdown takes
    // it out and deletes it.
    hvmp_set_weak_thiz(c->mp, new std::shared_ptr<HvEventReceiver>(c->receiver));
    // Makes a completed prepare go straight into playback.
    hvmp_set_option_int(c->mp, HVMP_OPT_CATEGORY_PLAYER, "start-on-prepared", 1);
    SDL_Vout* vout = hvmp_get_vout(c->mp);
    // The video output calls back into this controller through opaque until shutdown clears it.
    vout->opaque = c;
    vout->display_overlay = display_overlay;
    vout->on_abort = abort_output;
    vout->ready = output_ready;
    return c;
}

void hvmc_set_option(HvMovieController* c, int category, const char* key, const char* value) {
    if (!c || !key) return;
    // Categories outside the format..player range are logged and dropped.
    if (category < HVMP_OPT_CATEGORY_FORMAT || category > HVMP_OPT_CATEGORY_PLAYER) {
        av_log(nullptr, AV_LOG_WARNING, "unknown option category: %d\n", category);
        return;
    }
    hvmp_set_option(c->mp, category, key, value);
}

void hvmc_set_option_int(HvMovieController* c, int category, const char* key, int64_t value) {
    if (!c || !key) return;
    if (category < HVMP_OPT_CATEGORY_FORMAT || category > HVMP_OPT_CATEGORY_PLAYER) {
        av_log(nullptr, AV_LOG_WARNING, "unknown option category: %d\n", category);
        return;
    }
    hvmp_set_option_int(c->mp, category, key, value);
}

int hvmc_prepare(HvMovieController* c) {
    if (!c) return -1;
    // A new prepare lifts an earlier abort, so pictures reach the delegate again.
    c->frames_aborted = false;
    int st = hvmp_get_state(c->mp);
    // The URL is given to the engine only while it is in its new state; a repeated prepare skips
    // setting it again.
    if (st == MP_STATE_NEW) {
        int r = hvmp_set_data_source(c->mp, c->url.c_str());
        if (r) return r;
    }
    // The concat demuxer stays in its safe mode: a list inside a medium names no arbitrary files.
    c->prepare_start_ms = now_ms();
    // The start time feeds first_video_frame_latency_ms; preparation completes asynchronously with
    // a PREPARED message.
    return hvmp_prepare_async(c->mp);
}

int hvmc_play(HvMovieController* c) { return c ? hvmp_start(c->mp) : -1; }
int hvmc_pause(HvMovieController* c) { return c ? hvmp_pause(c->mp) : -1; }
int hvmc_stop(HvMovieController* c) { return c ? hvmp_stop(c->mp) : -1; }
int hvmc_is_playing(HvMovieController* c) { return c ? hvmp_is_playing(c->mp) : 0; }

int hvmc_seek(HvMovieController* c, int64_t ms) {
    if (!c) return -1;
    // seeking is set and STATE_CHANGED is reported synchronously on the caller's thread before the
    // seek is issued; SEEK_COMPLETE clears it.
    c->seeking = true;
    report(c, HV_MSG_STATE_CHANGED);
    return hvmp_seek_to(c->mp, (long)ms);
}

int64_t hvmc_position_ms(HvMovieController* c) { return c ? hvmp_get_current_position(c->mp) : 0; }
int64_t hvmc_duration_ms(HvMovieController* c) { return c ? hvmp_get_duration(c->mp) : 0; }

void hvmc_set_volume(HvMovieController* c, float volume) {
    if (!c) return;
    // The value is also kept, so hvmc_get_volume returns the last volume set rather than one read
    // from the engine.
    hvmp_set_playback_volume(c->mp, volume);
    c->volume = volume;
}

float hvmc_get_volume(HvMovieController* c) { return c ? c->volume.load() : 0.f; }

void hvmc_natural_size(HvMovieController* c, int* width, int* height) {
    if (!c) return;
    int w = c->video_width;
    // Width is scaled by the sample aspect ratio: 1440 wide at 4:3 gives 1920, with the height
    // unchanged.
    if (c->sar_num > 0 && c->sar_den > 0) w = (int)((int64_t)w * c->sar_num / c->sar_den);
    if (width) *width = w;
    if (height) *height = c->video_height;
}

int hvmc_get_media_meta(HvMovieController* c, HvMediaMetaInfo* info) {
    if (!c || !info) return -1;
    // The dictionary belongs to the engine and is read only while the meta lock is held.
    hvmp_lock_meta(c->mp);
    AVDictionary* d = static_cast<AVDictionary*>(hvmp_get_meta_l(c->mp));
    if (d) {
        info->duration_ms = hvmp_get_duration(c->mp);
        copy_field(info->comment, sizeof(info->comment), meta_get(d, "comment"));
        copy_field(info->original_format, sizeof(info->original_format), meta_get(d, "original_format"));
        copy_field(info->lens_param, sizeof(info->lens_param), meta_get(d, "lens_param"));
        copy_field(info->device_sn, sizeof(info->device_sn), meta_get(d, "device_sn"));
        copy_field(info->cdn_ip, sizeof(info->cdn_ip), meta_get(d, "cdn_ip"));
        copy_field(info->format_name, sizeof(info->format_name), meta_get(d, "format"));
        const char* vi = meta_get(d, "video");
        const char* ai = meta_get(d, "audio");
        // "video" and "audio" hold the selected stream indexes; a missing one skips its section.
        int v = vi ? to_int(vi) : -1;
        int a = ai ? to_int(ai) : -1;
        if (v >= 0) {
            info->video_bitrate = to_int(stream_get(d, v, "bitrate"));
            info->width = to_int(stream_get(d, v, "width"));
            info->height = to_int(stream_get(d, v, "height"));
            copy_field(info->video_codec_name, sizeof(info->video_codec_name), stream_get(d, v, "codec_name"));
            copy_field(info->video_codec_long_name, sizeof(info->video_codec_long_name),
                       stream_get(d, v, "codec_long_name"));
            info->fps_num = to_int(stream_get(d, v, "fps_num"));
            info->fps_den = to_int(stream_get(d, v, "fps_den"));
            info->tbr_num = to_int(stream_get(d, v, "tbr_num"));
            info->tbr_den = to_int(stream_get(d, v, "tbr_den"));
            info->rotation = to_int(stream_get(d, v, "rotate"));
            info->spherical = to_int(stream_get(d, v, "spherical"));
            copy_field(info->layout, sizeof(info->layout), stream_get(d, v, "layout"));
            info->sar_num = to_int(stream_get(d, v, "sar_num"));
            info->sar_den = to_int(stream_get(d, v, "sar_den"));
            copy_field(info->video_language, sizeof(info->video_language), stream_get(d, v, "language"));
        }
        if (a >= 0) {
            info->audio_bitrate = to_int(stream_get(d, a, "bitrate"));
            copy_field(info->audio_codec_name, sizeof(info->audio_codec_name), stream_get(d, a, "codec_name"));
            copy_field(info->audio_codec_long_name, sizeof(info->audio_codec_long_name),
                       stream_get(d, a, "codec_long_name"));
            info->sample_rate = to_int(stream_get(d, a, "sample_rate"));
            const char* layout = stream_get(d, a, "channel_layout");
            // Parsed unsigned and cut to its lower 32 bits.
            info->channel_layout = layout ? (int32_t)(uint32_t)strtoull(layout, nullptr, 10) : 0;
            info->channels = to_int(stream_get(d, a, "channels"));
            copy_field(info->channel_layout_name, sizeof(info->channel_layout_name),
                       stream_get(d, a, "channel_layout_name"));
            copy_field(info->audio_language, sizeof(info->audio_language), stream_get(d, a, "language"));
        }
    }
    hvmp_unlock_meta(c->mp);
    // Returns -1 while the engine has no metadata yet, leaving info as it was.
    return d ? 0 : -1;
}

int hvmc_audio_tracks(HvMovieController* c, HvAudioTrack* tracks, int max) {
    if (!c) return 0;
    int n = 0;
    hvmp_lock_meta(c->mp);
    AVDictionary* d = static_cast<AVDictionary*>(hvmp_get_meta_l(c->mp));
    // Walks every stream index below "streams" and counts the audio ones, filling at most max
    // entries; with tracks null it only counts.
    const int streams = d ? to_int(meta_get(d, "streams")) : 0;
    const int playing = d && meta_get(d, "audio") ? to_int(meta_get(d, "audio")) : -1;
    for (int i = 0; i < streams; i++) {
        const char* type = stream_get(d, i, "type");
        if (!type || strcmp(type, "audio") != 0) continue;
        if (tracks && n < max) {
            HvAudioTrack* t = &tracks[n];
            std::memset(t, 0, sizeof(*t));
            t->stream = i;
            // Marks the track whose index equals the selected audio index.
            t->playing = i == playing;
            t->channels = to_int(stream_get(d, i, "channels"));
            t->sample_rate = to_int(stream_get(d, i, "sample_rate"));
            copy_field(t->codec_name, sizeof(t->codec_name), stream_get(d, i, "codec_name"));
            copy_field(t->language, sizeof(t->language), stream_get(d, i, "language"));
            copy_field(t->title, sizeof(t->title), stream_get(d, i, "title"));
        }
        n++;
    }
    hvmp_unlock_meta(c->mp);
    return n;
}

int hvmc_select_audio_track(HvMovieController* c, int stream) {
    if (!c || stream < 0) return -1;
    hvmp_lock_meta(c->mp);
    AVDictionary* d = static_cast<AVDictionary*>(hvmp_get_meta_l(c->mp));
    const char* type = d ? stream_get(d, stream, "type") : nullptr;
    // Only an index whose type is audio is passed to the engine.
    const bool audio = type && strcmp(type, "audio") == 0;
    hvmp_unlock_meta(c->mp);
    if (!audio) return -1;
    return hvmp_set_stream_selected(c->mp, stream, 1);
}

void hvmc_shutdown(HvMovieController* c, void (*done)(void*), void* done_opaque) {
    // A null controller completes at once on the calling thread.
    if (!c) {
        if (done) done(done_opaque);
        return;
    }
    ShutdownRegistry& r = registry();
    std::list<ShutdownThread> ended;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // Threads of finished shutdowns are collected here and joined once the lock is dropped.
        ended = r.take_done_l(false);
        r.threads.emplace_back();
        // List nodes do not move, so the thread can mark its own entry done through this pointer.
        ShutdownThread* self = &r.threads.back();
        r.running++;
        self->thread = std::thread([c, done, done_opaque, self] {
            // The engine is stopped and shut down before the receiver, the video output hooks and
            // the controller are cleared or freed.
            hvmp_stop(c->mp);
            hvmp_shutdown(c->mp);  // returns once every close of the engine has finished
            {
                // Events posted from here on find no controller.
                std::lock_guard<std::recursive_mutex> g(c->receiver->mutex);
                c->receiver->controller = nullptr;
            }
            // The loop never took its back reference (never started, or not yet).
            delete static_cast<std::shared_ptr<HvEventReceiver>*>(hvmp_set_weak_thiz(c->mp, nullptr));
            // Detach the video output from the controller about to be freed.
            SDL_Vout* vout = hvmp_get_vout(c->mp);
            if (vout) {
                vout->on_abort = nullptr;
                vout->opaque = nullptr;
            }
            hvmp_dec_ref_p(&c->mp);
            delete c;
            // done runs after the controller is freed but before the entry is marked done, so
            // waiting for shutdowns also waits for it.
            if (done) done(done_opaque);
            ShutdownRegistry& reg = registry();
            // Marking done under the lock as the last step lets the next shutdown or wait join
            // this thread.
            std::lock_guard<std::mutex> g(reg.mutex);
            self->done = true;
            reg.running--;
            reg.cv.notify_all();
        });
    }
    join_all(ended);
}

void hvmc_set_main_thread_poster(HvMainThreadPoster poster, void* ctx) {
    std::lock_guard<std::mutex> lock(g_poster_mutex);
    g_poster = poster;
    g_poster_ctx = ctx;
}

int hvmc_wait_shutdowns(int timeout_ms) {
    ShutdownRegistry& r = registry();
    std::list<ShutdownThread> ended;
    bool all;
    {
        std::unique_lock<std::mutex> lock(r.mutex);
        // Waits up to timeout_ms for running to reach 0, and all is the predicate's final value.
        // Only threads that have finished are joined, whether or not the wait timed out.
        all = r.cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&r] { return r.running == 0; });
        ended = r.take_done_l(false);
    }
    join_all(ended);
    return all ? 0 : -1;
}
