// Single-lens fisheye (devices 1 and 11): the lens looks up the sphere's y axis.
#include <GL/glew.h>

#include <cmath>
#include <cstring>

#include "render/model/calibration.h"
#include "render/model/fisheye.h"
#include "render/model/model_gl.h"
#include "render/model/model_records.h"
#include "render/model/models.h"

namespace {

// The vertex's y goes to the fragment stage as v_y. With the lens looking up the sphere's y axis,
// y alone tells how far a point lies from the lens axis, so the fragment program needs no other
// geometry to cut at the lens edge.
const char* kVertex =
    "uniform mat4 u_MVPMatrix;\n"
    "attribute vec4 a_Position;\n"
    "attribute vec2 a_TexCoordinate;\n"
    "varying vec2 v_TexCoordinate;\n"
    "varying float v_y;\n"
    "void main() {\n"
    "    v_TexCoordinate = a_TexCoordinate;\n"
    "    v_y = a_Position.y;\n"
    "    gl_Position = u_MVPMatrix * a_Position;\n"
    "}\n";

// modetype 2: the raw frame; 1: the lens picture, black past the lens edge (y <= ylimt).
const char* kFragment =
    "uniform sampler2D u_Texture;\n"
    "uniform float ylimt;\n"
    "uniform int modetype;\n"
    "varying vec2 v_TexCoordinate;\n"
    "varying float v_y;\n"
    "void main() {\n"
    "    if (modetype == 2 || v_y > ylimt) {\n"
    "        gl_FragColor = texture2D(u_Texture, v_TexCoordinate);\n"
    "    } else {\n"
    "        gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    }\n"
    "}\n";

// The cast relies on the record having been made for this model by model_new, which puts the
// common PanoModel part first.
SphereEyeModel* eyeOf(PanoModel* model) { return reinterpret_cast<SphereEyeModel*>(model); }

}  // namespace

extern "C" {

void modelSphereEye_parseCalibration(PanoModel* model) {
    if (!model) return;
    // Forcing the last byte to zero keeps the parser inside the fixed buffer even when the stored
    // string fills it.
    model->desc.calibration[sizeof(model->desc.calibration) - 1] = '\0';
    CalibrationInfo info;
    // A string that does not parse leaves the description as it was.
    if (calibration_parseSingle(model->desc.calibration, &info) != CALIBRATION_OK) return;
    calibration_applyToDesc(&info, &model->desc, 1);
}

void modelSphereEye_initShader(PanoModel* model) {
    if (!model) return;
    const GLuint program = modelgl::buildProgram(model, kVertex, kFragment);
    SphereEyeModel* eye = eyeOf(model);
    // A failed build leaves both locations at -1, and glUniform calls on -1 are ignored.
    eye->ylimtLocation = program ? glGetUniformLocation(program, "ylimt") : -1;
    eye->modetypeLocation = program ? glGetUniformLocation(program, "modetype") : -1;
}

void modelSphereEye_initVertexCoords(PanoModel* model) { model_initVertexCoords(model); }

void modelSphereEye_initTexCoords(PanoModel* model) {
    if (!model || !model->texCoords || model->texCoordCount < PANO_TEXCOORD_FLOATS) return;
    const LensCalibration* lens = &model->desc.lens[0];
    // The loops fill 80 bands of 161 column pairs with four floats each: the texture point on row
    // i, then on row i+1, so the strip zigzags along the band. Odd bands run their columns
    // backwards (c = 160 - j) so the strip carries on from where the last band ended. For example,
    // i = 1 and j = 0 give c = 160, written at float (0 + 161) * 4 = 644.
    for (int i = 0; i < 80; ++i) {
        for (int j = 0; j <= 160; ++j) {
            const float c = static_cast<float>((i % 2 == 0) ? j : 160 - j);
            float* out = model->texCoords + (j + 161 * i) * 4;
            fisheye_texCoord(model, lens, false, c, static_cast<float>(i), &out[0], &out[1]);
            fisheye_texCoord(model, lens, false, c, static_cast<float>(i + 1), &out[2], &out[3]);
        }
    }
}

void modelSphereEye_draw(PanoModel* model, const float* modelView) {
    if (!model || !model->texCoords || model->program <= 0) return;
    SphereEyeModel* eye = eyeOf(model);
    const modelgl::Geometry g = modelgl::geometryFor(model, model->texCoords);
    if (!g.positions || g.count <= 3) return;
    glUseProgram(static_cast<GLuint>(model->program));
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(model->textureLocation, 0);
    modelgl::loadMvp(model, modelView);
    // View mode 5 shows the raw frame, so the lens-edge cut is switched off.
    glUniform1i(eye->modetypeLocation, model->viewMode == 5 ? 2 : 1);
    const float degree = model->desc.degree;
    // When degree is 0 the uniform is not set here and keeps whatever value it was last given.
    if (degree != 0.0f) {
        // The lens edge lies degree/2 from the axis (the north pole). On the flat grid the
        // latitude runs linearly over +-flatHalfHeight; on the sphere the edge is at
        // y = cos(degree/2), whatever the window shape.
        float ylimt;
        // Worked values: for degree 220 the flat grid gives (1 - 220/180) * flatHalfHeight, about
        // -0.22 of it, and the sphere gives cos(110°), about -0.34. For degree 180 both give 0,
        // which is the equator.
        if (model->viewMode == 6)
            ylimt = (1.0f - degree / 180.0f) * model->flatHalfHeight;
        else
            ylimt = static_cast<float>(std::cos(degree / 2.0 * M_PI / 180.0));
        glUniform1f(eye->ylimtLocation, ylimt);
    }
    modelgl::drawStrip(model, g);
}

}  // extern "C"
