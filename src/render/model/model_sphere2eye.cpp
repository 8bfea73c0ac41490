// Twin-lens fisheye (devices 2000 and 2002): lens A covers the half of the sphere with
// x > 0, lens B the other half, cross-faded across the seam.
#include <GL/glew.h>

#include <cstring>

#include "render/model/calibration.h"
#include "render/model/fisheye.h"
#include "render/model/model_gl.h"
#include "render/model/model_records.h"
#include "render/model/models.h"

namespace {

// Passes both lens coordinates through, and hands the fragment stage the untransformed position.
// Its x picks the lens (A for x > 0), and its y narrows the seam near the y = -1 pole.
const char* kVertex =
    "uniform mat4 u_MVPMatrix;\n"
    "attribute vec4 a_Position;\n"
    "attribute vec2 a_TexCoordinateA;\n"
    "attribute vec2 a_TexCoordinateB;\n"
    "varying vec2 v_TexCoordinateA;\n"
    "varying vec2 v_TexCoordinateB;\n"
    "varying vec3 v_Position;\n"
    "void main() {\n"
    "    v_TexCoordinateA = a_TexCoordinateA;\n"
    "    v_TexCoordinateB = a_TexCoordinateB;\n"
    "    v_Position = a_Position.xyz;\n"
    "    gl_Position = u_MVPMatrix * a_Position;\n"
    "}\n";

// modetype 1 sphere, 2 flat grid, 3 raw frame. A blend width of zero (mask degree of 180
// or less) gives a hard seam instead of a division by zero or an inverted fade.
const char* kFragment =
    "uniform sampler2D u_Texture;\n"
    "uniform int modetype;\n"
    "uniform float yaw0;\n"
    "uniform float yaw1;\n"
    "uniform float gamma;\n"
    "uniform float v_maskdegree;\n"
    "uniform float x_rate;\n"
    "uniform float y_rate;\n"
    "varying vec2 v_TexCoordinateA;\n"
    "varying vec2 v_TexCoordinateB;\n"
    "varying vec3 v_Position;\n"
    "void main() {\n"
    "    vec4 colA = texture2D(u_Texture, v_TexCoordinateA);\n"
    "    vec4 col;\n"
    "    if (modetype == 3) {\n"
    "        col = colA;\n"
    "    } else {\n"
    "        vec4 colB = texture2D(u_Texture, v_TexCoordinateB);\n"
    "        float x = v_Position.x;\n"
    "        if (modetype == 1) {\n"
    "            float masksize = v_maskdegree / 180.0;\n"
    "            float yd = (v_Position.y + 1.0) * 90.0;\n"
    "            if (yd < 5.0) masksize = yd * v_maskdegree / 5.0 / 180.0;\n"
    "            float alpha;\n"
    "            if (masksize <= 0.0) alpha = x > 0.0 ? 1.0 : 0.0;\n"
    "            else if (x < -masksize) alpha = 0.0;\n"
    "            else if (x > masksize) alpha = 1.0;\n"
    "            else alpha = (x + masksize) / (2.0 * masksize);\n"
    "            col = colA * alpha + colB * (1.0 - alpha);\n"
    "        } else {\n"
    "            float deg = x * 180.0 + 180.0;\n"
    "            float yr = y_rate > 0.0 ? y_rate : 1.0;\n"
    "            float yd = (v_Position.y / yr + 1.0) * 90.0;\n"
    "            float R = 90.0;\n"
    "            float R1 = v_maskdegree / 2.0;\n"
    "            float mask;\n"
    "            if (yd > 90.0) {\n"
    "                if (yd < R1 || yd > 180.0 - R1) {\n"
    "                    mask = 90.0;\n"
    "                } else {\n"
    "                    float e = 90.0 - yd;\n"
    "                    float outer = sqrt(max(R * R - e * e, 0.0));\n"
    "                    float inner = sqrt(max((R - R1) * (R - R1) - e * e, 0.0));\n"
    "                    mask = outer > 0.0 ? (outer - inner) / outer * 90.0 : 90.0;\n"
    "                }\n"
    "            } else {\n"
    "                mask = v_maskdegree / 2.0;\n"
    "            }\n"
    "            if (v_maskdegree <= 0.0) mask = 0.0;\n"
    "            mask *= x_rate;\n"
    "            float s0 = 180.0 - x_rate * 90.0;\n"
    "            float s1 = 180.0 + x_rate * 90.0;\n"
    "            if (s1 + mask > 360.0 && deg < 2.0 * mask) deg += 360.0;\n"
    "            if (s0 - mask < 0.0 && deg > 360.0 - 2.0 * mask) deg -= 360.0;\n"
    "            if (deg > s0 + mask && deg <= s1 - mask) {\n"
    "                col = colB;\n"
    "            } else if (mask > 0.0 && deg > s1 - mask && deg <= s1 + mask) {\n"
    "                float t = (deg - (s1 - mask)) / (2.0 * mask);\n"
    "                col = colA * t + colB * (1.0 - t);\n"
    "            } else if (mask > 0.0 && deg > s0 - mask && deg <= s0 + mask) {\n"
    "                float t = (deg - (s0 - mask)) / (2.0 * mask);\n"
    "                col = colB * t + colA * (1.0 - t);\n"
    "            } else {\n"
    "                col = colA;\n"
    "            }\n"
    "        }\n"
    "    }\n"
    "    float g = gamma > 0.0 ? gamma : 1.0;\n"
    "    gl_FragColor = vec4(pow(max(col.rgb, vec3(0.0)), vec3(1.0 / g)), 1.0);\n"
    "}\n";

Sphere2EyeModel* twinOf(PanoModel* model) { return reinterpret_cast<Sphere2EyeModel*>(model); }

}  // namespace

extern "C" {

// Parses the twin-lens calibration string into the description. On a parse error the description
// stays as it was.
void modelSphere2Eye_parseCalibration(PanoModel* model) {
    if (!model) return;
    // Forces a terminator into the last byte, so the parser cannot read past the buffer.
    model->desc.calibration[sizeof(model->desc.calibration) - 1] = '\0';
    CalibrationInfo info;
    if (calibration_parseTwin(model->desc.calibration, &info) != CALIBRATION_OK) return;
    calibration_applyToDesc(&info, &model->desc, 2);
}

// Lens A's coordinates take the common texCoordLocation through buildProgram. Lens B and the blend
// uniforms get their own locations, all -1 if the build failed.
void modelSphere2Eye_initShader(PanoModel* model) {
    if (!model) return;
    Sphere2EyeModel* twin = twinOf(model);
    const GLuint program = modelgl::buildProgram(model, kVertex, kFragment, "a_TexCoordinateA");
    auto uniform = [program](const char* name) {
        return program ? glGetUniformLocation(program, name) : -1;
    };
    twin->texCoordBLocation = program ? glGetAttribLocation(program, "a_TexCoordinateB") : -1;
    twin->modetypeLocation = uniform("modetype");
    twin->yaw0Location = uniform("yaw0");
    twin->yaw1Location = uniform("yaw1");
    twin->gammaLocation = uniform("gamma");
    twin->maskdegreeLocation = uniform("v_maskdegree");
    twin->xrateLocation = uniform("x_rate");
    twin->yrateLocation = uniform("y_rate");
}

// Uses the same vertex grid as the generic models.
void modelSphere2Eye_initVertexCoords(PanoModel* model) { model_initVertexCoords(model); }

// Builds two coordinate sets in the same layout, lens A into texCoords and lens B into
// spareCoords, so vertex n of the strip has a pair in each. The grid is 80 rows by 161 columns,
// each cell four floats for row i and row i + 1. Odd rows run the column from 160 back to 0 to
// keep one zigzag strip. Both buffers must be allocated and large enough, or nothing is written.
void modelSphere2Eye_initTexCoords(PanoModel* model) {
    if (!model || !model->texCoords || !model->spareCoords ||
        model->texCoordCount < PANO_TEXCOORD_FLOATS || model->spareCoordCount < PANO_TEXCOORD_FLOATS)
        return;
    const LensCalibration* A = &model->desc.lens[0];
    const LensCalibration* B = &model->desc.lens[1];
    for (int i = 0; i < 80; ++i) {
        for (int j = 0; j <= 160; ++j) {
            const float c = static_cast<float>((i % 2 == 0) ? j : 160 - j);
            // Cell (i = 1, j = 0) starts at float (0 + 161) * 4 = 644 and uses column c = 160.
            const int at = (j + 161 * i) * 4;
            float* a = model->texCoords + at;
            float* b = model->spareCoords + at;
            fisheye_texCoord(model, A, true, c, static_cast<float>(i), &a[0], &a[1]);
            fisheye_texCoord(model, A, true, c, static_cast<float>(i + 1), &a[2], &a[3]);
            fisheye_texCoord(model, B, true, c, static_cast<float>(i), &b[0], &b[1]);
            fisheye_texCoord(model, B, true, c, static_cast<float>(i + 1), &b[2], &b[3]);
        }
    }
}

void modelSphere2Eye_draw(PanoModel* model, const float* modelView) {
    if (!model || !model->texCoords || !model->spareCoords || model->program <= 0) return;
    Sphere2EyeModel* twin = twinOf(model);
    modelgl::Geometry g = modelgl::geometryFor(model, model->texCoords);
    // In mode 5 both lenses use the quad's coordinates, and modetype 3 then shows only lens A.
    const float* coordsB = model->viewMode == 5 ? GL_MODEL_ORIGIN_TEXTURE_COORDS : model->spareCoords;
    // Needs a strip of at least 4 vertices. geometryFor returns count 0 when the buffer is too
    // small.
    if (!g.positions || g.count <= 3) return;
    glUseProgram(static_cast<GLuint>(model->program));
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(model->textureLocation, 0);
    // A null modelView gives identity here, unlike the cube, which falls back to the model's own
    // matrix.
    modelgl::loadMvp(model, modelView);
    // Flat mode maps x in -1..1 to deg 0..360, and shows B between s0 = 180 - 90 * x_rate and s1 =
    // 180 + 90 * x_rate, cross-faded over mask on each side; with x_rate 1 that band is 90..270.
    // x_rate and y_rate are set only in mode 6, and in other modes the uniforms keep their last
    // values.
    int modetype = 1;
    if (model->viewMode == 5) {
        modetype = 3;
    } else if (model->viewMode == 6) {
        modetype = 2;
        glUniform1f(twin->xrateLocation, model->flatHalfWidth);
        glUniform1f(twin->yrateLocation, model->flatHalfHeight);
    }
    glUniform1i(twin->modetypeLocation, modetype);
    glUniform1f(twin->yaw0Location, model->desc.lens[0].yaw);
    glUniform1f(twin->yaw1Location, model->desc.lens[1].yaw);
    // A gamma of 1 makes the final pow leave colours as they are, apart from clamping negatives to
    // 0.
    glUniform1f(twin->gammaLocation, 1.0f);
    // The fade is maskdegree - 180 wide; a lens that sees 180 degrees or less leaves no
    // overlap to fade over.
    const float mask = model->desc.maskdegree - 180.0f;
    // Sphere mode fades from B to A over x in -mask/180..mask/180. For example, a maskdegree of
    // 200 gives mask 20: the fade runs from x = -0.111 to 0.111, with alpha 0.5 at x = 0. Within 5
    // degrees of the y = -1 pole the width shrinks linearly to 0.
    glUniform1f(twin->maskdegreeLocation, mask > 0.0f ? mask : 0.0f);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(model->positionLocation);
    glEnableVertexAttribArray(model->texCoordLocation);
    // The B attribute is enabled and disabled alongside the common two, which is why drawStrip,
    // which handles only those two, is not used.
    glEnableVertexAttribArray(twin->texCoordBLocation);
    glVertexAttribPointer(model->positionLocation, 3, GL_FLOAT, GL_FALSE, 0, g.positions);
    glVertexAttribPointer(model->texCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, g.texCoords);
    glVertexAttribPointer(twin->texCoordBLocation, 2, GL_FLOAT, GL_FALSE, 0, coordsB);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, g.count);
    glDisableVertexAttribArray(model->positionLocation);
    glDisableVertexAttribArray(model->texCoordLocation);
    glDisableVertexAttribArray(twin->texCoordBLocation);
}

}  // extern "C"
