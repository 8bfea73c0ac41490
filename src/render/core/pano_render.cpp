/*
 * Drives the panorama view frame by frame. panoRender_setup builds a device-specific model with
 * client-memory buffers. Each panoRender_draw applies any requested view mode, lets the host
 * callback update the camera angles, runs autoplay, clamps fov, pitch and flat zoom, advances one
 * animation, builds projection and model-view matrices, and hands them to the model's draw
 * routine. The camera state in render->euler, the tween slots and the flags switching, scaling,
 * correcting, snap, panX and panY are shared across frames. The flags choose how the tween slots
 * are read. The expected order is create, setup, setViewport, then draw each frame.
 */
#include "render/core/pano_render.h"

#include <GL/glew.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "render/model/models.h"
#include "render/utils/matrix.h"

namespace {

const double kPi = 3.141592653589793;
const float kHalfPiF = 1.5707963705062866f;
const float kFarPlane = 100.0f;
// Turns switch durations in seconds into tween frame counts; the default of 1 second gives 30
// frames.
const int kFramesPerSecond = 30;
// Offset corrections always last this many frames, whatever durationSeconds is.
const int kCorrectionFrames = 30;

// time() has one-second resolution, so Autoplay's idle count grows in whole seconds unless a finer
// clock is installed with panoRender_setClock.
double systemClock(void) { return (double)time(NULL); }

float degToRad(float deg) { return (float)(deg * kPi / 180.0); }

// Only these ids have sphere buffers here and a branch in panoRender_drawModel; setup rejects any
// other id for the sphere kinds.
bool isKnownSphereDevice(int id) {
    return id == MODEL_DEVICE_2_1 || id == MODEL_DEVICE_SPHERE_EYE ||
           id == MODEL_DEVICE_SPHERE_EYE_11 || id == MODEL_DEVICE_SPHERE_2EYE ||
           id == MODEL_DEVICE_SPHERE_2EYE_2002 || id == MODEL_DEVICE_SPHERE_VEXA_F4;
}

// Twin devices need a second texture-coordinate buffer, spareCoords, for lens B.
bool isTwinDevice(int id) {
    return id == MODEL_DEVICE_SPHERE_2EYE || id == MODEL_DEVICE_SPHERE_2EYE_2002;
}

// Returns NULL for a zero count, so callers must check the count before treating NULL as an
// allocation failure.
float* allocFloats(int32_t count) {
    return count > 0 ? (float*)calloc((size_t)count, sizeof(float)) : NULL;
}

// Allocates only the missing slots, so it can be called before every tween start. If it fails
// partway, the slots already made stay and are freed in panoRender_delete.
bool ensureTweens(PanoRender* render) {
    for (int i = 0; i < PANO_RENDER_TWEENS; i++) {
        if (!render->tweens[i]) {
            render->tweens[i] = (Tween*)calloc(1, sizeof(Tween));
            if (!render->tweens[i]) return false;
        }
    }
    return true;
}

// Sphere buffers of the device table; the fisheye models share the standard layout.
bool allocSphereBuffers(PanoModel* model, int deviceId) {
    // The F4 device gets sphere vertices and a 4-float coordinate buffer only, with no flat, plane
    // or lens B buffers; its textureIdSize equals the length of faceTextures.
    if (deviceId == MODEL_DEVICE_SPHERE_VEXA_F4) {
        model->sphereVertexCount = PANO_SPHERE_FLOATS;
        model->texCoordCount = 4;
        model->textureIdSize = 8;
    } else {
        model->sphereVertexCount = PANO_SPHERE_FLOATS;
        model->flatVertexCount = PANO_SPHERE_FLOATS;
        model->texCoordCount = PANO_TEXCOORD_FLOATS;
        model->planeVertexCount = PANO_PLANE_FLOATS;
        model->textureIdSize = 1;
        // Lens B coordinates have the same size as the main coordinates.
        if (isTwinDevice(deviceId)) model->spareCoordCount = PANO_TEXCOORD_FLOATS;
    }
    model->planeVertices = allocFloats(model->planeVertexCount);
    model->flatVertices = allocFloats(model->flatVertexCount);
    model->sphereVertices = allocFloats(model->sphereVertexCount);
    model->texCoords = allocFloats(model->texCoordCount);
    model->spareCoords = allocFloats(model->spareCoordCount);
    // Sphere vertices and texture coordinates are required; each optional buffer only counts as
    // missing when its count asked for memory.
    return model->sphereVertices && model->texCoords &&
           (model->planeVertexCount == 0 || model->planeVertices) &&
           (model->flatVertexCount == 0 || model->flatVertices) &&
           (model->spareCoordCount == 0 || model->spareCoords);
}

// Six face buffers of 1860 × 3 = 5580 floats each and one shared coordinate buffer of 1860 × 2 =
// 3720 floats. The loop keeps allocating after a failure, but the result is then false.
bool allocCubeBuffers(PanoModel* model) {
    model->faceVertexCount = PANO_CUBE_FACE_FLOATS;
    model->texCoordCount = PANO_CUBE_TEXCOORD_FLOATS;
    model->textureIdSize = 6;
    bool ok = true;
    for (int f = 0; f < 6; f++) {
        model->faceVertices[f] = allocFloats(model->faceVertexCount);
        ok = ok && model->faceVertices[f];
    }
    model->texCoords = allocFloats(model->texCoordCount);
    return ok && model->texCoords;
}

// If the slots cannot be allocated, correcting stays as it was. That is why callers copy
// render->correcting into panX and panY instead of setting them true.
void setOutofRange(PanoRender* render, int count, const float* starts, const float* ends) {
    if (!ensureTweens(render)) return;
    setTween(render->tweens, (float)kCorrectionFrames, starts, ends, render->easeType, count);
    render->correcting = true;
}

// Picks the boundary on the side of the value's sign. For example, -0.7 with limit 0.5 gives -0.5,
// and 0 gives +0.5.
float clampToLimit(float value, float limit) { return value < 0.0f ? -limit : limit; }

// Every mode without its own range (perspective, VR, flat, original) falls back to the perspective
// limits.
void fovLimits(const PanoViewSettings* s, int mode, float* fovMin, float* fovMax) {
    switch (mode) {
    case VIEWMODE_FISHEYE:
        *fovMin = s->fisheyeFovMin;
        *fovMax = s->fisheyeFovMax;
        break;
    case VIEWMODE_LITTLEPLANET:
        *fovMin = s->planetFovMin;
        *fovMax = s->planetFovMax;
        break;
    case VIEWMODE_CURVE:
        *fovMin = s->curvedFovMin;
        *fovMax = s->curvedFovMax;
        break;
    default:
        *fovMin = s->perspectiveFovMin;
        *fovMax = s->perspectiveFovMax;
        break;
    }
}

}  // namespace

extern "C" {

// The state is zeroed, then given defaults: a 1-second switch, 2 idle seconds before autoplay
// turns, and 0.6 degrees per frame. Draw calls do nothing until setup installs a model.
PanoRender* panoRender_create(int platform) {
    PanoRender* render = (PanoRender*)calloc(1, sizeof(PanoRender));
    if (!render) return NULL;
    render->platform = platform;
    render->requestedMode = VIEWMODE_PERSPECTIVE;
    render->maxScale = 1.0f;
    render->savedPitch = 0.0f;
    render->easeType = CircIn;
    render->durationSeconds = 1;
    render->pauseTime = 2.0f;
    render->autoplay = false;
    render->autoplaySpeed = 0.6f;
    render->clock = systemClock;
    return render;
}

// Builds and fills the new model completely before it replaces render->model. Every failure
// returns before the swap, so a previous model stays in use.
bool panoRender_setup(PanoRender* render, const PanoRenderDesc* desc,
                      const PanoViewSettings* settings) {
    printf("panoRender_setup render\n");
    if (!render || !desc || !settings) return false;

    PanoModel* model = NULL;
    if (desc->kind == PANO_KIND_SPHERE || desc->kind == PANO_KIND_SPHERE_2) {
        if (!isKnownSphereDevice(desc->deviceId)) {
            printf("panoRender_setup: unknown device id %d\n", desc->deviceId);
            return false;
        }
        if (desc->deviceId == MODEL_DEVICE_2_1) printf("MODEL_DEVICE_2_1 render in\n");
        if (desc->deviceId == MODEL_DEVICE_SPHERE_VEXA_F4) printf("MODEL_DEVICE_SPHERE_VEXA_F4  in\n");
        model = model_new(desc->deviceId, desc->kind);
        if (!model) return false;
        model->desc = *desc;
        model->settings = *settings;
        if (desc->deviceId == MODEL_DEVICE_2_1)
            printf("MODEL_DEVICE_2_1 render render->model->textureIdSize\n");
        if (!allocSphereBuffers(model, desc->deviceId)) {
            printf("panoRender_setup: out of memory\n");
            model_delete(model);
            return false;
        }
    } else if (desc->kind == PANO_KIND_CUBE) {
        model = model_new(desc->deviceId, desc->kind);
        if (!model) return false;
        model->desc = *desc;
        model->settings = *settings;
        if (!allocCubeBuffers(model)) {
            printf("panoRender_setup: out of memory\n");
            model_delete(model);
            return false;
        }
    } else {
        printf("panoRender_setup: unknown kind %d\n", desc->kind);
        return false;
    }
    // requestedMode is not touched here. A switch requested before setup still has modeChanged
    // set, and it overrides this mode at the next draw.
    model->viewMode = settings->viewMode;
    // A failed device setup is only logged; the model is installed anyway.
    if (!model_setupForDevice(model)) printf("panoRender_setup: model initialisation incomplete\n");
    if (desc->kind != PANO_KIND_CUBE) {
        if (desc->deviceId == MODEL_DEVICE_2_1) printf("MODEL_DEVICE_2_1  succ\n");
        if (desc->deviceId == MODEL_DEVICE_SPHERE_VEXA_F4)
            printf("MODEL_DEVICE_SPHERE_VEXA_F4 modelSpheref4_initVertexCoords succ\n");
    }

    // A second setup replaces the model.
    if (render->model) model_delete(render->model);
    render->model = model;
    // Makes the next draw rebuild the flat and plane grids for the viewport and frame aspect.
    render->relayout = true;
    printf("MODEL_DEVICE_2_1 render render->model->textureIdSize\n");
    fflush(stdout);

    render->euler.fov = settings->fov;
    // hlookat 0 maps to yaw 90 degrees (π/2). For example, hlookat 30 gives 120 degrees, about
    // 2.094 radians.
    render->euler.yaw = (float)((90.0f + settings->hlookat) * kPi / 180.0);
    render->euler.pitch = (float)(settings->vlookat * kPi / 180.0);
    render->euler.scale = 1.0f;
    return true;
}

void panoRender_setRenderCallBack(PanoRender* render, void* owner, PanoRenderCallback callback) {
    if (!render) return;
    // The cell is allocated once and reused by later calls. A NULL callback leaves fn NULL, and
    // draw checks for that.
    if (!render->callback) {
        render->callback = (PanoRenderCallbackCell*)calloc(1, sizeof(PanoRenderCallbackCell));
        if (!render->callback) return;
    }
    render->callback->fn = callback;
    render->callbackOwner = owner;
}

// At most 16 ids are copied and negative counts become 0; extra ids are ignored.
void panoRender_setTextures(PanoRender* render, const int32_t* ids, int count) {
    if (!render || !ids) return;
    if (count < 0) count = 0;
    if (count > 16) count = 16;
    memcpy(render->textures, ids, (size_t)count * sizeof(int32_t));
    render->textureCount = count;
}

// The size is dropped when no model exists yet. relayout is raised only on a real change, so an
// unchanged size costs no rebuild.
void panoRender_setViewport(PanoRender* render, int width, int height) {
    if (!render || !render->model) return;
    PanoModel* model = render->model;
    if (model->viewportWidth != width || model->viewportHeight != height) render->relayout = true;
    model->viewportWidth = width;
    model->viewportHeight = height;
}

// Applied at the start of the next draw, with no animation; running tweens keep going.
void panoRender_switchViewMode(PanoRender* render, int mode) {
    if (!render) return;
    render->requestedMode = mode;
    render->modeChanged = true;
}

// Fills five tween slots (fov, yaw, pitch, eyeZ, nearPlane) from the current values to the mode's
// targets. Flat mode instead uses three slots (scale, offsetX, offsetY).
void panoRender_animationswitchViewMode(PanoRender* render, int mode, int durationSeconds,
                                        int easeType) {
    if (!render) return;
    render->requestedMode = mode;
    render->modeChanged = true;
    if (!render->model || !ensureTweens(render)) {
        render->switching = render->scaling = false;
        return;
    }
    // An unknown curve evaluates to 0 and would drive the fov to 0; keep the last good one.
    if (easeType_isValid(easeType))
        render->easeType = easeType;
    else
        printf("panoRender_animationswitchViewMode: unknown ease type %d, using %d\n", easeType,
               render->easeType);
    // A non-positive duration keeps the previous one. For example, 2 seconds gives 60 frames.
    if (durationSeconds > 0) render->durationSeconds = durationSeconds;
    // In float: a long duration must not overflow into a negative frame count.
    float frames = (float)render->durationSeconds * (float)kFramesPerSecond;
    // The switch takes over the tween slots; a correction still running would otherwise
    // read the switch's tweens as offsets once the switch ends.
    render->correcting = render->snap = render->panX = render->panY = false;

    PanoViewEuler* e = &render->euler;
    const PanoViewSettings* s = &render->model->settings;
    // This order must match the order in which updatatween reads t[0] to t[4].
    float starts[5] = {e->fov, e->yaw, e->pitch, render->model->eyeZ, render->model->nearPlane};
    float ends[5];
    switch (mode) {
    case VIEWMODE_PERSPECTIVE: {
        // Leaving the little planet restores the pitch saved on entering it, and the yaw is kept.
        float t[5] = {s->perspectiveFov, e->yaw, render->savedPitch, 0.0f, 0.1f};
        memcpy(ends, t, sizeof(ends));
        break;
    }
    case VIEWMODE_FISHEYE: {
        float t[5] = {s->fisheyeFov, e->yaw, render->savedPitch, -1.2f, 0.34f};
        memcpy(ends, t, sizeof(ends));
        break;
    }
    case VIEWMODE_CURVE: {
        float t[5] = {s->curvedFov, e->yaw, render->savedPitch, -1.1f, 0.34f};
        memcpy(ends, t, sizeof(ends));
        break;
    }
    case VIEWMODE_LITTLEPLANET: {
        // Saves the pitch before it is driven to -π/2, so a later switch back can return to it.
        render->savedPitch = e->pitch;
        float t[5] = {s->planetFov, e->yaw, -kHalfPiF, -0.999f, 0.001f};
        memcpy(ends, t, sizeof(ends));
        break;
    }
    case VIEWMODE_FLAT: {
        // The picture grows from scale 0.6 to 1 while the offsets stay 0. The scaling flag makes
        // updatatween read three slots.
        float flatStarts[3] = {0.6f, 0.0f, 0.0f};
        float flatEnds[3] = {1.0f, 0.0f, 0.0f};
        setTween(render->tweens, frames, flatStarts, flatEnds, render->easeType, 3);
        render->switching = false;
        render->scaling = true;
        return;
    }
    // Other modes, such as VR and original, jump straight to fov 70, pitch 0 and a centred yaw,
    // with no tween.
    default:
        e->fov = 70.0f;
        e->pitch = 0.0f;
        e->yaw = kHalfPiF;
        render->switching = render->scaling = false;
        return;
    }
    setTween(render->tweens, frames, starts, ends, render->easeType, 5);
    render->switching = true;
}

// Runs after the host callback on every draw. The fov is clamped only when no animation runs and
// the mode is not flat, so a switch can pass outside the new mode's range. Flat scale is kept
// between 0.6 and 3. Offsets must stay within scale − 1 when zoomed in and return to 0 below scale
// 1.
void CheckOutofRange(PanoRender* render, int mode, bool flat) {
    if (!render || !render->model) return;
    PanoViewEuler* e = &render->euler;
    const PanoViewSettings* s = &render->model->settings;

    float fovMin, fovMax;
    fovLimits(s, mode, &fovMin, &fovMax);
    if (!render->switching && !render->correcting && !flat) {
        if (e->fov > fovMax) e->fov = fovMax;
        if (e->fov < fovMin) e->fov = fovMin;
    }

    if (flat && !render->correcting && !render->scaling) {
        if (e->scale > 3.0f) {
            e->scale = 3.0f;
            render->maxScale = 3.0f;
        }
        if (e->scale < 0.6f) e->scale = 0.6f;
    }

    // Still zooming out: the next frame snaps the offsets to the shrinking limit.
    if (flat && !render->correcting && !render->scaling && e->scale >= 1.0f &&
        e->scale < render->maxScale) {
        float limit = e->scale - 1.0f;
        if (fabsf(e->offsetX) >= limit || fabsf(e->offsetY) >= limit) {
            render->correcting = true;
            render->snap = true;
        }
    }

    // At the peak zoom, an offset past the limit glides back over 30 frames instead of snapping.
    // For example, scale 2 and offsetX -1.3 tween from -1.3 to -1.0.
    if (flat && !render->correcting && !render->scaling && e->scale == render->maxScale &&
        e->scale >= 1.0f) {
        float limit = e->scale - 1.0f;
        bool outX = fabsf(e->offsetX) > limit;
        bool outY = fabsf(e->offsetY) > limit;
        if (outX && outY) {
            float starts[2] = {e->offsetX, e->offsetY};
            float ends[2] = {clampToLimit(e->offsetX, limit), clampToLimit(e->offsetY, limit)};
            setOutofRange(render, 2, starts, ends);
            render->panX = render->panY = render->correcting;
        } else if (outX) {
            float start = e->offsetX, end = clampToLimit(e->offsetX, limit);
            setOutofRange(render, 1, &start, &end);
            render->panX = render->correcting;
        } else if (outY) {
            float start = e->offsetY, end = clampToLimit(e->offsetY, limit);
            setOutofRange(render, 1, &start, &end);
            render->panY = render->correcting;
        }
    }

    // Below scale 1 the picture is smaller than the view, so any offset glides back to the centre.
    if (flat && !render->correcting && !render->scaling && e->scale < 1.0f &&
        (e->offsetX != 0.0f || e->offsetY != 0.0f)) {
        float starts[2] = {e->offsetX, e->offsetY};
        float ends[2] = {0.0f, 0.0f};
        setOutofRange(render, 2, starts, ends);
        render->panX = render->panY = render->correcting;
    }

    // The upper pitch limit always applies. The lower one is skipped during animations and in flat
    // mode, so the little-planet switch can reach -π/2 below vlookatMin.
    float pitchMax = degToRad(s->vlookatMax);
    float pitchMin = degToRad(s->vlookatMin);
    if (e->pitch > pitchMax) e->pitch = pitchMax;
    if (!render->switching && !render->correcting && !flat && e->pitch < pitchMin)
        e->pitch = pitchMin;
}

// Advances at most one animation per frame, in this priority: mode switch, flat scale-in, then the
// correction kinds (snap, two-axis pan, one-axis pan). t[0] is checked because the slots may never
// have been allocated.
void updatatween(PanoRender* render) {
    if (!render || !render->model) return;
    PanoViewEuler* e = &render->euler;
    Tween** t = render->tweens;
    if (render->switching) {
        if (!t[0]) {
            render->switching = false;
            return;
        }
        tween_update(t, 5);
        e->fov = t[0]->value;
        e->yaw = t[1]->value;
        e->pitch = t[2]->value;
        render->model->eyeZ = t[3]->value;
        render->model->nearPlane = t[4]->value;
        // Completion is judged by slot 0 alone; every slot of one setTween call shares the same
        // frame count.
        if (tween_finished(t[0])) render->switching = false;
    } else if (render->scaling) {
        if (!t[0]) {
            render->scaling = false;
            return;
        }
        tween_update(t, 3);
        e->scale = t[0]->value;
        e->offsetX = t[1]->value;
        e->offsetY = t[2]->value;
        if (tween_finished(t[0])) render->scaling = false;
    } else if (!render->correcting) {
        return;
    } else if (render->snap) {
        // A snap needs no tween. The current scale becomes maxScale, so the zoom-out check in
        // CheckOutofRange stops firing.
        float limit = e->scale - 1.0f;
        if (fabsf(e->offsetX) >= limit) e->offsetX = clampToLimit(e->offsetX, limit);
        if (fabsf(e->offsetY) >= limit) e->offsetY = clampToLimit(e->offsetY, limit);
        render->maxScale = e->scale;
        render->correcting = false;
        render->snap = false;
    } else if (render->panX && render->panY && t[0] && t[1]) {
        tween_update(t, 2);
        e->offsetX = t[0]->value;
        e->offsetY = t[1]->value;
        if (tween_finished(t[0])) render->panX = render->panY = render->correcting = false;
    } else if ((render->panX || render->panY) && t[0]) {
        tween_update(t, 1);
        if (render->panX)
            e->offsetX = t[0]->value;
        else
            e->offsetY = t[0]->value;
        if (tween_finished(t[0])) render->panX = render->panY = render->correcting = false;
    } else {
        // A correction without a tween would silence the gestures for good.
        render->panX = render->panY = render->correcting = false;
    }
}

namespace {

// A medium that covers only part of the circle (VR180, a cropped tile) is turned back and forth
// across its covered part: the automatic turn never carries the view into the black. Degrees
// to the right of the picture's centre are 90 - yaw (yaw 90 is the centre).
void keepAutoplayOnTheCoveredPart(PanoRender* render) {
    // Only runs for device id 0, and only in modes that turn the view, not original or flat.
    const PanoModel* m = render->model;
    if (!m || m->desc.deviceId != 0 || m->viewMode == VIEWMODE_ORIGINAL || m->viewMode == VIEWMODE_FLAT) return;
    const MediaLayout& l = m->desc.layout;
    if (l.projection != MEDIA_PROJECTION_EQUIRECT || l.cropLeft + l.cropRight <= 0) return;
    // Crop fractions become degrees from the centre. For example, cropLeft 0.25 and cropRight 0.25
    // give edges at -90 and +90.
    const double leftEdge = (l.cropLeft - 0.5) * 360.0, rightEdge = (0.5 - l.cropRight) * 360.0;
    double aspect = m->viewportHeight > 0 ? double(m->viewportWidth) / m->viewportHeight : 1.0;
    const double vfov = render->euler.fov > 0 ? render->euler.fov : 60.0;
    // Horizontal half-angle from the vertical fov and aspect. A fov of 60 with aspect 1 gives 30,
    // so the view centre may range from -60 to 60.
    const double halfView = atan(tan(vfov * kPi / 360.0) * aspect) * 180.0 / kPi;
    double lo = leftEdge + halfView, hi = rightEdge - halfView;
    // When the view is wider than the covered part, both turning points meet at its middle.
    if (lo > hi) lo = hi = (leftEdge + rightEdge) / 2;
    // Yaw π/2 gives 0. The result is wrapped into (-180, 180].
    double right = fmod(90.0 - render->euler.yaw * 180.0 / kPi, 360.0);
    if (right > 180.0) right -= 360.0;
    if (right <= -180.0) right += 360.0;
    // A positive speed turns to the left (the yaw grows).
    if ((right < lo && render->autoplaySpeed > 0) || (right > hi && render->autoplaySpeed < 0))
        render->autoplaySpeed = -render->autoplaySpeed;
}

}  // namespace

// While the user interacts the idle timer is reset. Otherwise time since the last call is added,
// and after pauseTime seconds the yaw turns by autoplaySpeed degrees per call. The pitch also
// eases toward level by the same step until it is within 0.1 radians.
void Autoplay(PanoRender* render) {
    if (!render || !render->autoplay) return;
    double now = render->clock ? render->clock() : systemClock();
    render->nowTime = now;
    PanoViewEuler* e = &render->euler;
    if (e->interacting) {
        render->lastTime = 0.0;
        render->idleSeconds = 0.0f;
    } else {
        // The first idle frame starts timing from now, so time spent interacting is not counted.
        if (render->lastTime == 0.0) render->lastTime = now;
        render->idleSeconds += (float)(now - render->lastTime);
        // idleSeconds only resets on interaction, so once turning starts it continues every frame.
        if (render->idleSeconds >= render->pauseTime) {
            keepAutoplayOnTheCoveredPart(render);
            e->yaw += degToRad(render->autoplaySpeed);
            if (fabsf(e->pitch) > 0.1f) {
                float step = degToRad(fabsf(render->autoplaySpeed));
                e->pitch += e->pitch > 0.0f ? -step : step;
            }
        }
    }
    render->lastTime = now;
}

// Writes only the rotation entries and m[15]; the other entries keep their values. Callers
// therefore load the identity first and set the translation entries [13] and [14] afterwards.
void euler2Matrix(float roll, float pitch, float yaw, float* m) {
    if (!m) return;
    float sy = sinf(yaw), cy = cosf(yaw);
    float sp = sinf(pitch), cp = cosf(pitch);
    float sr = sinf(roll), cr = cosf(roll);
    m[0] = cy * cr + sy * sp * sr;
    m[1] = -cy * sr + sy * sp * cr;
    m[2] = sy * cp;
    m[4] = sr * cp;
    m[5] = cr * cp;
    m[6] = -sp;
    m[8] = -sy * cr + cy * sp * sr;
    m[9] = sr * sy + cy * sp * cr;
    m[10] = cy * cp;
    m[15] = 1.0f;
}

// Cube media is dispatched by kind and sphere media by device id; an unknown id draws nothing.
void panoRender_drawModel(PanoRender* render, float* modelView) {
    if (!render || !render->model || !modelView) return;
    PanoModel* model = render->model;
    if (model->desc.kind == PANO_KIND_CUBE) {
        modelCube_draw(model, modelView);
        return;
    }
    switch (model->desc.deviceId) {
    case MODEL_DEVICE_2_1: modelStandard_draw(model, modelView); break;
    case MODEL_DEVICE_SPHERE_EYE:
    case MODEL_DEVICE_SPHERE_EYE_11: modelSphereEye_draw(model, modelView); break;
    case MODEL_DEVICE_SPHERE_2EYE:
    case MODEL_DEVICE_SPHERE_2EYE_2002: modelSphere2Eye_draw(model, modelView); break;
    case MODEL_DEVICE_SPHERE_VEXA_F4: modelSphere4_draw(model, modelView); break;
    default: break;
    }
}

// Uses a fixed near plane of 0.1 and eyeZ of -0.4. The fov is clamped to the range 60 to vrFovMax
// and written back to the camera. Each eye gets half the viewport. For example, a horizontal
// 1920×1080 view gives each eye an aspect of 960/1080 ≈ 0.889.
void panoRender_VRViewMode(PanoRender* render, PanoViewEuler euler) {
    if (!render || !render->model) return;
    PanoModel* model = render->model;
    model->nearPlane = 0.1f;
    model->eyeZ = -0.4f;
    if (euler.fov > model->settings.vrFovMax)
        euler.fov = model->settings.vrFovMax;
    else if (euler.fov < 60.0f)
        euler.fov = 60.0f;
    render->euler.fov = euler.fov;

    int width = model->viewportWidth, height = model->viewportHeight;
    bool vertical = model->viewMode == VIEWMODE_VR_VERTICAL;
    int eyeWidth = vertical ? width : width / 2;
    int eyeHeight = vertical ? height / 2 : height;
    float aspect = vertical ? (float)width / (height * 0.5f) : width * 0.5f / (float)height;
    matrix_perspectiveM(model->projection, 0, euler.fov, aspect, model->nearPlane, kFarPlane);

    // A stereo picture shows each eye its own half.
    const int chosenEye = model->desc.eye;
    // For stereo media each half is drawn with its own eye, and the chosen eye is restored at the
    // end. Anaglyph or mono media draw both halves unchanged.
    const bool ownEyes = model->desc.layout.stereo != MEDIA_STEREO_MONO && chosenEye != MEDIA_EYE_ANAGLYPH;
    if (ownEyes) model->desc.eye = MEDIA_EYE_LEFT;
    glViewport(0, 0, eyeWidth, eyeHeight);
    matrix_setIdentityM(model->leftEyeModelView, 0);
    euler2Matrix(euler.roll, euler.pitch, euler.yaw, model->leftEyeModelView);
    model->leftEyeModelView[14] = model->eyeZ;
    panoRender_drawModel(render, model->leftEyeModelView);

    if (vertical)
        glViewport(0, height / 2, eyeWidth, eyeHeight);
    else
        glViewport(width / 2, 0, eyeWidth, eyeHeight);
    // The eye offset applies to this frame's copy only, never to the camera itself.
    euler.yaw -= model->settings.vrEyeOffset;
    matrix_setIdentityM(model->rightEyeModelView, 0);
    euler2Matrix(euler.roll, euler.pitch, euler.yaw, model->rightEyeModelView);
    model->rightEyeModelView[14] = model->eyeZ;
    if (ownEyes) model->desc.eye = MEDIA_EYE_RIGHT;
    panoRender_drawModel(render, model->rightEyeModelView);
    model->desc.eye = chosenEye;
}

void panoRender_setEye(PanoRender* render, int eye) {
    // Accepts only values from MEDIA_EYE_LEFT through MEDIA_EYE_ANAGLYPH, inclusive.
    if (!render || !render->model || eye < MEDIA_EYE_LEFT || eye > MEDIA_EYE_ANAGLYPH) return;
    render->model->desc.eye = eye;
}

// Order per frame: clear, apply the requested mode, reject an empty size, rebuild grids, host
// callback, maxScale tracking, autoplay, clamping, tween step, matrices, draw.
void panoRender_draw(PanoRender* render) {
    if (!render || !render->model) return;
    PanoModel* model = render->model;
    PanoViewEuler* e = &render->euler;

    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glEnable(GL_TEXTURE_2D);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);

    if (render->modeChanged) {
        model->viewMode = render->requestedMode;
        render->modeChanged = false;
    }
    int width = model->viewportWidth, height = model->viewportHeight;
    // A negative size (a host that has not laid itself out yet) is as unusable as zero.
    if (width <= 0 || height <= 0) {
        printf("render->model->viewPortWidth=%d;render->model->viewPortHeight=%d\n", width, height);
        return;
    }
    // The rebuild waits until the frame size is known. relayout stays set meanwhile, so a later
    // draw retries.
    if (render->relayout && model->desc.frameWidth != 0 && model->desc.frameHeight != 0) {
        model_initVertexlineflatCoords(model, width, height, 2.0f);
        model_initVertexlineplaneCoords(model, width, height,
                                        (float)model->desc.frameWidth / (float)model->desc.frameHeight,
                                        model->desc.rotation);
        render->relayout = false;
    }

    int mode = model->viewMode;
    bool flat = mode == VIEWMODE_FLAT;
    // The host callback is skipped while any animation runs, so gestures cannot fight the tweens.
    if (!render->switching && !render->scaling && !render->correcting && render->callback &&
        render->callback->fn)
        render->callback->fn(render->callbackOwner, e, flat);

    // maxScale records the peak zoom and drops back to 1 at scale 1 or below. For example,
    // pinching to 2.5 and releasing to 2.0 keeps maxScale at 2.5, which triggers the zoom-out
    // branch of CheckOutofRange.
    if (e->scale >= render->maxScale)
        render->maxScale = e->scale;
    else if (e->scale <= 1.0f)
        render->maxScale = 1.0f;

    if (render->autoplay) Autoplay(render);
    CheckOutofRange(render, mode, flat);
    updatatween(render);

    matrix_setIdentityM(model->projection, 0);
    matrix_setIdentityM(model->modelView, 0);
    switch (mode) {
    case VIEWMODE_VR_HORIZONTAL:
    case VIEWMODE_VR_VERTICAL:
        panoRender_VRViewMode(render, *e);
        return;
    case VIEWMODE_ORIGINAL:
        // Original and flat modes mark the camera as interacting every frame, which holds
        // autoplay's idle timer at zero.
        e->interacting = 1;
        glViewport(0, 0, width, height);
        break;
    case VIEWMODE_FLAT:
        e->interacting = 1;
        glViewport(0, 0, width, height);
        matrix_translateM(model->modelView, 0, e->offsetX, 0.0f, 0.0f);
        matrix_translateM(model->modelView, 0, 0.0f, e->offsetY, 0.0f);
        matrix_scaleM(model->modelView, 0, e->scale, e->scale, 0.0f);
        break;
    default: {
        glViewport(0, 0, width, height);
        float aspect = (float)width / (float)height;
        float fov = e->fov;
        // Example: fov 60 in a window with aspect 0.5 gives 2·atan(tan 30°/0.5) ≈ 98.2 degrees.
        if (aspect < 1.0f) {
            // Keep the horizontal field of a portrait window.
            fov = (float)(2.0 * atan2(tan(fov * kPi / 360.0), aspect) * 180.0 / kPi);
            e->fov = fov;
        }
        model->settings.fov = fov;
        model->eyeY = 0.0f;
        // During a switch, nearPlane and eyeZ come from the tweens. Otherwise each mode sets the
        // same values that its switch targets, so an animation ends where the static setup begins.
        if (!render->switching) {
            switch (mode) {
            case VIEWMODE_PERSPECTIVE: {
                model->nearPlane = 0.1f;
                model->eyeZ = 0.0f;
                // The camera moves up or down with the pitch, clamped to ±0.5. For example, pitch
                // -1.0 gives eyeY 0.25.
                float eyeY = -0.25f * e->pitch;
                model->eyeY = eyeY < -0.5f ? -0.5f : (eyeY > 0.5f ? 0.5f : eyeY);
                break;
            }
            case VIEWMODE_FISHEYE:
                model->nearPlane = 0.34f;
                model->eyeZ = -1.2f;
                break;
            case VIEWMODE_LITTLEPLANET:
                model->nearPlane = 0.001f;
                model->eyeZ = -0.999f;
                break;
            case VIEWMODE_CURVE:
                model->nearPlane = 0.34f;
                model->eyeZ = -1.1f;
                break;
            default: break;
            }
        }
        matrix_perspectiveM(model->projection, 0, fov, aspect, model->nearPlane, kFarPlane);
        euler2Matrix(e->roll, e->pitch, e->yaw, model->modelView);
        model->modelView[14] = model->eyeZ;
        model->modelView[13] = model->eyeY;
        break;
    }
    }
    panoRender_drawModel(render, model->modelView);
}

void panoRender_setpausetime(PanoRender* render, float seconds) {
    if (render) render->pauseTime = seconds;
}

void panoRender_autoplay(PanoRender* render, bool on) {
    if (render) render->autoplay = on;
}

void panoRender_autoplayhlookat(PanoRender* render, float degreesPerFrame) {
    if (render) render->autoplaySpeed = degreesPerFrame;
}

PanoViewEuler* getcurrentPanoramaData(PanoRender* render) { return render ? &render->euler : NULL; }

// NULL restores the default whole-second clock.
void panoRender_setClock(PanoRender* render, double (*clock)(void)) {
    if (render) render->clock = clock ? clock : systemClock;
}

// Frees the model, every tween slot and the callback cell; the owner passed with the callback is
// not freed.
void panoRender_delete(PanoRender* render) {
    if (!render) return;
    if (render->model) model_delete(render->model);
    for (int i = 0; i < PANO_RENDER_TWEENS; i++) free(render->tweens[i]);
    free(render->callback);
    free(render);
}

}  // extern "C"
