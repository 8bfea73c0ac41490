#pragma once
// The one object through which the application shows a panorama.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panoplayer/entity/panorama_data.h"
#include "panoplayer/entity/plugin_types.h"
#include "panoplayer/gl_surface_render.h"
#include "panoplayer/listeners.h"
#include "panoplayer/plugin.h"
#include "panoplayer/render_backend.h"

namespace VexaPanoPlayer {

class PanoPlayer;
using PanoPlayerTask = std::function<void(PanoPlayer*)>;
using PluginFactory = std::function<std::shared_ptr<Plugin>()>;

struct PanoPlayerPrivate {
    std::mutex mutex;
    std::condition_variable frameConsumed;
    bool blockFrame = false;
    bool frameReady = false;  // block-frame: a handed-over picture waits for its draw
    // Frames are taken only between a play's plug-in hand-over and the next play/close;
    // a producer arriving outside that window never waits.
    bool accepting = false;
    // Bumped by play, close and a null frame: producers waiting from before give up.
    uint64_t flushSerial = 0;
    // Bumped by each prepared report; a stale set-up task does not clear needsSetup.
    uint64_t setupSerial = 0;
    // Bumped by each play: reports and pictures of any other medium are dropped.
    uint64_t generation = 0;
    int producersWaiting = 0;
};

// Counters of the picture flow, for the playback benchmark.
struct PlaybackStats {
    uint64_t received = 0;  // pictures handed over
    uint64_t painted = 0;   // pictures drawn (each counted once)
    uint64_t unpainted = 0; // pictures replaced before they were drawn
    double p50Ms = 0, p99Ms = 0;  // interval between painted pictures
    double presentationMs = -1;   // hand-over to screen, median of the recent pictures
    double cpuSeconds = 0;  // process CPU time (user + system)
    double firstPictureMs = -1;  // process start to the first painted picture
};

class PanoPlayer : public GLSurfaceRender, public PluginListener {
    class Link;

public:
    explicit PanoPlayer(PanoPlayerPlatform platform = PanoPlayerPlatform_DEFAULT);
    // Tests drive the player without GL through their own backend.
    explicit PanoPlayer(std::unique_ptr<RenderBackend> backend);
    ~PanoPlayer() override;
    PanoPlayer(const PanoPlayer&) = delete;
    PanoPlayer& operator=(const PanoPlayer&) = delete;

    // GLSurfaceRender (OpenGL thread).
    void setDefaultFrameBufferObject(int fbo) override;
    void onSurfaceCreated() override;
    void onSurfaceChanged(int width, int height) override;
    void onDrawFrame() override;
    void onSurfaceDestroyed() override;
    // Measures how long pictures take from their hand-over to the screen and tells the
    // plug-in, whose clock then hands them over that much earlier.
    void onFrameSwapped() override;

    virtual void play(const PanoramaData& data);
    virtual void play(const PanoramaData& data, const std::vector<PlayerOption>& options);
    // Leaves the current medium: its plug-in is detached and stopped, its picture forgotten.
    // Once this returns nothing that plug-in reports or hands over reaches the listeners (a
    // report being passed on when it is called finishes first). The next play starts afresh.
    void leave();

    // PluginListener (plug-in threads). Called on the player itself they count for the
    // current medium; plug-ins report through a per-play link, so reports of a medium the
    // user has left are dropped.
    void onPluginStateChanged(PluginState state, std::string message) override;
    void onPluginGetFrames(PluginFrame* frame, int count) override;
    bool onPluginReadyForFrame() override;
    void onPluginProgressChanged(long position, long buffered, long duration) override;

    virtual std::shared_ptr<Plugin> configPlugin(const PanoramaData& data,
                                                 const std::vector<PlayerOption>& options);
    virtual void handlePanoPlayerRenderBefore();
    virtual void handlePanoPlayerRenderAfter();
    virtual void handlePanoPlayerRenderOneFrame();

    // Which plug-in configPlugin builds for an image type. The application registers them
    // (the Qt still-picture and cube plug-ins: registerQtPlugins; the video plug-in).
    void setPluginFactory(int32_t imageType, PluginFactory factory);
    bool hasPluginFactory(int32_t imageType) const { return factories_.count(imageType) != 0; }

    void setPanoPlayerListener(IPanoPlayerListener* listener);
    void setPanoPlayerPluginListener(IPanoPlayerPluginListener* listener);
    void setPanoPlayerRenderEventListener(IPanoPlayerRenderEventListener* listener);

    void setViewMode(int mode);
    void setAnimationViewMode(int mode, int durationSeconds, int easeType);
    void setAnimationViewMode(int mode, int easeType);
    void setpausetime(float seconds);
    void setautoplay(bool on);
    void autoplayhlookat(float degreesPerFrame);
    GestureData* getcurrentGestureData();
    // Which eye of a stereo medium is shown (MediaEye): the current render object changes
    // from the next frame, without a new set-up; later media start with it too. Other
    // values are ignored.
    void setEye(int eye);
    int eye() const { return eye_; }
    // The view an equirectangular medium opens on: the caller's start turned to the layout's
    // initial view (panoViewSettings_applyLayout).
    static PanoNodeView initialView(const PanoNodeView& start, const MediaLayout& layout);

    void getScreenShot(ScreenShotListener* listener);
    std::shared_ptr<Plugin> getPlugin() const;
    // Stops a plug-in that no longer plays the current medium.
    static void stopOutgoing(const std::shared_ptr<Plugin>& plugin);

    void setZoomEnable(bool) {}
    void setGestureEnable(bool) {}
    // Ends any blocked frame hand-off, forgets the current picture and stops taking frames
    // until the next play.
    void close();

    bool wantsContinuousRedraw() override;

    // Block-frame hand-off: how long a producer waits for its previous picture to be drawn
    // before it replaces it anyway (a hidden window or a stalled GUI thread never blocks it
    // for longer).
    void setHandOffTimeoutMs(int ms) { handOffTimeoutMs_ = ms; }
    // Producers blocked in the hand-off right now; for tests.
    int producersWaiting();
    PlaybackStats statistics();
    // One line: received, painted, never painted, painted-interval percentiles, CPU.
    std::string statisticsLine();
    void printStatistics() override;
    void setLogLevel(int level) { logLevel_ = level; }
    int getLogLevel() const { return logLevel_; }

    int surfaceWidth() const { return surfaceWidth_; }
    int surfaceHeight() const { return surfaceHeight_; }
    // Pending tasks (set-up, screenshots); for diagnostics and tests.
    size_t pendingTaskCount();

    static constexpr int kDefaultHandOffTimeoutMs = 200;

private:
    struct Task {
        bool screenShot = false;
        PanoPlayerTask run;
        bool setup = false;  // runs before the draw of its pass
    };

    static void cameraCallback(void* owner, GestureData* camera, bool flat);
    void runSetupTask(const PanoramaData& data, const std::vector<PluginMetaData>& metas,
                      uint64_t serial);
    void runScreenShotTask();
    void answerEmptyScreenShot();
    // Empties the task queue; screenshots in it are answered with an empty shot.
    void dropTasksLocked();
    void endFrameWaitsLocked();
    // Forgets the current picture; its owner is handed out to be released outside the lock.
    std::shared_ptr<const void> clearFrameLocked();
    void report(PanoPluginStatus status, const std::string& message);
    // What the links and the player's own PluginListener operations end in; `generation` 0
    // means the current medium, `source` null the current plug-in.
    void handleState(uint64_t generation, Plugin* source, PluginState state, const std::string& message);
    void handleFrame(uint64_t generation, PluginFrame* frame);
    bool readyForFrame(uint64_t generation);
    void handleProgress(uint64_t generation, long position, long buffered, long duration);
    bool isCurrentLocked(uint64_t generation) const;

    std::unique_ptr<RenderBackend> backend_;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;

    std::atomic<ScreenShotListener*> screenShotListener_{nullptr};
    std::vector<uint8_t> screenShotBuffer_;
    ScreenShot screenShot_;

    std::vector<PluginMetaData> metaDatas_;  // guarded by d_.mutex
    std::shared_ptr<Plugin> plugin_;         // guarded by pluginMutex_
    mutable std::mutex pluginMutex_;
    PanoramaData data_;                      // guarded by d_.mutex
    bool needsSetup_ = true;                 // guarded by d_.mutex
    PluginFrame frame_;                      // copy of the current frame; guarded by d_.mutex
    bool hasFrame_ = false;                  // guarded by d_.mutex
    uint64_t frameSerial_ = 0;               // bumped per picture taken; guarded by d_.mutex
    uint64_t drawnSerial_ = 0;               // last picture uploaded (GL thread)
    bool frameDrawn_ = true;                 // the current picture has been drawn; d_.mutex
    int handOffTimeoutMs_ = kDefaultHandOffTimeoutMs;
    // Reports are checked against the generation and passed on under this lock, so a play
    // never overtakes a report of the medium it replaces.
    std::recursive_mutex reportMutex_;
    Link* currentLink_ = nullptr;            // guarded by d_.mutex
    // Links stay allocated while the player lives: a plug-in thread may still hold one.
    std::vector<std::unique_ptr<Link>> links_;  // GUI thread

    std::mutex statsMutex_;
    PlaybackStats stats_;
    std::vector<double> paintIntervalsMs_;  // guarded by statsMutex_
    double lastPaintMs_ = -1;               // guarded by statsMutex_
    double frameArrivalMs_ = -1;            // when frame_ was handed over; d_.mutex
    double lastTakenMs_ = -1;               // when a draw last took a fresh picture; d_.mutex
    double drawnArrivalMs_ = -1;            // the same for the picture drawn last (GL thread)
    std::vector<double> presentationMs_;    // recent hand-over-to-screen times (GL thread)
    size_t presentationNext_ = 0;           // GL thread
    double presentationSentMs_ = -1;        // GL thread
    std::weak_ptr<Plugin> presentationTold_;  // the plug-in told last (GL thread)
    std::atomic<double> presentationMedianMs_{-1};

    std::atomic<IPanoPlayerListener*> playerListener_{nullptr};
    std::atomic<IPanoPlayerPluginListener*> pluginListener_{nullptr};
    std::atomic<IPanoPlayerRenderEventListener*> renderEventListener_{nullptr};

    std::vector<Task> tasks_;  // guarded by d_.mutex
    PanoPlayerPrivate d_;
    std::map<std::string, std::shared_ptr<Plugin>> pluginCache_;  // GUI thread
    std::map<int32_t, PluginFactory> factories_;
    int logLevel_ = 1;
    std::atomic<int> eye_{MEDIA_EYE_LEFT};
};

}  // namespace VexaPanoPlayer
