/*
 * Wraps a render core and a picture converter behind one C handle. Set-up builds a fresh converter
 * from the source description, takes its output texture names and hands them, with the device
 * description, to the render core. Each draw first uploads and converts the frame through the
 * converter, then either binds the converter's plane textures into the model's program or binds
 * the converted texture to unit 0, and lets the render core draw. Draw does nothing until set-up
 * has made a converter; the callback, viewport and conversion-pass choice are kept on the handle
 * so a repeated set-up can reapply them.
 */
#include "render/compat/pano_render_compat.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "render/compat/render_compatibility.h"
#include "render/model/model_gl.h"
#include "render/model/model_records.h"

// Allocated zeroed by calloc, so every field starts at 0, null or false until set.
struct PanoRenderWithCompatibility {
    PanoRender* render;
    RenderCompatibility* compat;
    GLuint outputTexture;  // bound to unit 0 before each draw
    // Kept so a repeated set-up, which creates a new render core, and each draw can reapply the
    // size; 0 until the host sets it.
    int viewportWidth, viewportHeight;
    // Owner and callback are stored as well as forwarded, because set-up may replace the render
    // core and must install them on the new one.
    void* callbackOwner;
    PanoRenderCallback callback;
    bool conversionPass;  // forced by the host: never sample the planes directly
};

namespace {

// Inputs and merge flag by device; false for a device the conversion cannot feed.
bool inputsFor(int deviceId, int kind, int* count, int* merge) {
    *count = 0;
    *merge = 0;
    // For example device 0 with kind 0 (cube) gives six merged inputs and one output, device 4001
    // gives four merged inputs, and device 1 gives one unmerged input.
    switch (deviceId) {
        case 1:
        case 11:
        case 2002: *count = 1; return true;
        case 4001:
            *count = 4;
            *merge = 1;
            return true;
        case 0:
            if (kind == 1 || kind == 2) {
                *count = 1;
                return true;
            }
            if (kind == 0) {
                *count = 6;
                *merge = 1;
                return true;
            }
            return false;
        default: return false;
    }
}

}  // namespace

extern "C" {

PanoRenderWithCompatibility* panoRenderWithCompatibility_new(void) {
    auto* h = static_cast<PanoRenderWithCompatibility*>(std::calloc(1, sizeof(PanoRenderWithCompatibility)));
    if (!h) return nullptr;
    h->render = panoRender_create(2);
    if (!h->render) {
        std::free(h);
        return nullptr;
    }
    return h;
}

void panoRenderWithCompatibility_setRenderCallBack(PanoRenderWithCompatibility* h, void* owner,
                                                   PanoRenderCallback callback) {
    if (!h) return;
    h->callbackOwner = owner;
    h->callback = callback;
    panoRender_setRenderCallBack(h->render, owner, callback);
}

bool panoRenderWithCompatibility_setup(PanoRenderWithCompatibility* h, const PanoSourceDesc* source,
                                       const PanoViewSettings* settings) {
    if (!h || !source || !settings) return false;
    // Either a converter or a model already present means set-up ran before, so both the converter
    // and the render core are replaced.
    if (h->compat || (h->render && h->render->model)) {
        // Set up again: start from a fresh conversion and render core.
        renderCompatibility_delete(h->compat);
        h->compat = nullptr;
        h->outputTexture = 0;
        panoRender_delete(h->render);
        h->render = panoRender_create(2);
        if (!h->render) return false;
        // The new render core has no callback yet, so the stored one is installed again.
        panoRender_setRenderCallBack(h->render, h->callbackOwner, h->callback);
    }
    h->compat = renderCompatibility_new(2);
    if (!h->compat) return false;

    RcConfiguration cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.defaultFramebuffer = settings->defaultFramebuffer;
    std::memcpy(cfg.inputs, source->inputs, sizeof cfg.inputs);
    std::memcpy(cfg.rects, source->rects, sizeof cfg.rects);
    std::memcpy(cfg.externalTextures, source->externalTextures, sizeof cfg.externalTextures);
    if (!inputsFor(source->deviceId, source->kind, &cfg.inputCount, &cfg.merge)) {
        std::printf("panoRenderWithCompatibility_setup: unsupported device %d (kind %d)\n",
                    source->deviceId, source->kind);
        return false;
    }
    // Each output is as large as its input, so the conversion neither scales nor crops the
    // picture.
    for (int j = 0; j < cfg.inputCount; ++j) {
        cfg.outputWidths[j] = cfg.inputs[j].width;
        cfg.outputHeights[j] = cfg.inputs[j].height;
        // A missing rect means the whole output.
        if (cfg.rects[j][2] <= 0.0f || cfg.rects[j][3] <= 0.0f) {
            cfg.rects[j][0] = cfg.rects[j][1] = 0.0f;
            cfg.rects[j][2] = cfg.rects[j][3] = 1.0f;
        }
    }

    // A single sphere picture is sampled by the model at window resolution; other layouts
    // go through the conversion pass into one RGBA texture.
    cfg.direct = !h->conversionPass && cfg.inputCount == 1 && !cfg.merge &&
                 renderCompatibility_canSampleDirectly(cfg.inputs[0].format, source->kind);

    PanoRenderDesc desc;
    std::memset(&desc, 0, sizeof desc);
    desc.deviceId = source->deviceId;
    desc.kind = source->kind;
    // Bounded copy: the string comes from the medium.
    std::snprintf(desc.calibration, sizeof desc.calibration, "%.*s",
                  static_cast<int>(sizeof desc.calibration - 1), source->calibration);
    // The render core is told the size of the first input only, also for merged sources.
    desc.frameWidth = source->inputs[0].width;
    desc.frameHeight = source->inputs[0].height;
    desc.carried = source->carried;
    desc.rotation = source->rotation;
    desc.layout = source->layout;
    desc.eye = source->eye;

    // Zeroed so that with direct sampling, where the converter reports no outputs, outputs[0] and
    // so the stored output texture stay 0.
    GLuint outputs[PANO_MAX_INPUTS] = {};
    int outputCount = 0;
    if (!renderCompatibility_config(h->compat, &cfg, outputs, &outputCount)) return false;
    h->outputTexture = outputs[0];
    // At most six texture names are passed on; outputs beyond the sixth are not given to the
    // render core.
    int32_t ids[6] = {};
    for (int i = 0; i < outputCount && i < 6; ++i) ids[i] = static_cast<int32_t>(outputs[i]);
    std::memcpy(desc.textureIds, ids, sizeof ids);
    panoRender_setTextures(h->render, ids, outputCount < 6 ? outputCount : 6);

    // The source format is in effect only while panoRender_setup runs, and -1 afterwards, so later
    // model set-ups do not inherit it.
    modelgl::setSourceSampling(cfg.direct ? cfg.inputs[0].format : -1);
    const bool made = panoRender_setup(h->render, &desc, settings);
    modelgl::setSourceSampling(-1);
    if (!made) return false;
    // Cube faces take the rects after the whole-output default has filled in any missing one.
    if (source->kind == 0 && h->render->model) modelCube_setFaceRects(h->render->model, cfg.rects);
    // The new render core has not seen the viewport, so a size set before this set-up is applied
    // again.
    if (h->viewportWidth > 0 && h->viewportHeight > 0)
        panoRender_setViewport(h->render, h->viewportWidth, h->viewportHeight);
    return true;
}

void panoRenderWithCompatibility_setViewport(PanoRenderWithCompatibility* h, int width, int height) {
    if (!h) return;
    h->viewportWidth = width;
    h->viewportHeight = height;
    panoRender_setViewport(h->render, width, height);
}

void panoRenderWithCompatibility_draw(PanoRenderWithCompatibility* h, const FramePlanes* frames) {
    if (!h || !h->compat) return;
    // A null frame list skips upload and conversion, so the textures from the last frame are drawn
    // again.
    if (frames) renderCompatibility_renderTexture(h->compat, frames);
    if (h->compat->config.direct) {
        // bindDirect switches to the model's program to set its uniforms; the previous program is
        // saved here and restored after it.
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        renderCompatibility_bindDirect(h->compat, h->render && h->render->model
                                                      ? static_cast<GLuint>(h->render->model->program)
                                                      : 0);
        glUseProgram(static_cast<GLuint>(previous));
    } else {
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, h->outputTexture);
    }
    // The stored size is applied on every draw, so the render core always draws at the host's last
    // viewport.
    panoRender_setViewport(h->render, h->viewportWidth, h->viewportHeight);
    panoRender_draw(h->render);
}

void panoRenderWithCompatibility_switchViewMode(PanoRenderWithCompatibility* h, int mode) {
    if (h) panoRender_switchViewMode(h->render, mode);
}

void panoRenderWithCompatibility_animationswitchViewMode(PanoRenderWithCompatibility* h, int mode,
                                                         int durationSeconds, int easeType) {
    if (h) panoRender_animationswitchViewMode(h->render, mode, durationSeconds, easeType);
}

void panoRenderWithCompatibility_setEye(PanoRenderWithCompatibility* h, int eye) {
    if (h) panoRender_setEye(h->render, eye);
}

void panoRenderWithCompatibility_setpausetime(PanoRenderWithCompatibility* h, float seconds) {
    if (h) panoRender_setpausetime(h->render, seconds);
}

void panoRenderWithCompatibility_autoplay(PanoRenderWithCompatibility* h, bool on) {
    if (h) panoRender_autoplay(h->render, on);
}

void panoRenderWithCompatibility_autoplayhlookat(PanoRenderWithCompatibility* h,
                                                 float degreesPerFrame) {
    if (h) panoRender_autoplayhlookat(h->render, degreesPerFrame);
}

PanoViewEuler* panoRenderWithCompatibility_getcurrentPanoramaData(PanoRenderWithCompatibility* h) {
    return h ? getcurrentPanoramaData(h->render) : nullptr;
}

// The converter's textures and framebuffer are deleted before the render core, both while the GL
// context is current.
void panoRenderWithCompatibility_delete(PanoRenderWithCompatibility* h) {
    if (!h) return;
    renderCompatibility_delete(h->compat);
    panoRender_delete(h->render);
    std::free(h);
}

// Read only by the next set-up when it decides on direct sampling; a source already set up keeps
// its mode.
void panoRenderWithCompatibility_setConversionPass(PanoRenderWithCompatibility* h, bool always) {
    if (h) h->conversionPass = always;
}

bool panoRenderWithCompatibility_samplesDirectly(PanoRenderWithCompatibility* h) {
    return h && h->compat && h->compat->config.direct;
}

PanoRender* panoRenderWithCompatibility_render(PanoRenderWithCompatibility* h) {
    return h ? h->render : nullptr;
}

uint32_t panoRenderWithCompatibility_outputTexture(PanoRenderWithCompatibility* h) {
    return h ? h->outputTexture : 0;
}

}  // extern "C"
