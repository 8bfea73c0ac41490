/*
 * Implements the application-facing decoder API on top of one HvMovieController per data source. A
 * record holds the user pointer, the callbacks, the decoder name and the current controller, and
 * the controller's delegate points at static forwarders that pass pictures and events on to those
 * callbacks. Setting a new source or releasing the decoder hands the previous controller to an
 * asynchronous shutdown. Each such shutdown holds a reference to the record, so the record and its
 * callbacks outlive every delegate call, and the last reference to go invokes released and frees
 * the record. Most calls check only the decoder pointer and forward to the controller functions,
 * which ignore a null controller.
 */
#include "media/decoder/hv_ff_decoder.h"

#include <atomic>
#include <climits>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "media/decoder/hv_movie_controller.h"
#include "media/player/hvmediaplayer.h"
#include "media/sdl/sdl_vout_ffmpeg.h"

// Room for the decoder name including its terminator; setHwDecoderName refuses anything of 16 or
// more characters.
#define HV_DECODER_NAME_SIZE 16

struct HvFfDecoder {
    void* user = nullptr;
    HvMovieController* player = nullptr;
    // Empty until set, which wants_hardware treats as software decoding.
    char hw_decoder_name[HV_DECODER_NAME_SIZE] = {};
    HvFfDecoderCallbacks callbacks = {};
    // The user's reference until release, plus one per controller still shutting down (its
    // delegate calls reach this record until its engine has stopped).
    std::atomic<int> refs{1};
};

namespace {

// The camera's own addresses (its Wi-Fi network), which get stream options of their own.
const char* const kCameraLiveUrl = "rtsp://192.168.42.1/live";
// Matched as a plain string prefix in setDataSource; sources under it get no stream options at
// all.
const char* const kCameraRecordPrefix = "rtsp://192.168.42.1/tmp";
const char* const kCameraHttpPrefix = "http://192.168.1.254:8192";

// A string shorter than the prefix compares unequal, so no out-of-range read happens.
bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// "scheme://..." or a scheme FFmpeg knows without slashes ("file:", "data:").
bool is_url(const std::string& s) {
    size_t colon = s.find("://");
    if (colon != std::string::npos && colon > 0) {
        for (size_t i = 0; i < colon; i++) {
            char c = s[i];
            if (!(isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.')) return false;
        }
        return true;
    }
    return starts_with(s, "file:") || starts_with(s, "data:");
}

// A local path opened as a file whatever it contains (a ':' would otherwise name a protocol).
std::string file_url(const std::string& path) {
    std::string abs = path;
    // A relative path gets the current directory in front, and stays relative if getcwd fails.
    // Example: "a:b.mp4" in /data becomes "file:/data/a:b.mp4".
    if (!abs.empty() && abs[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof(cwd))) abs = std::string(cwd) + "/" + abs;
    }
    return "file:" + abs;
}

// Exactly these four names select the hardware path; the comparison is case-sensitive.
bool wants_hardware(const char* name) {
    return !strcmp(name, "h264_vda") || !strcmp(name, "h264_cuvid") || !strcmp(name, "h264_qsv") ||
           !strcmp(name, "h264_vaapi");
}

// The forwarders below run on engine threads with the record as opaque; a callback left null is
// skipped.
void on_frame(void* opaque, HvVideoFrame* frame) {
    HvFfDecoder* d = static_cast<HvFfDecoder*>(opaque);
    if (d->callbacks.get_frame) d->callbacks.get_frame(d->user, frame);
}

void on_state(void* opaque, int code, int arg1, int arg2) {
    HvFfDecoder* d = static_cast<HvFfDecoder*>(opaque);
    if (d->callbacks.state_change) d->callbacks.state_change(d->user, code, arg1, arg2);
}

void on_abort_frames(void* opaque) {
    HvFfDecoder* d = static_cast<HvFfDecoder*>(opaque);
    if (d->callbacks.abort_frames) d->callbacks.abort_frames(d->user);
}

// Without a frame_ready callback every picture counts as drawn (1), so none is held back.
int on_ready(void* opaque) {
    HvFfDecoder* d = static_cast<HvFfDecoder*>(opaque);
    return d->callbacks.frame_ready ? d->callbacks.frame_ready(d->user) : 1;
}

// The last reference is gone (released, and no controller of it still shutting down): the
// user learns it, the record is freed.
void decoder_unref(void* opaque) {
    HvFfDecoder* d = static_cast<HvFfDecoder*>(opaque);
    // fetch_sub returns the value before the decrement, so only the caller that takes it from 1 to
    // 0 frees the record.
    if (d->refs.fetch_sub(1) != 1) return;
    if (d->callbacks.released) d->callbacks.released(d->user);
    delete d;
}

void shutdown_controller(HvFfDecoder* d, HvMovieController* c) {
    // The reference is taken before the shutdown starts, and hvmc_shutdown calls decoder_unref
    // when it ends (at once for a null controller). The record therefore cannot be freed while the
    // controller's threads may still call the forwarders.
    d->refs.fetch_add(1);
    hvmc_shutdown(c, decoder_unref, d);
}

}  // namespace

// NULL without a picture. Otherwise it returns whatever the output layer's reference call gives
// for the frame's overlay, which hvVideoFrame_unref then frees as an AVFrame.
void* hvVideoFrame_ref(const HvVideoFrame* frame) {
    if (!frame || !frame->picture) return nullptr;
    return SDL_VoutFFmpeg_RefPicture(static_cast<SDL_VoutOverlay*>(frame->picture));
}

void hvVideoFrame_unref(void* ref) {
    AVFrame* f = static_cast<AVFrame*>(ref);
    av_frame_free(&f);
}

void hvFfDecoder_setMainThreadPoster(HvMainThreadPoster poster, void* ctx) { hvmc_set_main_thread_poster(poster, ctx); }
int hvFfDecoder_waitShutdowns(int timeout_ms) { return hvmc_wait_shutdowns(timeout_ms); }

int hvFfDecoder_init(void) { return 0; }
int hvFfDecoder_uninit(void) { return 0; }

// Nothrow allocation, so NULL on out-of-memory; the record starts with one reference, the user's.
HvFfDecoder* hvFfDecoder_create(void) { return new (std::nothrow) HvFfDecoder(); }

int hvFfDecoder_setDecoderCallBack(HvFfDecoder* decoder, void* user, const HvFfDecoderCallbacks* callbacks) {
    if (!decoder || !callbacks) return -1;
    decoder->user = user;
    // The callbacks are copied, so the caller's struct need not outlive this call.
    decoder->callbacks = *callbacks;
    return 0;
}

int hvFfDecoder_setHwDecoderName(HvFfDecoder* decoder, const char* name) {
    if (!decoder) return -1;
    if (!name) name = "h264_soft";
    // Refusing long names means snprintf never truncates; for example, a 16-character name returns
    // -1 and keeps the previous name.
    if (strlen(name) >= HV_DECODER_NAME_SIZE) return -1;
    snprintf(decoder->hw_decoder_name, sizeof(decoder->hw_decoder_name), "%s", name);
    return 0;
}

int hvFfDecoder_setDataSource(HvFfDecoder* decoder, const char* url) {
    if (!decoder || !url || !*url) return -1;
    std::string u = url;
    // A local path such as "clip.mp4" becomes a file: URL, so no protocol is read from its
    // characters.
    if (!is_url(u)) u = file_url(u);
    // The delegate points at the forwarders with the record as opaque; hvmc_create copies the
    // struct, so this stack value may go.
    HvMovieDelegate delegate{decoder, on_frame, on_state, on_abort_frames, on_ready};
    HvMovieController* c = hvmc_create(u.c_str(), &delegate);
    // On failure the previous controller stays in place.
    if (!c) return -1;

    // Decoder choice. I420 pictures in software; VA-API pictures come as NV12.
    hvmc_set_option(c, HVMP_OPT_CATEGORY_PLAYER, "overlay-format", "fcc-i420");
    // Only the names wants_hardware accepts force a codec; any other name leaves the codec choice
    // to the engine.
    if (wants_hardware(decoder->hw_decoder_name))
        hvmc_set_option(c, HVMP_OPT_CATEGORY_CODEC, "video_forced_codec_name", decoder->hw_decoder_name);

    // Stream rules, first match wins.
    if (u == kCameraLiveUrl) {
        // The camera's live stream gets no packet buffering, a packet limit, RTSP over TCP and
        // video only. This is an exact match, while recordings under the record prefix get nothing
        // and so stay out of the generic RTSP rule below.
        hvmc_set_option_int(c, HVMP_OPT_CATEGORY_PLAYER, "packet-buffering", 0);
        hvmc_set_option_int(c, HVMP_OPT_CATEGORY_PLAYER, "limit_packets", 15);
        hvmc_set_option(c, HVMP_OPT_CATEGORY_FORMAT, "rtsp_transport", "tcp");
        hvmc_set_option(c, HVMP_OPT_CATEGORY_FORMAT, "allowed_media_types", "video");
    } else if (starts_with(u, kCameraRecordPrefix)) {
    } else if (starts_with(u, kCameraHttpPrefix)) {
        hvmc_set_option_int(c, HVMP_OPT_CATEGORY_PLAYER, "packet-buffering", 0);
    } else if (starts_with(u, "rtsp://")) {
        // Any other RTSP source gets the same buffering limits, but over UDP.
        hvmc_set_option_int(c, HVMP_OPT_CATEGORY_PLAYER, "packet-buffering", 0);
        hvmc_set_option_int(c, HVMP_OPT_CATEGORY_PLAYER, "limit_packets", 15);
        hvmc_set_option(c, HVMP_OPT_CATEGORY_FORMAT, "rtsp_transport", "udp");
    }
    // Applied on its own, outside the first-match chain above.
    if (starts_with(u, "rtmp://")) hvmc_set_option_int(c, HVMP_OPT_CATEGORY_PLAYER, "packet-buffering", 0);

    // A new source replaces the previous controller, which is shut down unprepared.
    HvMovieController* old = decoder->player;
    // The new controller is installed before the old one is shut down, so decoder->player never
    // refers to a controller being torn down.
    decoder->player = c;
    if (old) shutdown_controller(decoder, old);
    return 0;
}

int hvFfDecoder_setOptionStringValue(HvFfDecoder* decoder, int category, const char* key, const char* value) {
    if (!decoder) return -1;
    // Options reach only the current controller, so a later setDataSource builds a new controller
    // without them. A null controller or an unknown category is ignored, and the result is 0
    // either way.
    hvmc_set_option(decoder->player, category, key, value);
    return 0;
}

int hvFfDecoder_setOptionLongValue(HvFfDecoder* decoder, int category, const char* key, int64_t value) {
    if (!decoder) return -1;
    hvmc_set_option_int(decoder->player, category, key, value);
    return 0;
}

int hvFfDecoder_prepare(HvFfDecoder* decoder) {
    if (!decoder) return -1;
    // The controller's result is not passed on: the return value is 0 for any non-null decoder.
    hvmc_prepare(decoder->player);
    return 0;
}

int hvFfDecoder_start(HvFfDecoder* decoder) {
    if (!decoder) return -1;
    hvmc_play(decoder->player);
    return 0;
}

int hvFfDecoder_pause(HvFfDecoder* decoder) {
    if (!decoder) return -1;
    hvmc_pause(decoder->player);
    return 0;
}

int hvFfDecoder_stop(HvFfDecoder* decoder) {
    if (!decoder) return -1;
    hvmc_stop(decoder->player);
    return 0;
}

int hvFfDecoder_seekTo(HvFfDecoder* decoder, int64_t ms) {
    if (!decoder) return -1;
    hvmc_seek(decoder->player, ms);
    return 0;
}

int hvFfDecoder_isPlaying(HvFfDecoder* decoder) { return decoder ? hvmc_is_playing(decoder->player) : 0; }

int64_t hvFfDecoder_getCurrentPosition(HvFfDecoder* decoder) {
    return decoder ? hvmc_position_ms(decoder->player) : -1;
}

int64_t hvFfDecoder_getDuration(HvFfDecoder* decoder) { return decoder ? hvmc_duration_ms(decoder->player) : -1; }

int hvFfDecoder_setVolume(HvFfDecoder* decoder, float volume) {
    if (!decoder) return -1;
    hvmc_set_volume(decoder->player, volume);
    return 0;
}

float hvFfDecoder_getVolume(HvFfDecoder* decoder) { return decoder ? hvmc_get_volume(decoder->player) : -1.0f; }

int hvFfDecoder_getMediaMeta(HvFfDecoder* decoder, HvMediaMetaInfo* info) {
    if (!decoder) return -1;
    hvmc_get_media_meta(decoder->player, info);
    return 0;
}

int hvFfDecoder_getAudioTracks(HvFfDecoder* decoder, HvAudioTrack* tracks, int max) {
    if (!decoder) return -1;
    return hvmc_audio_tracks(decoder->player, tracks, max);
}

int hvFfDecoder_selectAudioTrack(HvFfDecoder* decoder, int stream) {
    if (!decoder) return -1;
    return hvmc_select_audio_track(decoder->player, stream);
}

int64_t hvFfDecoder_getShownFrames(HvFfDecoder* decoder) {
    if (!decoder || !decoder->player) return -1;
    // Reads the engine handle directly, hence the explicit null check of the controller.
    return hvmp_get_property_int64(decoder->player->mp, FFP_PROP_INT64_SHOWN_FRAMES, 0);
}

int64_t hvFfDecoder_getDroppedFrames(HvFfDecoder* decoder) {
    if (!decoder || !decoder->player) return -1;
    return hvmp_get_property_int64(decoder->player->mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
}

int hvFfDecoder_release(HvFfDecoder* decoder) {
    if (!decoder) return -1;
    // The controller is detached first, then shut down (which takes its own reference) before the
    // user's reference is dropped. Without a controller, decoder_unref calls released and frees
    // the record at once on this thread.
    HvMovieController* c = decoder->player;
    decoder->player = nullptr;
    av_log(nullptr, AV_LOG_INFO, "hv release cache frames!\n");
    if (c) shutdown_controller(decoder, c);
    decoder_unref(decoder);
    return 0;
}

// Arguments are ignored; both always return 0.
int hvFfDecoder_setLogLevel(int) { return 0; }
int hvFfDecoder_setLogCallback(void*) { return 0; }

int hvFfDecoder_getVideoCodecInfo(HvFfDecoder* decoder, char* buf, int size) {
    if (!decoder) return -1;
    return decoder->player ? hvmp_get_video_codec_info(decoder->player->mp, buf, size) : 0;
}

int hvFfDecoder_getAudioCodecInfo(HvFfDecoder* decoder, char* buf, int size) {
    if (!decoder) return -1;
    return decoder->player ? hvmp_get_audio_codec_info(decoder->player->mp, buf, size) : 0;
}

int64_t hvFfDecoder_getPropertyLong(HvFfDecoder* decoder, int id, int64_t default_value) {
    // A null decoder gives -1, not default_value; a decoder without a controller gives
    // default_value.
    if (!decoder) return -1;
    return decoder->player ? hvmp_get_property_int64(decoder->player->mp, id, default_value) : default_value;
}

float hvFfDecoder_getPropertyFloat(HvFfDecoder* decoder, int id, float default_value) {
    if (!decoder) return -1.0f;
    return decoder->player ? hvmp_get_property_float(decoder->player->mp, id, default_value) : default_value;
}

int hvFfDecoder_setPropertyFloat(HvFfDecoder* decoder, int id, float value) {
    if (!decoder) return -1;
    // Silently dropped without a controller, still returning 0.
    if (decoder->player) hvmp_set_property_float(decoder->player->mp, id, value);
    return 0;
}
