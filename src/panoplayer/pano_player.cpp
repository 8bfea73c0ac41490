#include "panoplayer/pano_player.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "panoplayer/qt/cube_plugin.h"
#include "panoplayer/qt/sphere_plugin.h"

namespace VexaPanoPlayer {

namespace {

const char* pluginNameForType(int32_t type) {
    switch (type) {
    case PanoImageType_CUBE: return kCubePluginName;
    case PanoImageType_SPHERE: return kSpherePluginName;
    case PanoImageType_VIDEO: return kVideoPluginName;
    default: return "";
    }
}

// View modes whose start field of view has its own group.
constexpr int kViewModeFisheye = 2;
constexpr int kViewModeLittlePlanet = 7;
constexpr int kViewModeCurve = 8;

int32_t renderableFormat(int32_t format) {
    switch (format) {
    case 0: case 4: case 6: case 8: case 10: return format;
    default: return PluginPixelFormat_YUV420P;
    }
}

}  // namespace

PanoPlayer::PanoPlayer(PanoPlayerPlatform) : PanoPlayer(createGLRenderBackend()) {}

PanoPlayer::PanoPlayer(std::unique_ptr<RenderBackend> backend) : backend_(std::move(backend)) {
    factories_[PanoImageType_CUBE] = [] { return std::make_shared<CubePlugin>(); };
    factories_[PanoImageType_SPHERE] = [] { return std::make_shared<SpherePlugin>(); };
}

PanoPlayer::~PanoPlayer() {
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        d_.accepting = false;
        hasFrame_ = false;
        endFrameWaitsLocked();
    }
    std::shared_ptr<Plugin> current;
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        current = std::move(plugin_);
    }
    if (current && current->getDescription() == kVideoPluginName) {
        current->pause();
        current->stop();
        current->close();
    }
    current.reset();
    // Plug-ins join their own threads; late callbacks still find this player intact.
    pluginCache_.clear();
    playerListener_ = nullptr;
    pluginListener_ = nullptr;
    renderEventListener_ = nullptr;
    screenShotListener_ = nullptr;
    if (backend_) backend_->destroy();
}

void PanoPlayer::setDefaultFrameBufferObject(int fbo) { GLSurfaceRender::setDefaultFrameBufferObject(fbo); }

void PanoPlayer::onSurfaceCreated() {
    // A surface made again (the widget moved to another window) has lost the render object:
    // rebuild it for the medium already prepared.
    std::lock_guard<std::mutex> lock(d_.mutex);
    if (metaDatas_.empty()) return;
    needsSetup_ = true;
    const uint64_t serial = ++d_.setupSerial;
    PanoramaData data = data_;
    std::vector<PluginMetaData> metas = metaDatas_;
    tasks_.emplace_back([data, metas, serial](PanoPlayer* p) { p->runSetupTask(data, metas, serial); });
}

void PanoPlayer::onSurfaceChanged(int width, int height) {
    surfaceWidth_ = width;
    surfaceHeight_ = height;
}

void PanoPlayer::onSurfaceDestroyed() {
    if (backend_) backend_->destroy();
    std::lock_guard<std::mutex> lock(d_.mutex);
    needsSetup_ = true;
}

void PanoPlayer::setPluginFactory(int32_t imageType, PluginFactory factory) {
    if (factory)
        factories_[imageType] = std::move(factory);
    else
        factories_.erase(imageType);
}

std::shared_ptr<Plugin> PanoPlayer::configPlugin(const PanoramaData& data, const std::vector<PlayerOption>&) {
    auto it = factories_.find(data.image.type);
    if (it == factories_.end() || !it->second) return nullptr;
    return it->second();
}

void PanoPlayer::play(const PanoramaData& data) { play(data, std::vector<PlayerOption>()); }

void PanoPlayer::play(const PanoramaData& data, const std::vector<PlayerOption>& options) {
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        data_ = data;
    }
    if (IPanoPlayerListener* l = playerListener_) l->onPanoPlayerLoading();

    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        hasFrame_ = false;
        needsSetup_ = true;
        d_.frameReady = false;
        // Each medium states its own hand-off mode; it never carries over from the last one.
        d_.blockFrame = false;
        for (const PlayerOption& o : options) {
            if (o.type == PlayerOptionType_PLAYER && o.key == kOptionBlockFrame) d_.blockFrame = (o.value == "true");
        }
        // Frames of the outgoing medium are refused from here on, and a producer blocked in
        // the hand-off is released, so stopping it below cannot deadlock.
        d_.accepting = false;
        endFrameWaitsLocked();
    }

    std::shared_ptr<Plugin> old;
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        old = std::move(plugin_);
    }
    if (old && old->getDescription() == kVideoPluginName) {
        old->pause();
        old->stop();
        old->close();
    }
    old.reset();

    const std::string name = pluginNameForType(data.image.type);
    std::shared_ptr<Plugin> plugin;
    auto cached = name.empty() ? pluginCache_.end() : pluginCache_.find(name);
    if (cached != pluginCache_.end()) {
        plugin = cached->second;
    } else {
        plugin = configPlugin(data, options);
        if (plugin && !name.empty()) pluginCache_[name] = plugin;
    }
    if (!plugin) return;
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        plugin_ = plugin;
    }
    plugin->setOptions(options);
    plugin->setPluginListener(this);
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        d_.accepting = true;
    }
    plugin->setPanoData(data);
}

void PanoPlayer::close() {
    std::lock_guard<std::mutex> lock(d_.mutex);
    d_.accepting = false;
    d_.frameReady = false;
    endFrameWaitsLocked();
}

void PanoPlayer::endFrameWaitsLocked() {
    ++d_.flushSerial;
    d_.frameConsumed.notify_all();
    d_.frameAvailable.notify_all();
}

std::shared_ptr<Plugin> PanoPlayer::getPlugin() const {
    std::lock_guard<std::mutex> lock(pluginMutex_);
    return plugin_;
}

void PanoPlayer::report(PanoPluginStatus status, const std::string& message) {
    if (IPanoPlayerPluginListener* l = pluginListener_) l->onPanoPlayerPluginStatusChanged(status, message);
}

void PanoPlayer::onPluginStateChanged(PluginState state, std::string message) {
    switch (state) {
    case PluginState_PREPARED: {
        std::shared_ptr<Plugin> plugin = getPlugin();
        std::vector<PluginMetaData> metas;
        if (plugin) metas = plugin->getPluginMetaDatas();
        {
            std::lock_guard<std::mutex> lock(d_.mutex);
            metaDatas_ = metas;
            needsSetup_ = true;
            const uint64_t serial = ++d_.setupSerial;
            PanoramaData data = data_;
            tasks_.clear();  // a screenshot of the previous medium is dropped
            tasks_.emplace_back([data, metas, serial](PanoPlayer* p) { p->runSetupTask(data, metas, serial); });
        }
        report(PanoPluginStatus_PREPARED, "start playing");
        break;
    }
    case PluginState_PLAYING: report(PanoPluginStatus_PLAYING, "start playing"); break;
    case PluginState_PAUSED: report(PanoPluginStatus_PAUSE, "player pause"); break;
    case PluginState_STOPPED: report(PanoPluginStatus_STOP, "player stop"); break;
    case PluginState_FINISHED: report(PanoPluginStatus_FINISH, "player finish"); break;
    case PluginState_ERROR: report(PanoPluginStatus_ERROR, "player error"); break;
    case PluginState_CODEC_CHANGED: report(PanoPluginStatus_HW_TO_AVCODEC, message); break;
    case PluginState_SEEK_COMPLETE:
    default: break;
    }
}

void PanoPlayer::onPluginProgressChanged(long position, long buffered, long duration) {
    if (IPanoPlayerPluginListener* l = pluginListener_) l->onPanoPlayerPluginProgressChanged(position, buffered, duration);
}

void PanoPlayer::onPluginGetFrames(PluginFrame* frame, int) {
    std::unique_lock<std::mutex> lock(d_.mutex);
    if (!frame) {
        // Clears the picture (before a seek) and releases a producer blocked on the old one.
        hasFrame_ = false;
        d_.frameReady = false;
        endFrameWaitsLocked();
        return;
    }
    if (!d_.accepting) return;
    if (d_.blockFrame && d_.frameReady) {
        const uint64_t serial = d_.flushSerial;
        d_.frameConsumed.wait(lock, [&] {
            return !d_.frameReady || !d_.blockFrame || !d_.accepting || d_.flushSerial != serial;
        });
        if (!d_.accepting || d_.flushSerial != serial) return;
    }
    // A copy: producers refill their frame record before handing it over again, and the
    // draw must never see half of an old and half of a new picture.
    frame_ = *frame;
    hasFrame_ = true;
    if (d_.blockFrame) {
        d_.frameReady = true;
        d_.frameAvailable.notify_all();
    }
}

void PanoPlayer::onDrawFrame() {
    handlePanoPlayerRenderBefore();
    std::vector<PanoPlayerTask> tasks;
    {
        std::unique_lock<std::mutex> lock(d_.mutex);
        if (backend_ && backend_->exists() && hasFrame_ && !needsSetup_) {
            bool fresh = true;
            if (d_.blockFrame && !d_.frameReady) {
                // Bounded: a paused or stalled producer must not freeze the GUI thread;
                // without a new picture the current one is drawn again (gestures still move).
                d_.frameAvailable.wait_for(lock, std::chrono::milliseconds(kDrawWaitMs),
                                           [&] { return d_.frameReady || !hasFrame_ || !d_.blockFrame; });
                fresh = d_.frameReady;
            }
            if (hasFrame_ && !needsSetup_) {
                backend_->setViewport(surfaceWidth_, surfaceHeight_);
                backend_->draw(frame_, fbo_);
                handlePanoPlayerRenderOneFrame();
                if (d_.blockFrame && fresh && d_.frameReady) {
                    d_.frameReady = false;
                    d_.frameConsumed.notify_all();
                }
            }
        }
        tasks.swap(tasks_);
    }
    // Tasks run outside the lock: they call listeners that may call back into the player.
    for (PanoPlayerTask& task : tasks) task(this);
    handlePanoPlayerRenderAfter();
}

size_t PanoPlayer::pendingTaskCount() {
    std::lock_guard<std::mutex> lock(d_.mutex);
    return tasks_.size();
}

void PanoPlayer::cameraCallback(void* owner, GestureData* camera, bool flat) {
    auto* player = static_cast<PanoPlayer*>(owner);
    if (!player || !camera) return;
    if (IGestureListener* g = player->getGestureListener())
        g->onGestureRequestData(camera, flat);
    else
        std::memset(camera, 0, sizeof(*camera));
}

void PanoPlayer::runSetupTask(const PanoramaData& data, const std::vector<PluginMetaData>& metas, uint64_t serial) {
    RenderSetupParams p;
    p.deviceId = data.image.modelCode;
    p.kind = data.image.type;
    p.calibration = data.image.calibration;
    if (!metas.empty()) {
        const PluginMetaData& m = metas.front();
        p.width = m.width;
        p.height = m.height;
        p.linesize[0] = m.linesize[0];
        p.linesize[1] = m.linesize[1];
        p.linesize[2] = m.linesize[2];
        p.format = renderableFormat(m.pixelFormat);
    }
    p.view = data.view;
    switch (data.view.viewMode) {
    case kViewModeFisheye: p.view.fov = data.view.fisheyeFov; break;
    case kViewModeLittlePlanet: p.view.fov = data.view.planetFov; break;
    case kViewModeCurve: p.view.fov = data.view.curvedFov; break;
    default: p.view.fov = data.view.perspectiveFov; break;
    }
    p.defaultFramebuffer = fbo_;

    bool ok = false;
    if (backend_) {
        backend_->recreate(this, &PanoPlayer::cameraCallback);
        ok = backend_->setup(p);
        if (ok) backend_->setViewport(surfaceWidth_, surfaceHeight_);
    }
    if (!ok) std::printf("PanoPlayer: render set-up failed (device %d, %dx%d, format %d)\n", p.deviceId, p.width, p.height, p.format);
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        data_.view.fov = p.view.fov;
        // A later prepared report has queued its own set-up; it clears the flag then.
        if (serial == d_.setupSerial) needsSetup_ = false;
    }
    if (IPanoPlayerListener* l = playerListener_) l->onPanoPlayerLoaded();
}

void PanoPlayer::getScreenShot(ScreenShotListener* listener) {
    screenShotListener_ = listener;
    std::lock_guard<std::mutex> lock(d_.mutex);
    tasks_.emplace_back([](PanoPlayer* p) { p->runScreenShotTask(); });
}

void PanoPlayer::runScreenShotTask() {
    const int w = surfaceWidth_, h = surfaceHeight_;
    std::vector<uint8_t> pixels;
    bool ok = false;
    if (backend_ && w > 0 && h > 0) {
        pixels.resize(size_t(w) * size_t(h) * 4);
        ok = backend_->readPixels(fbo_, w, h, pixels.data());
    }
    screenShotBuffer_.swap(pixels);
    ScreenShotListener* l = screenShotListener_;
    if (!l) return;
    if (!ok) {
        // Reported as an empty shot so the requester is not left waiting.
        screenShotBuffer_.clear();
        screenShot_ = ScreenShot();
        l->onScreenShotFinished(&screenShot_);
        return;
    }
    const size_t row = size_t(w) * 4;
    std::vector<uint8_t> tmp(row);
    for (int y = 0; y < h / 2; ++y) {
        uint8_t* a = screenShotBuffer_.data() + size_t(y) * row;
        uint8_t* b = screenShotBuffer_.data() + size_t(h - 1 - y) * row;
        std::memcpy(tmp.data(), a, row);
        std::memcpy(a, b, row);
        std::memcpy(b, tmp.data(), row);
    }
    screenShot_.width = w;
    screenShot_.height = h;
    screenShot_.data = screenShotBuffer_.data();
    l->onScreenShotFinished(&screenShot_);
}

void PanoPlayer::setPanoPlayerListener(IPanoPlayerListener* listener) { playerListener_ = listener; }
void PanoPlayer::setPanoPlayerPluginListener(IPanoPlayerPluginListener* listener) { pluginListener_ = listener; }
void PanoPlayer::setPanoPlayerRenderEventListener(IPanoPlayerRenderEventListener* listener) {
    renderEventListener_ = listener;
}

void PanoPlayer::handlePanoPlayerRenderBefore() {
    if (IPanoPlayerRenderEventListener* l = renderEventListener_) l->onPanoPlayerRenderBefore();
}
void PanoPlayer::handlePanoPlayerRenderAfter() {
    if (IPanoPlayerRenderEventListener* l = renderEventListener_) l->onPanoPlayerRenderAfter();
}
void PanoPlayer::handlePanoPlayerRenderOneFrame() {}

void PanoPlayer::setViewMode(int mode) {
    if (backend_) backend_->switchViewMode(mode);
}
void PanoPlayer::setAnimationViewMode(int mode, int durationSeconds, int easeType) {
    if (backend_) backend_->animationSwitchViewMode(mode, durationSeconds, easeType);
}
void PanoPlayer::setAnimationViewMode(int mode, int easeType) { setAnimationViewMode(mode, 0, easeType); }
void PanoPlayer::setpausetime(float seconds) {
    if (backend_ && backend_->exists()) backend_->setPauseTime(seconds);
}
void PanoPlayer::setautoplay(bool on) {
    if (backend_ && backend_->exists()) backend_->setAutoplay(on);
}
void PanoPlayer::autoplayhlookat(float degreesPerFrame) {
    if (backend_ && backend_->exists()) backend_->setAutoplayHlookat(degreesPerFrame);
}
GestureData* PanoPlayer::getcurrentGestureData() {
    if (!backend_ || !backend_->exists()) return nullptr;
    return backend_->currentGestureData();
}

}  // namespace VexaPanoPlayer
