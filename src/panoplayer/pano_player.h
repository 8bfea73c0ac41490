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
    std::condition_variable frameAvailable;
    std::condition_variable frameConsumed;
    bool blockFrame = false;
    bool frameReady = false;
    // Frames are taken only between a play's plug-in hand-over and the next play/close;
    // a producer arriving outside that window never waits.
    bool accepting = false;
    // Bumped by play, close and a null frame: producers waiting from before give up.
    uint64_t flushSerial = 0;
    // Bumped by each prepared report; a stale set-up task does not clear needsSetup.
    uint64_t setupSerial = 0;
};

class PanoPlayer : public GLSurfaceRender, public PluginListener {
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

    virtual void play(const PanoramaData& data);
    virtual void play(const PanoramaData& data, const std::vector<PlayerOption>& options);

    // PluginListener (plug-in threads).
    void onPluginStateChanged(PluginState state, std::string message) override;
    void onPluginGetFrames(PluginFrame* frame, int count) override;
    void onPluginProgressChanged(long position, long buffered, long duration) override;

    virtual std::shared_ptr<Plugin> configPlugin(const PanoramaData& data,
                                                 const std::vector<PlayerOption>& options);
    virtual void handlePanoPlayerRenderBefore();
    virtual void handlePanoPlayerRenderAfter();
    virtual void handlePanoPlayerRenderOneFrame();

    // Which plug-in configPlugin builds for an image type; types 0 and 1 are built in,
    // the video plug-in (type 2) is registered by whoever links it.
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

    void getScreenShot(ScreenShotListener* listener);
    std::shared_ptr<Plugin> getPlugin() const;

    void setZoomEnable(bool) {}
    void setGestureEnable(bool) {}
    // Ends any blocked frame hand-off and stops taking frames until the next play.
    void close();
    void setLogLevel(int level) { logLevel_ = level; }
    int getLogLevel() const { return logLevel_; }

    int surfaceWidth() const { return surfaceWidth_; }
    int surfaceHeight() const { return surfaceHeight_; }
    // Pending tasks (set-up, screenshots); for diagnostics and tests.
    size_t pendingTaskCount();

    // How long a draw pass waits for the next frame in block-frame mode before it redraws
    // the current one, so the GUI thread never stalls on a paused or slow producer.
    static constexpr int kDrawWaitMs = 20;

private:
    static void cameraCallback(void* owner, GestureData* camera, bool flat);
    void runSetupTask(const PanoramaData& data, const std::vector<PluginMetaData>& metas,
                      uint64_t serial);
    void runScreenShotTask();
    void endFrameWaitsLocked();
    void report(PanoPluginStatus status, const std::string& message);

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

    std::atomic<IPanoPlayerListener*> playerListener_{nullptr};
    std::atomic<IPanoPlayerPluginListener*> pluginListener_{nullptr};
    std::atomic<IPanoPlayerRenderEventListener*> renderEventListener_{nullptr};

    std::vector<PanoPlayerTask> tasks_;  // guarded by d_.mutex
    PanoPlayerPrivate d_;
    std::map<std::string, std::shared_ptr<Plugin>> pluginCache_;  // GUI thread
    std::map<int32_t, PluginFactory> factories_;
    int logLevel_ = 1;
};

}  // namespace VexaPanoPlayer
