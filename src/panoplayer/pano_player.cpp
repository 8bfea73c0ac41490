#include "panoplayer/pano_player.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "render/core/pano_types.h"
#include "render/core/picture_format.h"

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
constexpr int kViewModeOriginal = 5;
constexpr int kViewModeLittlePlanet = 7;
constexpr int kViewModeCurve = 8;

}  // namespace

// What a plug-in reports to: one per play, so reports and pictures carry the medium they
// belong to. Never the last owner of anything: the plug-in is reached by a plain pointer,
// which stays valid because the player quiesces every plug-in before dropping it.
class PanoPlayer::Link : public PluginListener {
public:
    Link(PanoPlayer* player, Plugin* plugin, uint64_t generation)
        : player_(player), plugin_(plugin), generation_(generation) {}
    void onPluginStateChanged(PluginState state, std::string message) override {
        player_->handleState(generation_, plugin_, state, message);
    }
    void onPluginGetFrames(PluginFrame* frame, int) override { player_->handleFrame(generation_, frame); }
    bool onPluginReadyForFrame() override { return player_->readyForFrame(generation_); }
    void onPluginProgressChanged(long position, long buffered, long duration) override {
        player_->handleProgress(generation_, position, buffered, duration);
    }
    Plugin* plugin() const { return plugin_; }
    uint64_t generation() const { return generation_; }

private:
    PanoPlayer* player_;
    Plugin* plugin_;
    uint64_t generation_;
};

namespace {

double monotonicMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Milliseconds since the process started (its start time from the kernel).
double msSinceProcessStart() {
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (!f) return -1;
    char buf[1024];
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    if (!p) return -1;
    // Field 22 (start time in clock ticks); fields counted from the state after ") ".
    unsigned long long start = 0;
    int field = 2;
    for (const char* c = p + 1; *c; ++c) {
        if (*c == ' ') {
            ++field;
            if (field == 22) {
                start = std::strtoull(c + 1, nullptr, 10);
                break;
            }
        }
    }
    timespec boot{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    const double ticks = double(sysconf(_SC_CLK_TCK));
    return (double(boot.tv_sec) + boot.tv_nsec / 1e9 - double(start) / ticks) * 1000.0;
}

bool statsAtExit() {
    const char* v = std::getenv("HALVION_STATS");
    return v && *v && std::strcmp(v, "0") != 0;
}

}  // namespace

PanoPlayer::PanoPlayer(PanoPlayerPlatform) : PanoPlayer(createGLRenderBackend()) {}

PanoPlayer::PanoPlayer(std::unique_ptr<RenderBackend> backend) : backend_(std::move(backend)) {}

PanoPlayer::~PanoPlayer() {
    if (statsAtExit()) printStatistics();
    std::shared_ptr<const void> owner;
    {
        std::lock_guard<std::recursive_mutex> reports(reportMutex_);
        std::lock_guard<std::mutex> lock(d_.mutex);
        ++d_.generation;
        currentLink_ = nullptr;
        d_.accepting = false;
        owner = clearFrameLocked();
        endFrameWaitsLocked();
    }
    owner.reset();
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        plugin_.reset();
    }
    // Every plug-in is quiesced (listener cleared, its threads stopped) here on the owner's
    // thread, so no plug-in thread ever drops the last reference or reports into a player
    // that is going.
    for (auto& entry : pluginCache_) {
        const std::shared_ptr<Plugin>& p = entry.second;
        p->setPluginListener(nullptr);
        if (entry.first == kVideoPluginName) {
            p->pause();
            p->stop();
        }
        p->close();
    }
    pluginCache_.clear();
    links_.clear();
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
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        if (metaDatas_.empty()) return;
        needsSetup_ = true;
        const uint64_t serial = ++d_.setupSerial;
        PanoramaData data = data_;
        std::vector<PluginMetaData> metas = metaDatas_;
        tasks_.push_back({false, [data, metas, serial](PanoPlayer* p) { p->runSetupTask(data, metas, serial); }, true});
    }
    requestRepaint();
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
    std::shared_ptr<const void> oldOwner;
    uint64_t generation = 0;
    {
        // From here on nothing of the outgoing medium is reported or drawn: a report already
        // being passed on finishes first.
        std::lock_guard<std::recursive_mutex> reports(reportMutex_);
        std::lock_guard<std::mutex> lock(d_.mutex);
        generation = ++d_.generation;
        currentLink_ = nullptr;
        data_ = data;
        oldOwner = clearFrameLocked();
        needsSetup_ = true;
        metaDatas_.clear();
        dropTasksLocked();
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
    oldOwner.reset();
    if (IPanoPlayerListener* l = playerListener_) l->onPanoPlayerLoading();
    // Dropped screenshots are answered on the next draw pass.
    requestRepaint();

    std::shared_ptr<Plugin> old;
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        old = std::move(plugin_);
    }
    stopOutgoing(old);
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
    links_.push_back(std::make_unique<Link>(this, plugin.get(), generation));
    Link* link = links_.back().get();
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        plugin_ = plugin;
    }
    plugin->setOptions(options);
    plugin->setPluginListener(link);
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        // A play from another thread may have overtaken this one.
        if (d_.generation != generation) return;
        currentLink_ = link;
        d_.accepting = true;
    }
    plugin->setPanoData(data);
}

void PanoPlayer::stopOutgoing(const std::shared_ptr<Plugin>& old) {
    if (!old) return;
    if (old->getDescription() == kVideoPluginName) {
        old->pause();
        old->stop();
        old->close();
    } else {
        // Abandons the outgoing medium's loading without waiting for it.
        old->stop();
    }
}

void PanoPlayer::leave() {
    std::shared_ptr<const void> oldOwner;
    {
        std::lock_guard<std::recursive_mutex> reports(reportMutex_);
        std::lock_guard<std::mutex> lock(d_.mutex);
        ++d_.generation;
        currentLink_ = nullptr;
        oldOwner = clearFrameLocked();
        dropTasksLocked();
        d_.accepting = false;
        endFrameWaitsLocked();
    }
    oldOwner.reset();
    requestRepaint();
    std::shared_ptr<Plugin> old;
    {
        std::lock_guard<std::mutex> lock(pluginMutex_);
        old = std::move(plugin_);
    }
    stopOutgoing(old);
}

void PanoPlayer::close() {
    std::shared_ptr<const void> owner;
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        d_.accepting = false;
        owner = clearFrameLocked();
        endFrameWaitsLocked();
    }
    requestRepaint();
}

std::shared_ptr<const void> PanoPlayer::clearFrameLocked() {
    hasFrame_ = false;
    d_.frameReady = false;
    frameDrawn_ = true;
    std::shared_ptr<const void> owner = std::move(frame_.owner);
    frame_ = PluginFrame();
    return owner;
}

void PanoPlayer::endFrameWaitsLocked() {
    ++d_.flushSerial;
    d_.frameConsumed.notify_all();
}

void PanoPlayer::dropTasksLocked() {
    std::vector<Task> kept;
    for (Task& t : tasks_) {
        if (t.screenShot) kept.push_back({true, [](PanoPlayer* p) { p->answerEmptyScreenShot(); }});
    }
    tasks_.swap(kept);
}

std::shared_ptr<Plugin> PanoPlayer::getPlugin() const {
    std::lock_guard<std::mutex> lock(pluginMutex_);
    return plugin_;
}

void PanoPlayer::report(PanoPluginStatus status, const std::string& message) {
    if (IPanoPlayerPluginListener* l = pluginListener_) l->onPanoPlayerPluginStatusChanged(status, message);
}

bool PanoPlayer::isCurrentLocked(uint64_t generation) const {
    return generation == 0 || generation == d_.generation;
}

void PanoPlayer::onPluginStateChanged(PluginState state, std::string message) {
    handleState(0, nullptr, state, message);
}

void PanoPlayer::onPluginProgressChanged(long position, long buffered, long duration) {
    handleProgress(0, position, buffered, duration);
}

void PanoPlayer::onPluginGetFrames(PluginFrame* frame, int) { handleFrame(0, frame); }

bool PanoPlayer::onPluginReadyForFrame() { return readyForFrame(0); }

bool PanoPlayer::readyForFrame(uint64_t generation) {
    std::lock_guard<std::mutex> lock(d_.mutex);
    if (!isCurrentLocked(generation) || !d_.accepting || !hasFrame_ || frameDrawn_) return true;
    // Only a surface that is shown and has been taking pictures lately is waited for; a
    // stalled draw holds the producer no longer than a hand-off would.
    if (!surfaceVisible() || lastTakenMs_ < 0) return true;
    const double now = monotonicMs();
    return now - lastTakenMs_ > handOffTimeoutMs_ || now - frameArrivalMs_ > handOffTimeoutMs_;
}

void PanoPlayer::handleState(uint64_t generation, Plugin* source, PluginState state, const std::string& message) {
    std::lock_guard<std::recursive_mutex> reports(reportMutex_);
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        if (!isCurrentLocked(generation)) return;
        if (!source && currentLink_) source = currentLink_->plugin();
    }
    switch (state) {
    case PluginState_PREPARED: {
        // The metadata of the plug-in that reported, read while no play can intervene.
        std::vector<PluginMetaData> metas;
        if (source) metas = source->getPluginMetaDatas();
        {
            std::lock_guard<std::mutex> lock(d_.mutex);
            metaDatas_ = metas;
            needsSetup_ = true;
            const uint64_t serial = ++d_.setupSerial;
            // A medium whose camera the caller did not know (a movie or stream read by its
            // plug-in) is drawn with the camera its own tags name.
            if (!metas.empty() && data_.image.calibration.empty() && data_.image.modelCode == 0 &&
                !metas.front().calibration.empty()) {
                data_.image.calibration = metas.front().calibration;
                data_.image.modelCode = metas.front().modelCode;
            }
            // A movie that is no panorama is not wrapped onto the sphere.
            if (!metas.empty() && metas.front().flat && data_.image.calibration.empty() && data_.image.modelCode == 0)
                data_.view.viewMode = kViewModeOriginal;
            PanoramaData data = data_;
            dropTasksLocked();
            tasks_.push_back({false, [data, metas, serial](PanoPlayer* p) { p->runSetupTask(data, metas, serial); }, true});
        }
        requestRepaint();
        report(PanoPluginStatus_PREPARED, "start playing");
        break;
    }
    case PluginState_PLAYING: report(PanoPluginStatus_PLAYING, "start playing"); break;
    case PluginState_PAUSED: report(PanoPluginStatus_PAUSE, "player pause"); break;
    case PluginState_STOPPED: {
        // A stopped producer may free its pictures: stop drawing the last one.
        std::shared_ptr<const void> owner;
        {
            std::lock_guard<std::mutex> lock(d_.mutex);
            owner = clearFrameLocked();
            endFrameWaitsLocked();
        }
        owner.reset();
        requestRepaint();
        report(PanoPluginStatus_STOP, "player stop");
        break;
    }
    case PluginState_FINISHED: report(PanoPluginStatus_FINISH, "player finish"); break;
    // The plug-in's message says the cause when it knows one.
    case PluginState_ERROR: report(PanoPluginStatus_ERROR, message.empty() ? "player error" : message); break;
    case PluginState_CODEC_CHANGED: report(PanoPluginStatus_HW_TO_AVCODEC, message); break;
    case PluginState_SEEK_COMPLETE:
    default: break;
    }
}

void PanoPlayer::handleProgress(uint64_t generation, long position, long buffered, long duration) {
    std::lock_guard<std::recursive_mutex> reports(reportMutex_);
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        if (!isCurrentLocked(generation)) return;
    }
    if (IPanoPlayerPluginListener* l = pluginListener_) l->onPanoPlayerPluginProgressChanged(position, buffered, duration);
}

void PanoPlayer::handleFrame(uint64_t generation, PluginFrame* frame) {
    std::shared_ptr<const void> released;
    bool repaint = false;
    {
        std::unique_lock<std::mutex> lock(d_.mutex);
        if (!isCurrentLocked(generation)) return;
        if (!frame) {
            // Clears the picture (before a seek) and releases a producer blocked on the old one.
            released = clearFrameLocked();
            endFrameWaitsLocked();
            repaint = true;
        } else if (d_.accepting) {
            if (d_.blockFrame && d_.frameReady && surfaceVisible()) {
                // Bounded: a hidden window, a stalled GUI thread or a pause must never hold
                // the producer for long; the undrawn picture is then replaced.
                const uint64_t serial = d_.flushSerial;
                ++d_.producersWaiting;
                d_.frameConsumed.wait_for(lock, std::chrono::milliseconds(handOffTimeoutMs_), [&] {
                    return !d_.frameReady || !d_.blockFrame || !d_.accepting || d_.flushSerial != serial ||
                           !surfaceVisible();
                });
                --d_.producersWaiting;
                if (!d_.accepting || d_.flushSerial != serial || !isCurrentLocked(generation)) return;
            }
            // A copy, with its owner: producers refill their frame record before handing it
            // over again, and the draw must never see half of an old and half of a new picture.
            released = std::move(frame_.owner);
            if (hasFrame_ && !frameDrawn_) {
                std::lock_guard<std::mutex> s(statsMutex_);
                ++stats_.unpainted;
            }
            frame_ = *frame;
            frameArrivalMs_ = monotonicMs();
            hasFrame_ = true;
            frameDrawn_ = false;
            ++frameSerial_;
            if (d_.blockFrame) d_.frameReady = true;
            {
                std::lock_guard<std::mutex> s(statsMutex_);
                ++stats_.received;
            }
            repaint = true;
        }
    }
    // The previous picture's owner goes outside the lock: releasing it may take the
    // producer's own locks.
    released.reset();
    if (repaint) requestRepaint();
}

bool PanoPlayer::wantsContinuousRedraw() { return backend_ && backend_->exists() && backend_->isAnimating(); }

int PanoPlayer::producersWaiting() {
    std::lock_guard<std::mutex> lock(d_.mutex);
    return d_.producersWaiting;
}

void PanoPlayer::onDrawFrame() {
    handlePanoPlayerRenderBefore();
    std::vector<Task> tasks;
    {
        // A queued render set-up runs before the draw, so a new medium's first picture is
        // drawn in the same pass rather than one repaint later.
        std::vector<Task> setups;
        {
            std::lock_guard<std::mutex> lock(d_.mutex);
            for (auto it = tasks_.begin(); it != tasks_.end();) {
                if (it->setup) {
                    setups.push_back(std::move(*it));
                    it = tasks_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (Task& task : setups) task.run(this);
    }
    {
        std::unique_lock<std::mutex> lock(d_.mutex);
        if (backend_ && backend_->exists() && hasFrame_ && !needsSetup_) {
            const bool fresh = frameSerial_ != drawnSerial_;
            PluginFrame picture;
            if (fresh) {
                picture = frame_;
                drawnSerial_ = frameSerial_;
                drawnArrivalMs_ = frameArrivalMs_;
                frameDrawn_ = true;
                lastTakenMs_ = monotonicMs();
                if (d_.blockFrame && d_.frameReady) {
                    // Taken: the producer may hand over the next picture while this one uploads.
                    d_.frameReady = false;
                    d_.frameConsumed.notify_all();
                }
            }
            backend_->setViewport(surfaceWidth_, surfaceHeight_);
            if (fresh && !picture.owner) {
                // Nothing keeps an ownerless picture alive past the next hand-over: upload it
                // while the producer is held off.
                backend_->draw(&picture, fbo_);
                lock.unlock();
            } else {
                // The owner keeps the planes valid; the producer is not held up by the upload.
                lock.unlock();
                backend_->draw(fresh ? &picture : nullptr, fbo_);
            }
            handlePanoPlayerRenderOneFrame();
            if (fresh) {
                const double now = monotonicMs();
                std::lock_guard<std::mutex> s(statsMutex_);
                ++stats_.painted;
                if (lastPaintMs_ >= 0) paintIntervalsMs_.push_back(now - lastPaintMs_);
                lastPaintMs_ = now;
                if (stats_.firstPictureMs < 0) {
                    stats_.firstPictureMs = msSinceProcessStart();
                    if (statsAtExit())
                        std::printf("halvion-stats: first picture %.0f ms after launch\n", stats_.firstPictureMs);
                    std::fflush(stdout);
                }
            }
            picture = PluginFrame();  // its owner goes outside the lock
            lock.lock();
        }
        tasks.swap(tasks_);
    }
    // Tasks run outside the lock: they call listeners that may call back into the player.
    for (Task& task : tasks) task.run(this);
    handlePanoPlayerRenderAfter();
}

void PanoPlayer::onFrameSwapped() {
    if (drawnArrivalMs_ < 0) return;  // nothing new on screen
    const double sample = monotonicMs() - drawnArrivalMs_;
    drawnArrivalMs_ = -1;
    // The median of the recent pictures: a slow first draw (shader set-up, a new texture
    // size) or one late repaint does not move it.
    constexpr size_t kWindow = 15;
    if (presentationMs_.size() < kWindow) presentationMs_.push_back(sample);
    else presentationMs_[presentationNext_++ % kWindow] = sample;
    if (presentationMs_.size() < 5) return;
    std::vector<double> sorted = presentationMs_;
    std::nth_element(sorted.begin(), sorted.begin() + long(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    presentationMedianMs_ = median;
    std::shared_ptr<Plugin> plugin = getPlugin();
    if (!plugin) return;
    // A plug-in hears it once, and again when it moves by 2 ms or more.
    if (presentationTold_.lock() == plugin && std::fabs(median - presentationSentMs_) < 2.0) return;
    presentationTold_ = plugin;
    presentationSentMs_ = median;
    plugin->setPresentationLatency(median / 1000.0);
}

PlaybackStats PanoPlayer::statistics() {
    std::lock_guard<std::mutex> s(statsMutex_);
    PlaybackStats out = stats_;
    std::vector<double> v = paintIntervalsMs_;
    if (!v.empty()) {
        std::sort(v.begin(), v.end());
        auto pct = [&](double q) { return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))]; };
        out.p50Ms = pct(0.50);
        out.p99Ms = pct(0.99);
    }
    out.cpuSeconds = processCpuSeconds();
    out.presentationMs = presentationMedianMs_;
    return out;
}

std::string PanoPlayer::statisticsLine() {
    const PlaybackStats st = statistics();
    char line[256];
    std::snprintf(line, sizeof line,
                  "halvion-stats: received=%llu painted=%llu unpainted=%llu interval_p50_ms=%.1f "
                  "interval_p99_ms=%.1f cpu_s=%.3f first_picture_ms=%.0f presentation_ms=%.1f",
                  (unsigned long long)st.received, (unsigned long long)st.painted, (unsigned long long)st.unpainted,
                  st.p50Ms, st.p99Ms, st.cpuSeconds, st.firstPictureMs, st.presentationMs);
    return line;
}

void PanoPlayer::printStatistics() {
    std::printf("%s\n", statisticsLine().c_str());
    std::fflush(stdout);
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
        p.format = pictureFormat_forPlayer(m.pixelFormat);
        p.rotation = m.rotation;
        p.layout = m.layout;
    }
    p.eye = eye_;
    p.view = data.view;
    // A fisheye camera is drawn from its calibration; the layout speaks of equirectangular pictures.
    if (p.deviceId == 0 && p.kind != PanoImageType_CUBE && p.calibration.empty())
        p.view = initialView(data.view, p.layout);
    switch (p.view.viewMode) {
    case kViewModeFisheye: p.view.fov = p.view.fisheyeFov; break;
    case kViewModeLittlePlanet: p.view.fov = p.view.planetFov; break;
    case kViewModeCurve: p.view.fov = p.view.curvedFov; break;
    default: p.view.fov = p.view.perspectiveFov; break;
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
    // The new render object has empty textures: the current picture is uploaded again.
    drawnSerial_ = 0;
    if (IPanoPlayerListener* l = playerListener_) l->onPanoPlayerLoaded();
}

void PanoPlayer::getScreenShot(ScreenShotListener* listener) {
    screenShotListener_ = listener;
    {
        std::lock_guard<std::mutex> lock(d_.mutex);
        tasks_.push_back({true, [](PanoPlayer* p) { p->runScreenShotTask(); }});
    }
    requestRepaint();
}

void PanoPlayer::answerEmptyScreenShot() {
    screenShotBuffer_.clear();
    screenShot_ = ScreenShot();
    if (ScreenShotListener* l = screenShotListener_) l->onScreenShotFinished(&screenShot_);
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
        answerEmptyScreenShot();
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
    requestRepaint();
}
void PanoPlayer::setAnimationViewMode(int mode, int durationSeconds, int easeType) {
    if (backend_) backend_->animationSwitchViewMode(mode, durationSeconds, easeType);
    requestRepaint();
}
void PanoPlayer::setAnimationViewMode(int mode, int easeType) { setAnimationViewMode(mode, 0, easeType); }
void PanoPlayer::setpausetime(float seconds) {
    if (backend_ && backend_->exists()) backend_->setPauseTime(seconds);
}
void PanoPlayer::setautoplay(bool on) {
    if (backend_ && backend_->exists()) backend_->setAutoplay(on);
    requestRepaint();
}
void PanoPlayer::autoplayhlookat(float degreesPerFrame) {
    if (backend_ && backend_->exists()) backend_->setAutoplayHlookat(degreesPerFrame);
}
void PanoPlayer::setEye(int eye) {
    if (eye < MEDIA_EYE_LEFT || eye > MEDIA_EYE_ANAGLYPH) return;
    eye_ = eye;
    if (backend_ && backend_->exists()) backend_->setEye(eye);
    requestRepaint();
}

PanoNodeView PanoPlayer::initialView(const PanoNodeView& start, const MediaLayout& layout) {
    PanoViewSettings s;
    panoViewSettings_setDefaults(&s);
    s.hlookat = start.hlookat;
    s.vlookat = start.vlookat;
    s.perspectiveFov = start.perspectiveFov;
    s.perspectiveFovMin = start.perspectiveFovMin;
    s.perspectiveFovMax = start.perspectiveFovMax;
    s.curvedFov = start.curvedFov;
    s.curvedFovMin = start.curvedFovMin;
    s.curvedFovMax = start.curvedFovMax;
    s.planetFov = start.planetFov;
    s.planetFovMin = start.planetFovMin;
    s.planetFovMax = start.planetFovMax;
    s.fisheyeFov = start.fisheyeFov;
    s.fisheyeFovMin = start.fisheyeFovMin;
    s.fisheyeFovMax = start.fisheyeFovMax;
    s.viewMode = start.viewMode;
    panoViewSettings_applyLayout(&s, &layout);
    PanoNodeView v = start;
    v.hlookat = s.hlookat;
    v.vlookat = s.vlookat;
    v.perspectiveFov = s.perspectiveFov;
    v.curvedFov = s.curvedFov;
    v.planetFov = s.planetFov;
    v.fisheyeFov = s.fisheyeFov;
    return v;
}

GestureData* PanoPlayer::getcurrentGestureData() {
    if (!backend_ || !backend_->exists()) return nullptr;
    return backend_->currentGestureData();
}

}  // namespace VexaPanoPlayer
