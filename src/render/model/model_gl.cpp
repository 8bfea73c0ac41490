#include "render/model/model_gl.h"

#include "render/model/model_records.h"
#include "render/utils/gl_program.h"
#include "render/utils/matrix.h"

namespace modelgl {

GLuint buildProgram(PanoModel* model, const char* vertexSource, const char* fragmentSource,
                    const char* texCoordAttribute) {
    const GLuint program = openglutil_loadShaders(vertexSource, fragmentSource);
    model->program = static_cast<int32_t>(program);
    if (!program) {
        model->mvpLocation = model->positionLocation = -1;
        model->textureLocation = model->texCoordLocation = -1;
        return 0;
    }
    model->mvpLocation = glGetUniformLocation(program, "u_MVPMatrix");
    model->positionLocation = glGetAttribLocation(program, "a_Position");
    model->textureLocation = glGetUniformLocation(program, "u_Texture");
    model->texCoordLocation = glGetAttribLocation(program, texCoordAttribute);
    return program;
}

void loadMvp(PanoModel* model, const float* modelView) {
    float identity[16];
    if (!modelView) {
        matrix_setIdentityM(identity, 0);
        modelView = identity;
    }
    matrix_multiplyMM(model->mvp, 0, model->projection, 0, modelView, 0);
    glUniformMatrix4fv(model->mvpLocation, 1, GL_FALSE, model->mvp);
}

Geometry geometryFor(const PanoModel* model, const float* sphereTexCoords) {
    switch (model->viewMode) {
        case 5:
            return {model->planeVertices, GL_MODEL_ORIGIN_TEXTURE_COORDS,
                    model->planeVertexCount >= PANO_PLANE_FLOATS ? 4 : 0};
        case 6:
            return {model->flatVertices, sphereTexCoords,
                    model->flatVertexCount >= PANO_SPHERE_FLOATS ? PANO_SPHERE_VERTEX_COUNT : 0};
        default:
            return {model->sphereVertices, sphereTexCoords,
                    model->sphereVertexCount >= PANO_SPHERE_FLOATS ? PANO_SPHERE_VERTEX_COUNT : 0};
    }
}

void drawStrip(const PanoModel* model, const Geometry& g) {
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(model->positionLocation);
    glEnableVertexAttribArray(model->texCoordLocation);
    glVertexAttribPointer(model->positionLocation, 3, GL_FLOAT, GL_FALSE, 0, g.positions);
    glVertexAttribPointer(model->texCoordLocation, 2, GL_FLOAT, GL_FALSE, 0, g.texCoords);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, g.count);
    glDisableVertexAttribArray(model->positionLocation);
    glDisableVertexAttribArray(model->texCoordLocation);
}

}  // namespace modelgl
