// Four-lens slot (device 4001). Its calibration is never parsed and its coordinates are
// never built, so it draws nothing; the shader and weight texture are ready for a mapping.
#include <GL/glew.h>

#include <cstdio>

#include "render/model/model_gl.h"
#include "render/model/model_records.h"
#include "render/model/models.h"

namespace {

// Passes four lens coordinates and four weight coordinates straight to the fragment stage.
const char* kVertex =
    "uniform mat4 u_MVPMatrix;\n"
    "attribute vec4 a_Position;\n"
    "attribute vec2 a_TexCoordinate0;\n"
    "attribute vec2 a_TexCoordinate1;\n"
    "attribute vec2 a_TexCoordinate2;\n"
    "attribute vec2 a_TexCoordinate3;\n"
    "attribute vec2 a_weightCoordinate0;\n"
    "attribute vec2 a_weightCoordinate1;\n"
    "attribute vec2 a_weightCoordinate2;\n"
    "attribute vec2 a_weightCoordinate3;\n"
    "varying vec2 v_tc0;\n"
    "varying vec2 v_tc1;\n"
    "varying vec2 v_tc2;\n"
    "varying vec2 v_tc3;\n"
    "varying vec2 v_wc0;\n"
    "varying vec2 v_wc1;\n"
    "varying vec2 v_wc2;\n"
    "varying vec2 v_wc3;\n"
    "void main() {\n"
    "    v_tc0 = a_TexCoordinate0; v_tc1 = a_TexCoordinate1;\n"
    "    v_tc2 = a_TexCoordinate2; v_tc3 = a_TexCoordinate3;\n"
    "    v_wc0 = a_weightCoordinate0; v_wc1 = a_weightCoordinate1;\n"
    "    v_wc2 = a_weightCoordinate2; v_wc3 = a_weightCoordinate3;\n"
    "    gl_Position = u_MVPMatrix * a_Position;\n"
    "}\n";

// With viewtype 1, the shader blends the four lens samples by the red channel of the weight
// texture, divided by the weights' sum. For example, weights (0.5, 0.5, 0, 0) average lenses 0 and
// 1. The sum is floored at 1e-6, so all-zero weights give black rather than a division by zero.
// Any other viewtype shows lens 0 alone.
const char* kFragment =
    "uniform sampler2D u_Texture;\n"
    "uniform sampler2D weight_Texture;\n"
    "uniform int viewtype;\n"
    "varying vec2 v_tc0;\n"
    "varying vec2 v_tc1;\n"
    "varying vec2 v_tc2;\n"
    "varying vec2 v_tc3;\n"
    "varying vec2 v_wc0;\n"
    "varying vec2 v_wc1;\n"
    "varying vec2 v_wc2;\n"
    "varying vec2 v_wc3;\n"
    "void main() {\n"
    "    vec4 s0 = texture2D(u_Texture, v_tc0);\n"
    "    if (viewtype != 1) { gl_FragColor = s0; return; }\n"
    "    float w0 = texture2D(weight_Texture, v_wc0).r;\n"
    "    float w1 = texture2D(weight_Texture, v_wc1).r;\n"
    "    float w2 = texture2D(weight_Texture, v_wc2).r;\n"
    "    float w3 = texture2D(weight_Texture, v_wc3).r;\n"
    "    float sum = max(w0 + w1 + w2 + w3, 1e-6);\n"
    "    vec3 c = s0.rgb * w0 + texture2D(u_Texture, v_tc1).rgb * w1 +\n"
    "             texture2D(u_Texture, v_tc2).rgb * w2 + texture2D(u_Texture, v_tc3).rgb * w3;\n"
    "    gl_FragColor = vec4(c / sum, 1.0);\n"
    "}\n";

Sphere4Model* fourOf(PanoModel* model) { return reinterpret_cast<Sphere4Model*>(model); }

}  // namespace

extern "C" {

void modelSphere4_initdata(PanoModel* model) {
    if (!model) return;
    Sphere4Model* four = fourOf(model);
    // The four-lens string is never parsed, so originwidth is usually 0.
    four->sizeRatio = model->desc.originwidth > 0
                          ? static_cast<float>(model->desc.frameWidth / model->desc.originwidth)
                          : 0.0f;
    std::printf("glModelSpheref4->size_ratio = %f\n", four->sizeRatio);
}

void modelSphere4_initShader(PanoModel* model) {
    if (!model) return;
    Sphere4Model* four = fourOf(model);
    // Lens 0's attribute doubles as the common texCoordLocation.
    const GLuint program = modelgl::buildProgram(model, kVertex, kFragment, "a_TexCoordinate0");
    char name[32];
    for (int i = 0; i < 4; ++i) {
        // Builds each attribute name from the index, such as a_weightCoordinate2. Each location is
        // -1 if the build failed or the attribute is not in the linked program.
        std::snprintf(name, sizeof name, "a_TexCoordinate%d", i);
        four->texCoordLocations[i] = program ? glGetAttribLocation(program, name) : -1;
        std::snprintf(name, sizeof name, "a_weightCoordinate%d", i);
        four->weightCoordLocations[i] = program ? glGetAttribLocation(program, name) : -1;
    }
    four->weightTextureLocation = program ? glGetUniformLocation(program, "weight_Texture") : -1;
    four->viewtypeLocation = program ? glGetUniformLocation(program, "viewtype") : -1;
}

void modelSphere4_initVertexCoords(PanoModel* model) {
    if (!model) return;
    // Uses the generic sphere vertices. The print shows the first coordinate, or 0 when none was
    // built.
    model_initVertexCoords(model);
    std::printf("modelSpheref4_initVertexCoords = %f\n",
                model->sphereVertices ? model->sphereVertices[0] : 0.0f);
}

// Uploads a weight map of one byte per texel, creating the texture on the first call and replacing
// its contents on later ones. A null buffer or a non-positive size is ignored.
void modelSphere4_setBuffer(PanoModel* model, const uint8_t* bytes, int width, int height) {
    if (!model || !bytes || width <= 0 || height <= 0) return;
    Sphere4Model* four = fourOf(model);
    if (!four->weightTexture) glGenTextures(1, &four->weightTexture);
    glBindTexture(GL_TEXTURE_2D, four->weightTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Reads rows tightly packed, so widths that are not a multiple of 4 still work; the setting
    // stays in effect for later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // Luminance copies each byte into r, g and b, which is why the shader reads .r.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, width, height, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                 bytes);
}

void modelSphere4_draw(PanoModel* model, const float* modelView) {
    if (!model || model->program <= 0) return;
    Sphere4Model* four = fourOf(model);
    // Draws nothing unless all eight coordinate arrays exist.
    for (int i = 0; i < 4; ++i)
        if (!four->lensCoords[i] || !four->weightCoords[i]) return;
    // Only the positions and count are used from this; the lens arrays are bound one by one below.
    const modelgl::Geometry g = modelgl::geometryFor(model, four->lensCoords[0]);
    if (!g.positions || g.count <= 3) return;
    glUseProgram(static_cast<GLuint>(model->program));
    // Weights go on unit 1 and the picture on unit 0. Unit 0 is left active, so later binds go to
    // it.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, four->weightTexture);
    glActiveTexture(GL_TEXTURE0);
    glUniform1i(model->textureLocation, 0);
    glUniform1i(four->weightTextureLocation, 1);
    // Mode 5 gives 3, mode 6 gives 2, and the sphere gives 1; only 1 blends.
    glUniform1i(four->viewtypeLocation, model->viewMode == 5 ? 3 : model->viewMode == 6 ? 2 : 1);
    modelgl::loadMvp(model, modelView);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(model->positionLocation);
    glVertexAttribPointer(model->positionLocation, 3, GL_FLOAT, GL_FALSE, 0, g.positions);
    for (int i = 0; i < 4; ++i) {
        // In mode 5 every lens samples the quad's coordinates, while the weights stay per lens.
        const float* coords = model->viewMode == 5 ? GL_MODEL_ORIGIN_TEXTURE_COORDS : four->lensCoords[i];
        glEnableVertexAttribArray(four->texCoordLocations[i]);
        glVertexAttribPointer(four->texCoordLocations[i], 2, GL_FLOAT, GL_FALSE, 0, coords);
        glEnableVertexAttribArray(four->weightCoordLocations[i]);
        glVertexAttribPointer(four->weightCoordLocations[i], 2, GL_FLOAT, GL_FALSE, 0,
                              four->weightCoords[i]);
    }
    glDrawArrays(GL_TRIANGLE_STRIP, 0, g.count);
    glDisableVertexAttribArray(model->positionLocation);
    // All nine attributes end disabled.
    for (int i = 0; i < 4; ++i) {
        glDisableVertexAttribArray(four->texCoordLocations[i]);
        glDisableVertexAttribArray(four->weightCoordLocations[i]);
    }
}

}  // extern "C"
