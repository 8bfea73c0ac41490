#pragma once
// What the OpenGL surface widget drives: surface life cycle and per-frame drawing.
#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

#include "panoplayer/listeners.h"

namespace VexaPanoPlayer {

class GLSurfaceRender {
public:
    virtual ~GLSurfaceRender() = default;

    // The surface's framebuffer; it changes when the widget is resized.
    virtual void setDefaultFrameBufferObject(int fbo) { fbo_ = fbo; }
    virtual void onSurfaceCreated() = 0;
    virtual void onSurfaceChanged(int width, int height) { (void)width; (void)height; }
    virtual void onDrawFrame() = 0;
    // The context is about to go (its GL objects must be released now, with it current).
    virtual void onSurfaceDestroyed() {}
    // What the last draw produced is on screen now (after the window's buffer swap).
    virtual void onFrameSwapped() {}
    // True while the picture changes by itself (a view animation, autoplay): the surface
    // then keeps repainting; otherwise it paints only when asked.
    virtual bool wantsContinuousRedraw() { return false; }
    // Prints the render's picture statistics, if it keeps any.
    virtual void printStatistics() {}

    // The surface installs how a repaint is requested; any thread may then ask for one
    // (a new picture, a queued set-up). Requests before a surface exists are dropped.
    void setRepaintRequest(std::function<void()> request) {
        std::lock_guard<std::mutex> lock(repaintMutex_);
        repaintRequest_ = std::move(request);
    }
    void requestRepaint() {
        std::lock_guard<std::mutex> lock(repaintMutex_);
        if (repaintRequest_) repaintRequest_();
    }
    // Whether the surface is shown at all; a hidden or minimised surface paints nothing.
    void setSurfaceVisible(bool visible) { surfaceVisible_ = visible; }
    bool surfaceVisible() const { return surfaceVisible_; }

    void setGestureListener(IGestureListener* listener) { gestureListener_ = listener; }
    IGestureListener* getGestureListener() const { return gestureListener_; }
    void setZoomRatio(int ratio) { zoomRatio_ = ratio; }
    int defaultFrameBufferObject() const { return fbo_; }

protected:
    std::atomic<int> fbo_{0};
    std::atomic<IGestureListener*> gestureListener_{nullptr};
    int zoomRatio_ = 1;

private:
    std::mutex repaintMutex_;
    std::function<void()> repaintRequest_;
    // Surfaces that never say otherwise count as shown (tests drive players without one).
    std::atomic<bool> surfaceVisible_{true};
};

}  // namespace VexaPanoPlayer
