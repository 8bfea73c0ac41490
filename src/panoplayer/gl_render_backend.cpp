// The production render backend: the render compatibility layer on the widget's context.
#include <GL/glew.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "panoplayer/render_backend.h"
#include "render/compat/pano_render_compat.h"

namespace VexaPanoPlayer {

// Reports whether a Qt OpenGL context is current on this thread; destroy uses it to decide whether
// the render object may be deleted.
bool hasCurrentGLContext();

// The render core's camera struct is handed out as GestureData by reinterpret_cast in
// currentGestureData and forward. These checks stop the build if the sizes or the offsets of fov
// and interacting ever differ.
static_assert(sizeof(VexaPanoPlayer::GestureData) == sizeof(PanoViewEuler), "camera layouts differ");
static_assert(offsetof(VexaPanoPlayer::GestureData, fov) == offsetof(PanoViewEuler, fov), "camera layouts differ");
static_assert(offsetof(VexaPanoPlayer::GestureData, interacting) == offsetof(PanoViewEuler, interacting),
              "camera layouts differ");

namespace {

// Owns at most one render compatibility handle. recreate replaces it and registers forward, so the
// render core's per-frame camera requests reach the owner's callback.
class GLRenderBackend : public RenderBackend {
public:
    ~GLRenderBackend() override { destroy(); }

    // The old handle goes first, through destroy, so it is deleted only while a context is
    // current. owner_ and callback_ are stored before the callback is registered, so forward never
    // sees them unset.
    void recreate(void* owner, RenderCameraCallback callback) override {
        destroy();
        handle_ = panoRenderWithCompatibility_new();
        owner_ = owner;
        callback_ = callback;
        panoRenderWithCompatibility_setRenderCallBack(handle_, this, &GLRenderBackend::forward);
    }

    void destroy() override {
        // Does nothing before the first recreate or when called twice, as from the destructor
        // after onSurfaceDestroyed.
        if (!handle_) return;
        // Deleting GL objects needs the context that made them; without it they go with the context.
        if (hasCurrentGLContext())
            panoRenderWithCompatibility_delete(handle_);
        else
            std::printf("PanoPlayer: render object released without a current context\n");
        // Cleared even when deletion was skipped, so exists() turns false and setup and draw
        // return early.
        handle_ = nullptr;
    }

    bool exists() const override { return handle_ != nullptr; }

    // Returns false when there is no handle. Both structs are zeroed, so any field not set here
    // reaches the render core as 0. strncpy stops one byte short, so the zeroed last byte keeps
    // calibration terminated.
    bool setup(const RenderSetupParams& p) override {
        if (!handle_) return false;
        PanoSourceDesc source;
        std::memset(&source, 0, sizeof(source));
        source.deviceId = p.deviceId;
        source.kind = p.kind;
        std::strncpy(source.calibration, p.calibration.c_str(), sizeof(source.calibration) - 1);
        InputPictureDesc& in = source.inputs[0];
        in.width = p.width;
        in.height = p.height;
        in.stride = p.linesize[0];
        in.stride1 = p.linesize[1];
        in.stride2 = p.linesize[2];
        in.format = p.format;
        // Only the first input is described, and its rectangle spans the whole picture in
        // normalised units, from (0,0) to (1,1).
        source.rects[0][0] = 0;
        source.rects[0][1] = 0;
        source.rects[0][2] = 1;
        source.rects[0][3] = 1;
        source.flag = 1;
        source.rotation = p.rotation;
        source.layout = p.layout;
        source.eye = p.eye;

        PanoViewSettings s;
        std::memset(&s, 0, sizeof(s));
        const PanoNodeView& v = p.view;
        s.defaultFramebuffer = p.defaultFramebuffer;
        s.hlookat = v.hlookat;
        s.hlookatMin = v.hlookatMin;
        s.hlookatMax = v.hlookatMax;
        s.vlookat = v.vlookat;
        s.vlookatMin = v.vlookatMin;
        s.vlookatMax = v.vlookatMax;
        s.vrFovMax = v.vrFovMax;
        s.vrEyeOffset = v.vrEyeOffset;
        s.fov = v.fov;
        s.perspectiveFov = v.perspectiveFov;
        s.perspectiveFovMin = v.perspectiveFovMin;
        s.perspectiveFovMax = v.perspectiveFovMax;
        s.curvedFov = v.curvedFov;
        s.curvedFovMin = v.curvedFovMin;
        s.curvedFovMax = v.curvedFovMax;
        s.planetFov = v.planetFov;
        s.planetFovMax = v.planetFovMax;
        s.planetFovMin = v.planetFovMin;
        s.fisheyeFov = v.fisheyeFov;
        s.fisheyeFovMax = v.fisheyeFovMax;
        s.fisheyeFovMin = v.fisheyeFovMin;
        s.reserved = 0;
        s.viewMode = v.viewMode;
        return panoRenderWithCompatibility_setup(handle_, &source, &s);
    }

    void setViewport(int width, int height) override { panoRenderWithCompatibility_setViewport(handle_, width, height); }

    // The target framebuffer is bound before drawing. A null frame redraws with the textures
    // already uploaded; the player passes null when no new picture has arrived since the last
    // draw.
    void draw(const PluginFrame* frame, int fbo) override {
        if (!handle_) return;
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(fbo));
        if (!frame) {
            panoRenderWithCompatibility_draw(handle_, nullptr);
            return;
        }
        FramePlanes planes;
        std::memset(&planes, 0, sizeof(planes));
        // Three planes are passed on; the fourth entry of PluginFrame's data and linesize is not
        // used.
        for (int i = 0; i < 3; ++i) {
            planes.planes[i] = frame->data[i];
            planes.linesizes[i] = frame->linesize[i];
        }
        planes.width = frame->width;
        planes.height = frame->height;
        planes.format = frame->format;
        planes.fullRange = frame->fullRange;
        planes.colorSpace = frame->colorSpace;
        panoRenderWithCompatibility_draw(handle_, &planes);
    }

    // With no render object this returns false, which lets the surface stop repainting
    // continuously.
    bool isAnimating() const override {
        const PanoRender* r = panoRenderWithCompatibility_render(handle_);
        if (!r) return false;
        return r->autoplay || r->switching || r->scaling || r->correcting || r->panX || r->panY;
    }

    void switchViewMode(int mode) override { panoRenderWithCompatibility_switchViewMode(handle_, mode); }
    void animationSwitchViewMode(int mode, int durationSeconds, int easeType) override {
        panoRenderWithCompatibility_animationswitchViewMode(handle_, mode, durationSeconds, easeType);
    }
    void setPauseTime(float seconds) override { panoRenderWithCompatibility_setpausetime(handle_, seconds); }
    void setAutoplay(bool on) override { panoRenderWithCompatibility_autoplay(handle_, on); }
    void setAutoplayHlookat(float degreesPerFrame) override {
        panoRenderWithCompatibility_autoplayhlookat(handle_, degreesPerFrame);
    }
    void setEye(int eye) override { panoRenderWithCompatibility_setEye(handle_, eye); }
    GestureData* currentGestureData() override {
        return reinterpret_cast<GestureData*>(panoRenderWithCompatibility_getcurrentPanoramaData(handle_));
    }

    // Returns false for a non-positive size or a null buffer without touching GL. The rows arrive
    // bottom row first, which is why the player flips them.
    bool readPixels(int fbo, int width, int height, uint8_t* rgba) override {
        if (width <= 0 || height <= 0 || !rgba) return false;
        GLint previous = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(fbo));
        GLint samples = 0;
        glGetIntegerv(GL_SAMPLES, &samples);
        GLuint resolveFbo = 0, resolveColor = 0;
        // GL_SAMPLES is queried while the caller's framebuffer is bound, so it describes that
        // buffer.
        if (samples > 0) {
            // A multisampled buffer cannot be read directly: resolve it into a plain one.
            glGenFramebuffers(1, &resolveFbo);
            glGenRenderbuffers(1, &resolveColor);
            glBindRenderbuffer(GL_RENDERBUFFER, resolveColor);
            glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, resolveFbo);
            glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, resolveColor);
            glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(fbo));
            glBlitFramebuffer(0, 0, width, height, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            // The read below then comes from the resolved single-sample copy.
            glBindFramebuffer(GL_FRAMEBUFFER, resolveFbo);
        }
        // Packs rows tightly at width × 4 bytes, matching the caller's buffer of width × height ×
        // 4 bytes.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        // Clears any pending errors, so the check after glReadPixels reflects only the read.
        while (glGetError() != GL_NO_ERROR) {
        }
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        const GLenum err = glGetError();
        // The temporary resolve objects are deleted whether or not the read succeeded, and the
        // original binding is then restored.
        if (resolveFbo) {
            glDeleteFramebuffers(1, &resolveFbo);
            glDeleteRenderbuffers(1, &resolveColor);
        }
        glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
        if (err != GL_NO_ERROR) std::printf("PanoPlayer: reading the surface failed (GL error 0x%x)\n", err);
        return err == GL_NO_ERROR;
    }

private:
    // Static trampoline registered with the render core; owner here is this backend, not the
    // player. The render core's camera pointer is passed on as GestureData, relying on the
    // static_asserts above.
    static void forward(void* owner, PanoViewEuler* euler, bool flat) {
        auto* self = static_cast<GLRenderBackend*>(owner);
        if (self && self->callback_) self->callback_(self->owner_, reinterpret_cast<GestureData*>(euler), flat);
    }

    // Null whenever no render object exists; exists() reads it.
    PanoRenderWithCompatibility* handle_ = nullptr;
    void* owner_ = nullptr;
    RenderCameraCallback callback_ = nullptr;
};

}  // namespace

// The default backend, built by PanoPlayer's platform constructor.
std::unique_ptr<RenderBackend> createGLRenderBackend() { return std::make_unique<GLRenderBackend>(); }

}  // namespace VexaPanoPlayer
