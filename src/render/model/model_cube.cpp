// Cube source: six faces, each a patch of the unit sphere, sampling its own rectangle of
// the merged face texture.
#include <GL/glew.h>

#include <cmath>

#include "render/model/model_gl.h"
#include "render/model/model_records.h"
#include "render/model/models.h"

namespace {

// Six faces x four corners (c0, c1, c2, c3) x (x, y, z).
const float sCubeVec[6][4][3] = {
    {{1, 1, 1}, {-1, 1, 1}, {1, -1, 1}, {-1, -1, 1}},
    {{-1, 1, -1}, {1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
    {{1, 1, -1}, {1, 1, 1}, {1, -1, -1}, {1, -1, 1}},
    {{-1, 1, 1}, {-1, 1, -1}, {-1, -1, 1}, {-1, -1, -1}},
    {{1, 1, -1}, {-1, 1, -1}, {1, 1, 1}, {-1, 1, 1}},
    {{1, -1, 1}, {-1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
};

// The standard program, with the face's rectangle applied to the texture coordinate.
const char* kVertex =
    "uniform mat4 u_MVPMatrix;\n"
    "uniform vec4 u_TexRect;\n"
    "attribute vec4 a_Position;\n"
    "attribute vec2 a_TexCoordinate;\n"
    "varying vec2 v_TexCoordinate;\n"
    "void main() {\n"
    "    v_TexCoordinate = u_TexRect.xy + a_TexCoordinate * u_TexRect.zw;\n"
    "    gl_Position = u_MVPMatrix * a_Position;\n"
    "}\n";

// Valid only for a model allocated as a CubeModel, because the cast relies on PanoModel being its
// first member.
CubeModel* cubeOf(PanoModel* model) { return reinterpret_cast<CubeModel*>(model); }

}  // namespace

extern "C" {

// Copies the 24 floats into the model; a null model or table leaves the rects as they were. Each
// rect reaches the vertex shader as u_TexRect, which maps tc to xy + tc * zw. For example, with
// rect (0.5, 0, 0.25, 1), tc (0.5, 0.5) samples (0.625, 0.5).
void modelCube_setFaceRects(PanoModel* model, const float rects[6][4]) {
    if (!model || !rects) return;
    CubeModel* cube = cubeOf(model);
    for (int f = 0; f < 6; ++f)
        for (int k = 0; k < 4; ++k) cube->faceRects[f][k] = rects[f][k];
}

void modelCube_initShader(PanoModel* model) {
    if (!model) return;
    const GLuint program = modelgl::buildProgram(model, kVertex, modelgl::kPlainFragment);
    // The location is -1 when the build failed. In that case program is 0, and the draw returns
    // before using it.
    cubeOf(model)->texRectLocation = program ? glGetUniformLocation(program, "u_TexRect") : -1;
}

// Fills one strip grid shared by all six faces: 30 rows by 31 columns, each cell holding two (u,
// v) pairs, one on row j and one on row j + 1. Even rows run u up and odd rows run it back down,
// so one triangle strip zigzags through every row without a jump. s times 30 rounds to 1, so u and
// v reach the far edge.
void modelCube_initTexCoords(PanoModel* model) {
    if (!model || !model->texCoords || model->texCoordCount < PANO_CUBE_TEXCOORD_FLOATS) return;
    const float s = 0.033333335f;
    for (int j = 0; j < 30; ++j) {
        for (int k = 0; k <= 30; ++k) {
            const float u = (j % 2 == 0) ? k * s : 1.0f - k * s;
            // Cell (j = 1, k = 0) starts at float (0 + 31) * 4 = 124 and holds (1, s, 1, 2s).
            float* out = model->texCoords + (k + 31 * j) * 4;
            out[0] = u;
            out[1] = j * s;
            out[2] = u;
            out[3] = j * s + s;
        }
    }
}

// Reads the texture coordinates as vertex parameters, so modelCube_initTexCoords must run first.
// Vertex n takes pair n as (u, v), interpolates bilinearly between the face corners c0..c3, and
// pushes the point out onto the unit sphere.
void modelCube_initVertexCoords(PanoModel* model) {
    if (!model || !model->texCoords || model->texCoordCount < PANO_CUBE_TEXCOORD_FLOATS) return;
    for (int f = 0; f < 6; ++f) {
        float* out = model->faceVertices[f];
        // A face whose buffer is missing or too small is skipped here; the draw also skips a face
        // with a null buffer.
        if (!out || model->faceVertexCount < PANO_CUBE_FACE_FLOATS) continue;
        const float(*c)[3] = sCubeVec[f];
        for (int n = 0; n < PANO_CUBE_FACE_VERTICES; ++n) {
            const float u = model->texCoords[2 * n];
            const float v = model->texCoords[2 * n + 1];
            float p[3];
            for (int a = 0; a < 3; ++a)
                p[a] = (c[0][a] * (1 - u) + c[1][a] * u) * (1 - v) + (c[2][a] * (1 - u) + c[3][a] * u) * v;
            // Face 0 at u = v = 0.5 gives (0, 0, 1), of length 1. At u = v = 0 it gives (1, 1, 1),
            // which normalises to about (0.577, 0.577, 0.577).
            const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            for (int a = 0; a < 3; ++a) out[3 * n + a] = len > 0 ? p[a] / len : 0.0f;
        }
    }
}

void modelCube_draw(PanoModel* model, const float* modelView) {
    if (!model || !model->texCoords || model->program <= 0) return;
    CubeModel* cube = cubeOf(model);
    glUseProgram(static_cast<GLuint>(model->program));
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(model->textureLocation, 0);
    // A null modelView falls back to the model's own matrix, and loadMvp uses identity if that is
    // null too.
    modelgl::loadMvp(model, modelView ? modelView : model->modelView);
    // With a buffer bound, the attribute pointers would be read as offsets into it, so buffer 0 is
    // bound for these client arrays.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(model->positionLocation);
    glEnableVertexAttribArray(model->texCoordLocation);
    // The texture coordinates are shared by every face; only the positions change per face.
    glVertexAttribPointer(model->texCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, model->texCoords);
    // A model with fewer than six texture ids draws only that many faces: 3 ids draw faces 0 to 2.
    const int faces = model->textureIdSize < 6 ? model->textureIdSize : 6;
    for (int f = 0; f < faces; ++f) {
        if (!model->faceVertices[f]) continue;
        // A face texture of its own when the model has one, else the merged source texture.
        GLuint tex = model->faceTextures[f] ? model->faceTextures[f]
                                            : static_cast<GLuint>(model->desc.textureIds[0]);
        // A zero id leaves whatever texture was already bound on unit 0.
        if (tex) glBindTexture(GL_TEXTURE_2D, tex);
        glUniform4fv(cube->texRectLocation, 1, cube->faceRects[f]);
        glVertexAttribPointer(model->positionLocation, 3, GL_FLOAT, GL_FALSE, 0,
                              model->faceVertices[f]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, PANO_CUBE_FACE_VERTICES);
    }
    // Both attributes end disabled, as drawStrip also leaves them.
    glDisableVertexAttribArray(model->positionLocation);
    glDisableVertexAttribArray(model->texCoordLocation);
}

}  // extern "C"
