/*
 * Stands in for the GL render backend in tests: each call the player makes is recorded into a
 * BackendLog that the test holds too, so after the player has run the test can read counts, setup
 * parameters, drawn frames, framebuffers, viewport and chosen eyes. Every recording method takes
 * the log's mutex, and drawCount reads under the same lock, so the test's reads and the backend's
 * writes do not race. recreate stores the owner and camera callback that draw later invokes with
 * the log's camera, and readPixels returns a synthetic pattern without touching any surface.
 */
#pragma once
// A render backend without GL: records what the player asks of it.
#include <memory>
#include <mutex>
#include <vector>

#include "panoplayer/render_backend.h"

namespace testing_support {

using namespace VexaPanoPlayer;

// Held through a shared_ptr by the test and by the FakeBackend, so it stays readable after the
// backend is destroyed.
struct BackendLog {
    std::mutex mutex;
    int recreated = 0;
    int destroyed = 0;
    std::vector<RenderSetupParams> setups;
    std::vector<PluginFrame> draws;  // pictures uploaded and drawn
    int redraws = 0;                  // draws of the picture already uploaded
    bool animating = false;
    std::vector<int> drawFbos;
    int viewportW = 0, viewportH = 0;
    std::vector<int> eyes;  // eyes chosen at run time
    // Returned by every setup call; a test sets it false to make setup fail.
    bool setupResult = true;
    // The camera handed to the callback on each draw and returned by currentGestureData, so both
    // see one object.
    GestureData camera{};
    void* owner = nullptr;
    RenderCameraCallback callback = nullptr;

    // Locks so the count is consistent with a push_back that may be running in draw.
    size_t drawCount() {
        std::lock_guard<std::mutex> l(mutex);
        return draws.size();
    }
};

class FakeBackend : public RenderBackend {
public:
    explicit FakeBackend(std::shared_ptr<BackendLog> log) : log_(std::move(log)) {}
    void recreate(void* owner, RenderCameraCallback cb) override {
        std::lock_guard<std::mutex> l(log_->mutex);
        ++log_->recreated;
        log_->owner = owner;
        log_->callback = cb;
        exists_ = true;
    }
    void destroy() override {
        std::lock_guard<std::mutex> l(log_->mutex);
        // Counts only a backend that exists, so a second destroy, or one before any recreate, adds
        // nothing.
        if (exists_) ++log_->destroyed;
        exists_ = false;
    }
    bool exists() const override { return exists_; }
    bool setup(const RenderSetupParams& p) override {
        std::lock_guard<std::mutex> l(log_->mutex);
        log_->setups.push_back(p);
        return log_->setupResult;
    }
    void setViewport(int w, int h) override {
        std::lock_guard<std::mutex> l(log_->mutex);
        log_->viewportW = w;
        log_->viewportH = h;
    }
    void draw(const PluginFrame* frame, int fbo) override {
        // Copied under the lock and called after it is released; the mutex is not recursive, so a
        // callback that calls setEye or setup would otherwise deadlock.
        RenderCameraCallback cb;
        void* owner;
        {
            std::lock_guard<std::mutex> l(log_->mutex);
            if (frame) {
                log_->draws.push_back(*frame);
                log_->draws.back().owner.reset();  // the log must not keep pictures alive
            }
            else
                ++log_->redraws;
            log_->drawFbos.push_back(fbo);
            cb = log_->callback;
            owner = log_->owner;
        }
        // A null callback, as before any recreate, skips the call.
        if (cb) cb(owner, &log_->camera, false);
    }
    bool isAnimating() const override { return log_->animating; }
    void switchViewMode(int) override {}
    void animationSwitchViewMode(int, int, int) override {}
    void setPauseTime(float) override {}
    void setAutoplay(bool) override {}
    void setAutoplayHlookat(float) override {}
    void setEye(int eye) override {
        std::lock_guard<std::mutex> l(log_->mutex);
        log_->eyes.push_back(eye);
    }
    GestureData* currentGestureData() override { return &log_->camera; }
    // Row y of the surface (bottom first, as GL reads) is filled with the byte y.
    bool readPixels(int, int w, int h, uint8_t* rgba) override {
        // Fills h rows of w*4 bytes each; for w 2, h 3 the bytes are 8 zeros, 8 ones, 8 twos. The
        // first argument is ignored.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w * 4; ++x) rgba[size_t(y) * w * 4 + x] = uint8_t(y);
        return true;
    }

private:
    std::shared_ptr<BackendLog> log_;
    bool exists_ = false;
};

}  // namespace testing_support
