#pragma once
// Plays movies and network streams for the player through the engine's decoder boundary:
// hands every picture shown to the player, reports progress and maps engine events onto
// plug-in states.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panoplayer/plugin.h"

struct HvFfDecoder;
struct HvVideoFrame;

namespace VexaPanoPlayer {

// One medium: its decoder and what its pictures looked like so far.
struct VideoPluginPrivate {
    HvFfDecoder* decoder = nullptr;
    uint64_t token = 0;  // identifies this decoder's callbacks
    int32_t frameCounter = 0;
    bool preparedReported = false;
    int32_t firstLinesize[3] = {0, 0, 0};
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameFormat = -1;  // engine layout of the last picture
    std::string codecName = "vda";
    int32_t pixelFormat = PluginPixelFormat_YUV420P;
    std::string url;
    bool closed = false;
    void close();
};

class VideoPlugin : public Plugin {
public:
    VideoPlugin();
    ~VideoPlugin() override;
    VideoPlugin(const VideoPlugin&) = delete;
    VideoPlugin& operator=(const VideoPlugin&) = delete;

    void setPanoData(PanoramaData data) override;
    std::vector<PluginMetaData> getPluginMetaDatas() override;
    std::string getDescription() override;

    void start() override;
    void stop() override;
    void pause() override;
    // Releases the current medium's decoder and forgets the listener; late pictures and events
    // are dropped.
    void close() override;
    // Blanks the picture first (a null frame), then seeks.
    void seekTo(long ms) override;
    // 0 to 100, the window's volume scale (100 is the recording's own level).
    void setVolume(float volume) override;
    float getVolume() override;
    bool isPlaying() override;
    // Kept for the decoders to come as well.
    void setPresentationLatency(double seconds) override;
    std::vector<SoundTrack> soundTracks() override;
    bool selectSoundTrack(int id) override;
    void setPlaybackRate(float rate) override;

    int64_t getPosition();
    int64_t getDuration();
    // Pictures shown and dropped by the current decoder (-1 without one).
    int64_t shownFrames();
    int64_t droppedFrames();
    // Released decoders still shutting down in the background.
    int pendingReleases();
    // Waits until every released decoder of this plug-in has shut down; false on time-out.
    bool waitReleased(int timeoutMs);

    // Engine picture layout → texture format code (I420 → 6, NV12 → 8, packed → 10).
    static int32_t pixelFormatOf(int32_t engineFormat);
    // The message of an error report: "error=<FFmpeg error code>", empty when the engine
    // gave no code.
    static std::string errorMessage(int engineError);
    // A movie that is not 360-degree media: no spherical metadata or described layout
    // (`spherical`), no camera, and not an upright 2:1 picture.
    static bool isFlatMedium(int width, int height, int rotation, bool spherical, bool camera);
    // Decoder choice → the decoder name given to the engine (null for software).
    static const char* decoderNameOf(const std::string& codecName);

private:
    struct Slot;
    static void onHvGetFrame(void* user, HvVideoFrame* frame);
    static void onHvStateChanged(void* user, int code, int arg1, int arg2);
    static void onHvAbortFrames(void* user);
    static void onHvReleased(void* user);
    static int onHvFrameReady(void* user);
    void handleFrame(uint64_t token, HvVideoFrame* frame);
    void handleState(uint64_t token, int code, int arg1);
    void handleAbort(uint64_t token);
    bool handleReady(uint64_t token);
    void startDecoderByCodecName(const std::string& codecName);
    std::shared_ptr<VideoPluginPrivate> takePrivateLocked();
    HvFfDecoder* currentDecoder();
    // Releases a consumer blocked in a hand-off of this plug-in's pictures (a null frame), then
    // takes delivery_ for the swap that follows.
    void beginSwap();
    void endSwap();

    // Held by every delivery to the listener and by every swap of the private part, so that
    // no picture or event of a replaced decoder is delivered once the swap has returned.
    std::recursive_mutex delivery_;
    // Set while a swap waits for delivery_: pictures arriving meanwhile are dropped, so that a
    // hand-off released by the swap's null frame is not entered again.
    std::atomic<int> swapping_{0};
    std::mutex mutex_;  // guards d_ and the counters below
    std::condition_variable released_;
    std::shared_ptr<VideoPluginPrivate> d_;
    uint64_t nextToken_ = 0;
    int pendingReleases_ = 0;
    bool destroyed_ = false;
    std::atomic<float> presentationLatency_{0.f};
    std::atomic<float> playbackRate_{1.f};
};

}  // namespace VexaPanoPlayer
