#pragma once
// What the OpenGL surface widget drives: surface life cycle and per-frame drawing.
#include <atomic>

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

    void setGestureListener(IGestureListener* listener) { gestureListener_ = listener; }
    IGestureListener* getGestureListener() const { return gestureListener_; }
    void setZoomRatio(int ratio) { zoomRatio_ = ratio; }
    int defaultFrameBufferObject() const { return fbo_; }

protected:
    std::atomic<int> fbo_{0};
    std::atomic<IGestureListener*> gestureListener_{nullptr};
    int zoomRatio_ = 1;
};

}  // namespace VexaPanoPlayer
