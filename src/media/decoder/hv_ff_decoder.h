#pragma once
// The engine's face towards the application: create a decoder, give it a URL and options,
// drive it, and receive its pictures and events through two callbacks. Every call ignores a
// null decoder and returns its "null" value.

#include <cstdint>

// Picture layouts of HvVideoFrame::format.
#define HV_FRAME_FORMAT_I420 0      // three planes Y, U, V (4:2:0)
#define HV_FRAME_FORMAT_NV12 17     // Y plane and interleaved UV plane (4:2:0)
#define HV_FRAME_FORMAT_PACKED 103  // any other layout, one plane

// Built fresh for every picture, on the engine's video output thread; the planes stay valid
// until the next picture is handed over, or for as long as a reference (hvVideoFrame_ref)
// is held.
struct HvVideoFrame {
    int32_t width;
    int32_t height;
    int32_t format;  // HV_FRAME_FORMAT_*
    int32_t planes;  // valid entries in pitches/pixels
    int32_t pitches[8];
    uint8_t* pixels[8];
    int32_t full_range;   // 1: full (JPEG) range YUV, 0: limited (video) range
    int32_t color_space;  // 0: BT.601, 1: BT.709
    void* picture;        // the engine's picture, for hvVideoFrame_ref
};

// A reference that keeps the frame's planes alive and unchanged (no copy); NULL when the
// picture cannot be referenced. Released with hvVideoFrame_unref, on any thread.
void* hvVideoFrame_ref(const HvVideoFrame* frame);
void hvVideoFrame_unref(void* ref);

enum HvMsgState {
    HV_MSG_ERROR = 100,
    HV_MSG_PREPARED = 200,
    HV_MSG_COMPLETED = 300,
    HV_MSG_SEEK_COMPLETE = 600,  // arg1 target ms, arg2 result (0 or a negative error)
    HV_MSG_STATE_CHANGED = 700,
};

struct HvFfDecoderCallbacks {
    // On the engine's video output thread, once per picture shown.
    void (*get_frame)(void* user, HvVideoFrame* frame);
    // On the main thread (see hvFfDecoder_setMainThreadPoster); a seek's 700 on the seeking thread.
    void (*state_change)(void* user, int code, int arg1, int arg2);
    // Optional: the engine is closing the stream and waits for its output thread; a get_frame
    // blocked in a consumer's hand-off must return. On the closing thread.
    void (*abort_frames)(void* user);
    // Optional: after hvFfDecoder_release, once no callback of this decoder can run any more;
    // the user pointer may be freed then. On the decoder's shutdown thread.
    void (*released)(void* user);
    // Optional, on the video output thread: 0 while the last picture handed over has not been
    // drawn. The engine then holds the next one back and passes over pictures that fall due
    // meanwhile instead of handing over pictures that would never be seen.
    int (*frame_ready)(void* user);
};

// Filled by hvFfDecoder_getMediaMeta; the caller zero-fills it. Strings are cut to their field.
struct HvMediaMetaInfo {
    int32_t video_bitrate;
    int32_t audio_bitrate;
    int32_t width;
    int32_t height;
    int64_t duration_ms;  // 0 when unknown (live streams)
    char video_codec_name[32];
    char video_codec_long_name[128];
    int32_t fps_num;
    int32_t fps_den;
    int32_t tbr_num;
    int32_t tbr_den;
    char audio_codec_name[32];
    char audio_codec_long_name[128];
    int32_t sample_rate;
    int32_t channel_layout;  // channel mask (lower 32 bits)
    char comment[1024];
    char original_format[1024];
    char lens_param[1024];
    char device_sn[128];
    char cdn_ip[128];
    // Beyond the classic record.
    int32_t sar_num;
    int32_t sar_den;
    int32_t channels;
    char video_language[16];
    char audio_language[16];
    char channel_layout_name[64];
    char format_name[32];
    int32_t rotation;   // video: degrees clockwise that turn the picture upright (display matrix)
    int32_t spherical;  // video: 1 when the stream carries spherical-video metadata
    // video: the layout the stream describes (mediaLayout_toText), empty when it says nothing
    // or what it says was refused.
    char layout[256];
};

// One sound track of the opened medium, filled by hvFfDecoder_getAudioTracks.
struct HvAudioTrack {
    int32_t stream;    // its stream index: what hvFfDecoder_selectAudioTrack takes
    int32_t playing;   // 1 for the track being played
    int32_t channels;
    int32_t sample_rate;
    char codec_name[32];
    char language[16];
    char title[64];
};

struct HvFfDecoder;

// Runs fn(arg) later on the application's main thread. Without a poster, events are
// delivered on the engine's message thread.
typedef void (*HvMainThreadPoster)(void* ctx, void (*fn)(void* arg), void* arg);
void hvFfDecoder_setMainThreadPoster(HvMainThreadPoster poster, void* ctx);
// Waits until the shutdowns of released decoders have finished (their threads joined).
// 0 when none is left, -1 on time-out.
int hvFfDecoder_waitShutdowns(int timeout_ms);

int hvFfDecoder_init(void);
int hvFfDecoder_uninit(void);
HvFfDecoder* hvFfDecoder_create(void);
int hvFfDecoder_setDecoderCallBack(HvFfDecoder* decoder, void* user, const HvFfDecoderCallbacks* callbacks);
// Decoder choice: null means "h264_soft"; names of 16 or more characters are refused (-1).
// "h264_vda", "h264_cuvid", "h264_qsv" and "h264_vaapi" ask for VA-API (software when it
// cannot be had); any other name decodes in software.
int hvFfDecoder_setHwDecoderName(HvFfDecoder* decoder, const char* name);
// A URL ("scheme://...", "file:...") or a local path (opened as a file, whatever its characters).
int hvFfDecoder_setDataSource(HvFfDecoder* decoder, const char* url);
// category: 1 format, 2 codec, 3 scaler, 4 player.
int hvFfDecoder_setOptionStringValue(HvFfDecoder* decoder, int category, const char* key, const char* value);
int hvFfDecoder_setOptionLongValue(HvFfDecoder* decoder, int category, const char* key, int64_t value);
int hvFfDecoder_prepare(HvFfDecoder* decoder);
int hvFfDecoder_start(HvFfDecoder* decoder);
int hvFfDecoder_pause(HvFfDecoder* decoder);
int hvFfDecoder_stop(HvFfDecoder* decoder);
int hvFfDecoder_seekTo(HvFfDecoder* decoder, int64_t ms);
// 0 for a null decoder.
int hvFfDecoder_isPlaying(HvFfDecoder* decoder);
int64_t hvFfDecoder_getCurrentPosition(HvFfDecoder* decoder);
int64_t hvFfDecoder_getDuration(HvFfDecoder* decoder);
int hvFfDecoder_setVolume(HvFfDecoder* decoder, float volume);
float hvFfDecoder_getVolume(HvFfDecoder* decoder);
int hvFfDecoder_getMediaMeta(HvFfDecoder* decoder, HvMediaMetaInfo* info);
// The sound tracks of the medium once it is prepared, in stream order: fills up to max
// entries and returns how many there are (0 before "prepared" or without sound; -1 on null).
int hvFfDecoder_getAudioTracks(HvFfDecoder* decoder, HvAudioTrack* tracks, int max);
// Plays the sound track with this stream index instead of the current one, from the current
// position on; -1 when the index is no sound track of the medium. The switch itself happens
// on the engine's read thread shortly after.
int hvFfDecoder_selectAudioTrack(HvFfDecoder* decoder, int stream);
// Pictures shown and dropped so far (statistics); -1 on null.
int64_t hvFfDecoder_getShownFrames(HvFfDecoder* decoder);
int64_t hvFfDecoder_getDroppedFrames(HvFfDecoder* decoder);
// Stops the engine on a background thread and frees the decoder when it is done (the
// `released` callback says when). The decoder must not be used after this call.
int hvFfDecoder_release(HvFfDecoder* decoder);
int hvFfDecoder_setLogLevel(int level);
int hvFfDecoder_setLogCallback(void* callback);
int hvFfDecoder_getVideoCodecInfo(HvFfDecoder* decoder, char* buf, int size);
int hvFfDecoder_getAudioCodecInfo(HvFfDecoder* decoder, char* buf, int size);
int64_t hvFfDecoder_getPropertyLong(HvFfDecoder* decoder, int id, int64_t default_value);
float hvFfDecoder_getPropertyFloat(HvFfDecoder* decoder, int id, float default_value);
// Settable float properties of the engine (FFP_PROP_FLOAT_*); -1 on null.
int hvFfDecoder_setPropertyFloat(HvFfDecoder* decoder, int id, float value);
