#pragma once
// The render object the player drives on the OpenGL thread. The production backend wraps
// the render compatibility layer; tests substitute one that needs no GL.
#include <cstdint>
#include <memory>
#include <string>

#include "panoplayer/entity/panorama_data.h"
#include "panoplayer/entity/plugin_types.h"
#include "panoplayer/listeners.h"

namespace VexaPanoPlayer {

// Called by the render object at the start of every frame to refresh the camera.
using RenderCameraCallback = void (*)(void* owner, GestureData* camera, bool flat);

// Everything the render set-up needs, already resolved by the player.
struct RenderSetupParams {
    int32_t deviceId = 0;
    int32_t kind = 1;
    std::string calibration;
    int32_t width = 0;
    int32_t height = 0;
    int32_t linesize[3] = {0, 0, 0};
    int32_t format = PluginPixelFormat_YUV420P;
    PanoNodeView view;  // fov already taken from the start mode's group
    int32_t rotation = 0;  // degrees clockwise that turn the picture upright (as-recorded view)
    MediaLayout layout{};  // the medium's layout (plain when it says nothing)
    int32_t eye = MEDIA_EYE_LEFT;  // MediaEye drawn from a stereo medium
    int32_t defaultFramebuffer = 0;
};

class RenderBackend {
public:
    virtual ~RenderBackend() = default;

    // Drops the current render object (if any) and makes a fresh one with the callback registered.
    virtual void recreate(void* owner, RenderCameraCallback callback) = 0;
    virtual void destroy() = 0;
    virtual bool exists() const = 0;
    virtual bool setup(const RenderSetupParams& params) = 0;
    virtual void setViewport(int width, int height) = 0;
    // Draws into framebuffer `fbo` (the surface's current one): a new picture is uploaded
    // first; a null frame draws the picture already on the GPU again.
    virtual void draw(const PluginFrame* frame, int fbo) = 0;
    // A view animation or autoplay is running: the picture moves without new input.
    virtual bool isAnimating() const = 0;

    virtual void switchViewMode(int mode) = 0;
    virtual void animationSwitchViewMode(int mode, int durationSeconds, int easeType) = 0;
    virtual void setPauseTime(float seconds) = 0;
    virtual void setAutoplay(bool on) = 0;
    virtual void setAutoplayHlookat(float degreesPerFrame) = 0;
    // Which eye of a stereo picture is drawn (MediaEye), without a new set-up.
    virtual void setEye(int eye) = 0;
    virtual GestureData* currentGestureData() = 0;

    // Reads the framebuffer `fbo` as RGBA rows bottom row first; resolves multisampling.
    virtual bool readPixels(int fbo, int width, int height, uint8_t* rgba) = 0;
};

// The backend over the render compatibility layer (needs a current GL context to draw).
std::unique_ptr<RenderBackend> createGLRenderBackend();

}  // namespace VexaPanoPlayer
