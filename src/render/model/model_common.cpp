// Shared geometry (sphere strip, flat grid, letterboxed quad) and the model record life.
#include <GL/glew.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "render/model/model_records.h"
#include "render/model/models.h"

extern "C" {

// u runs 0, 0, 1, 1 and v runs 0, 1, 0, 1: the left column, then the right, the same corner order
// as the quad model_initVertexlineplaneCoords writes before any turn.
const float GL_MODEL_ORIGIN_TEXTURE_COORDS[8] = {0, 0, 0, 1, 1, 0, 1, 1};

namespace {

enum ModelType { kNone, kStandard, kSingle, kTwin, kFour, kCube };

// kind 0 is a cube for any device, and kind 1 or 2 maps the device id. Any other kind, or an
// unlisted device, gives kNone: model_new then returns null, set-up returns false and draw does
// nothing.
ModelType typeOf(int deviceId, int kind) {
    if (kind == 0) return kCube;
    if (kind != 1 && kind != 2) return kNone;
    switch (deviceId) {
        case 0: return kStandard;
        case 1:
        case 11: return kSingle;
        case 2000:
        case 2002: return kTwin;
        case 4001: return kFour;
        default: return kNone;
    }
}

// Half extents of a 'aspect':1 picture fitted into the viewport, in device units.
void fitHalfExtents(int viewportWidth, int viewportHeight, float aspect, float* halfWidth,
                    float* halfHeight) {
    // Falls back to the full viewport, with half extents of 1, for empty sizes or a non-positive
    // or NaN aspect.
    if (viewportWidth <= 0 || viewportHeight <= 0 || !(aspect > 0.0f)) {
        *halfWidth = 1.0f;
        *halfHeight = 1.0f;
        return;
    }
    const float w = static_cast<float>(viewportWidth);
    const float h = static_cast<float>(viewportHeight);
    // A viewport taller than the picture keeps the full width and leaves bars above and below.
    // Example: 1920 x 1080 at aspect 2 gives 1080 > 960, so halfHeight = 0.5 * 1920 / 1080 ≈
    // 0.889. 1000 x 1000 at aspect 0.5 instead gives halfWidth 0.5.
    if (h > w / aspect) {
        *halfWidth = 1.0f;
        *halfHeight = (1.0f / aspect) * w / h;
    } else {
        *halfHeight = 1.0f;
        *halfWidth = aspect * h / w;
    }
}

}  // namespace

// Allocates a zero-filled record of the type's size and returns it as its PanoModel part; null for
// an unknown type or a failed allocation. The caller must keep desc.deviceId and desc.kind equal
// to these arguments, because model_delete and the set-up and draw calls pick the type from them.
PanoModel* model_new(int deviceId, int kind) {
    switch (typeOf(deviceId, kind)) {
        case kStandard: return static_cast<PanoModel*>(std::calloc(1, sizeof(StandardModel)));
        case kSingle: return static_cast<PanoModel*>(std::calloc(1, sizeof(SphereEyeModel)));
        case kTwin: return static_cast<PanoModel*>(std::calloc(1, sizeof(Sphere2EyeModel)));
        case kFour: return static_cast<PanoModel*>(std::calloc(1, sizeof(Sphere4Model)));
        case kCube: {
            CubeModel* cube = static_cast<CubeModel*>(std::calloc(1, sizeof(CubeModel)));
            if (cube) {
                for (int f = 0; f < 6; ++f) {
                    // Face f gets {f/6, 0, 1/6, 1}; for example, face 3 gets {0.5, 0, 0.1667, 1},
                    // six equal slices along the first axis.
                    cube->faceRects[f][0] = f / 6.0f;
                    cube->faceRects[f][1] = 0.0f;
                    cube->faceRects[f][2] = 1.0f / 6.0f;
                    cube->faceRects[f][3] = 1.0f;
                }
            }
            return cube ? &cube->base : nullptr;
        }
        case kNone: break;
    }
    return nullptr;
}

void model_delete(PanoModel* model) {
    if (!model) return;
    // The type is read back from desc to find the extra buffers that only the four-lens record
    // owns.
    const ModelType type = typeOf(model->desc.deviceId, model->desc.kind);
    if (type == kFour) {
        Sphere4Model* four = reinterpret_cast<Sphere4Model*>(model);
        for (int i = 0; i < 4; ++i) {
            std::free(four->lensCoords[i]);
            std::free(four->weightCoords[i]);
        }
        // GL objects are deleted only when the entry point is non-null, as GLEW's loaded pointers
        // are only after initialisation.
        if (four->weightTexture && glDeleteTextures) glDeleteTextures(1, &four->weightTexture);
    }
    if (model->program > 0 && glDeleteProgram) glDeleteProgram(static_cast<GLuint>(model->program));
    // free accepts null, so buffers that were never allocated need no check.
    for (int i = 0; i < 6; ++i) std::free(model->faceVertices[i]);
    std::free(model->sphereVertices);
    std::free(model->flatVertices);
    std::free(model->planeVertices);
    std::free(model->texCoords);
    std::free(model->spareCoords);
    std::free(model);
}

void model_initVertexCoords(PanoModel* model) {
    // Needs a buffer of at least PANO_SPHERE_FLOATS; a smaller or missing buffer is left
    // untouched.
    if (!model || !model->sphereVertices || model->sphereVertexCount < PANO_SPHERE_FLOATS) return;
    float* v = model->sphereVertices;
    const double step = M_PI / 80.0;
    // There are 80 latitude bands from the top, each with 161 columns of an upper and a lower
    // vertex of 3 floats: 161 * 6 = 966 floats per band.
    for (int i = 0; i < 80; ++i) {
        const double upper = 1.5707963705062866 - i * step;
        const double lower = upper - 0.039269908169872414;
        for (int j = 0; j <= 160; ++j) {
            // Odd bands run the longitude backwards, so each band starts where the previous one
            // ended and the bands join as one continuous strip.
            const double lon = (i % 2 == 0) ? j * step : 2.0 * M_PI - j * step;
            float* out = v + i * 966 + j * 6;
            // Points lie on the unit sphere with y up, where y is the sine of the latitude.
            out[0] = static_cast<float>(std::cos(upper) * std::cos(lon));
            out[1] = static_cast<float>(std::sin(upper));
            out[2] = static_cast<float>(std::cos(upper) * std::sin(lon));
            out[3] = static_cast<float>(std::cos(lower) * std::cos(lon));
            out[4] = static_cast<float>(std::sin(lower));
            out[5] = static_cast<float>(std::cos(lower) * std::sin(lon));
        }
    }
}

void model_initVertexlineflatCoords(PanoModel* model, int viewportWidth, int viewportHeight,
                                    float aspect) {
    if (!model) return;
    float hw = 1, hh = 1;
    fitHalfExtents(viewportWidth, viewportHeight, aspect, &hw, &hh);
    // The half extents are stored even when the vertex buffer is missing or too small.
    model->flatHalfWidth = hw;
    model->flatHalfHeight = hh;
    if (!model->flatVertices || model->flatVertexCount < PANO_SPHERE_FLOATS) return;
    const float rowStep = 2.0f * hh / 80.0f;
    const float colStep = 2.0f * hw / 160.0f;
    for (int i = 0; i < 80; ++i) {
        for (int j = 0; j <= 160; ++j) {
            // Same back-and-forth order as the sphere: on odd rows j = 0 lands at jj = 160, the
            // right edge x = hw.
            const int jj = (i % 2 == 0) ? j : 160 - j;
            const float x = jj * colStep - hw;
            float* out = model->flatVertices + i * 966 + j * 6;
            out[0] = x;
            out[1] = hh - i * rowStep;
            out[2] = 0.0f;
            out[3] = x;
            out[4] = hh - (i + 1) * rowStep;
            out[5] = 0.0f;
        }
    }
}

void model_initVertexlineplaneCoords(PanoModel* model, int viewportWidth, int viewportHeight,
                                     float aspect, int rotation) {
    if (!model || !model->planeVertices || model->planeVertexCount < PANO_PLANE_FLOATS) return;
    // Normalised to 0 to 359, so -90 becomes 270 and 450 becomes 90. Angles that are not multiples
    // of 90 leave the quad unturned.
    rotation = ((rotation % 360) + 360) % 360;
    const bool quarter = rotation == 90 || rotation == 270;
    float d = 1, c = 1;
    // Fitted as shown: a quarter turn shows the picture with its sides swapped.
    fitHalfExtents(viewportWidth, viewportHeight, quarter && aspect > 0.0f ? 1.0f / aspect : aspect, &d, &c);
    // Example: a 1000 x 1000 viewport at aspect 2 and rotation 90 is fitted at aspect 0.5, giving
    // d = 0.5 and c = 1. The picture's own extents are then a = 1 and b = 0.5, and turning them
    // gives a footprint 0.5 wide and 1 tall.
    const float a = quarter ? c : d, b = quarter ? d : c;  // the picture's own half extents
    // Corners in the order left-top, left-bottom, right-top, right-bottom.
    const float quad[8] = {-a, b, -a, -b, a, b, a, -b};
    for (int k = 0; k < 4; ++k) {
        const float x = quad[2 * k], y = quad[2 * k + 1];
        float rx = x, ry = y;  // turned clockwise on screen (y up)
        if (rotation == 90) { rx = y; ry = -x; }
        else if (rotation == 180) { rx = -x; ry = -y; }
        else if (rotation == 270) { rx = -y; ry = x; }
        model->planeVertices[3 * k] = rx;
        model->planeVertices[3 * k + 1] = ry;
        model->planeVertices[3 * k + 2] = 0;
    }
}

// Runs each type's set-up steps in a fixed order, and the single and twin lens models parse their
// calibration first. A true result only says the type was known.
bool model_setupForDevice(PanoModel* model) {
    if (!model) return false;
    switch (typeOf(model->desc.deviceId, model->desc.kind)) {
        case kStandard:
            modelStandard_initShader(model);
            modelStandard_initVertexCoords(model);
            modelStandard_initTexCoords(model);
            return true;
        case kSingle:
            modelSphereEye_parseCalibration(model);
            modelSphereEye_initShader(model);
            modelSphereEye_initVertexCoords(model);
            modelSphereEye_initTexCoords(model);
            return true;
        case kTwin:
            modelSphere2Eye_parseCalibration(model);
            modelSphere2Eye_initShader(model);
            modelSphere2Eye_initVertexCoords(model);
            modelSphere2Eye_initTexCoords(model);
            return true;
        case kFour:
            modelSphere4_initdata(model);
            modelSphere4_initShader(model);
            modelSphere4_initVertexCoords(model);
            return true;
        case kCube:
            modelCube_initShader(model);
            modelCube_initTexCoords(model);
            modelCube_initVertexCoords(model);
            return true;
        case kNone: break;
    }
    return false;
}

// Draws through the type's own draw call with the given modelView; an unknown type draws nothing.
void model_drawForDevice(PanoModel* model, const float* modelView) {
    if (!model) return;
    switch (typeOf(model->desc.deviceId, model->desc.kind)) {
        case kStandard: modelStandard_draw(model, modelView); break;
        case kSingle: modelSphereEye_draw(model, modelView); break;
        case kTwin: modelSphere2Eye_draw(model, modelView); break;
        case kFour: modelSphere4_draw(model, modelView); break;
        case kCube: modelCube_draw(model, modelView); break;
        case kNone: break;
    }
}

}  // extern "C"
