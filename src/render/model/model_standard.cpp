// Equirectangular source mapped onto the sphere, the flat grid or the quad.
#include <GL/glew.h>

#include "render/model/model_gl.h"
#include "render/model/model_records.h"
#include "render/model/models.h"

namespace {

const char* kVertex =
    "uniform mat4 u_MVPMatrix;\n"
    "attribute vec4 a_Position;\n"
    "attribute vec2 a_TexCoordinate;\n"
    "varying vec2 v_TexCoordinate;\n"
    "void main() {\n"
    "    v_TexCoordinate = a_TexCoordinate;\n"
    "    gl_Position = u_MVPMatrix * a_Position;\n"
    "}\n";

}  // namespace

extern "C" {

void modelStandard_initShader(PanoModel* model) {
    if (!model) return;
    modelgl::buildProgram(model, kVertex, modelgl::kPlainFragment);
}

void modelStandard_initVertexCoords(PanoModel* model) { model_initVertexCoords(model); }

void modelStandard_initTexCoords(PanoModel* model) {
    if (!model || !model->texCoords || model->texCoordCount < PANO_TEXCOORD_FLOATS) return;
    for (int j = 0; j < 80; ++j) {
        for (int k = 0; k <= 160; ++k) {
            const float u = (j % 2 == 0) ? k / 160.0f : 1.0f - k / 160.0f;
            float* out = model->texCoords + (k + 161 * j) * 4;
            out[0] = u;
            out[1] = j / 80.0f;
            out[2] = u;
            out[3] = 0.0125f + j / 80.0f;
        }
    }
}

void modelStandard_draw(PanoModel* model, const float* modelView) {
    if (!model) return;
    const modelgl::Geometry g = modelgl::geometryFor(model, model->texCoords);
    if (!g.positions || !g.texCoords || g.count <= 3) return;
    glUseProgram(static_cast<GLuint>(model->program));
    if (model->program <= 0) return;
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(model->textureLocation, 0);
    modelgl::loadMvp(model, modelView);
    modelgl::drawStrip(model, g);
}

}  // extern "C"
