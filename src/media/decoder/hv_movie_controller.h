#pragma once
// The movie player controller: one per data source. Owns a player handle, runs its message
// loop, turns engine messages into delegate calls on the main thread, hands pictures to the
// delegate on the output thread, answers queries and builds the media information record.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/decoder/hv_ff_decoder.h"
#include "media/player/hvmediaplayer.h"

struct HvEventReceiver;

// What the controller reports to; all calls come from the threads named in hv_ff_decoder.h.
struct HvMovieDelegate {
    void* opaque;
    void (*on_frame)(void* opaque, HvVideoFrame* frame);
    void (*on_state)(void* opaque, int code, int arg1, int arg2);
    void (*on_abort_frames)(void* opaque);
    // Optional, on the output thread: 0 while the last picture handed over is not drawn yet.
    int (*on_ready)(void* opaque);
};

struct HvMovieController {
    HvMediaPlayer* mp = nullptr;
    std::string url;
    HvMovieDelegate delegate{};
    std::shared_ptr<HvEventReceiver> receiver;
    std::atomic<bool> frames_aborted{false};
    // Main-thread state.
    bool prepared = false;
    std::atomic<bool> seeking{false};
    std::atomic<int> video_width{0};
    std::atomic<int> video_height{0};
    std::atomic<int> sar_num{0};
    std::atomic<int> sar_den{0};
    std::atomic<int> video_decoder_hw{0};
    int64_t prepare_start_ms = 0;
    int64_t first_video_frame_latency_ms = 0;
    std::atomic<float> volume{0.f};
};

// A controller for url (none for a null or empty URL): the handle is created, "start-on-prepared"
// is 1 and the video output delivers to the delegate.
HvMovieController* hvmc_create(const char* url, const HvMovieDelegate* delegate);
void hvmc_set_option(HvMovieController* c, int category, const char* key, const char* value);
void hvmc_set_option_int(HvMovieController* c, int category, const char* key, int64_t value);
int hvmc_prepare(HvMovieController* c);
int hvmc_play(HvMovieController* c);
int hvmc_pause(HvMovieController* c);
int hvmc_stop(HvMovieController* c);
int hvmc_is_playing(HvMovieController* c);
// Reports the state change at once on the calling thread, then asks the engine to seek.
int hvmc_seek(HvMovieController* c, int64_t ms);
int64_t hvmc_position_ms(HvMovieController* c);
int64_t hvmc_duration_ms(HvMovieController* c);
void hvmc_set_volume(HvMovieController* c, float volume);
float hvmc_get_volume(HvMovieController* c);
// Natural size: width scaled by the sample aspect ratio when it is known.
void hvmc_natural_size(HvMovieController* c, int* width, int* height);
int hvmc_get_media_meta(HvMovieController* c, HvMediaMetaInfo* info);
// Sound tracks from the engine's stream information (see hvFfDecoder_getAudioTracks).
int hvmc_audio_tracks(HvMovieController* c, HvAudioTrack* tracks, int max);
int hvmc_select_audio_track(HvMovieController* c, int stream);
// Stops the engine on a tracked background thread, then frees the controller and calls
// done(done_opaque) there; no delegate call is made once the engine has stopped.
void hvmc_shutdown(HvMovieController* c, void (*done)(void*), void* done_opaque);

void hvmc_set_main_thread_poster(HvMainThreadPoster poster, void* ctx);
int hvmc_wait_shutdowns(int timeout_ms);
