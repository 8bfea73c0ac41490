/*
 * Builds the GL programs that the models draw with, and holds the draw helpers they share. A
 * per-thread picture format chooses how sampling works: at -1 the fragment source is used as
 * written, with one RGBA sampler on unit 0; at any other value the u_Texture declaration and its
 * texture2D calls are rewritten into a function that reads up to three picture planes on units
 * kPlaneUnit0..+2. setSourceSampling must run before buildProgram for a program to take the plane
 * path. buildProgram stores the program and the common locations in the model. At draw time
 * loadMvp, geometryFor and drawStrip upload the matrix, choose the arrays for the view mode and
 * issue the strip.
 */
#include "render/model/model_gl.h"

#include <string>

#include "render/core/picture_format.h"
#include "render/model/model_records.h"
#include "render/utils/gl_program.h"
#include "render/utils/matrix.h"

namespace modelgl {

namespace {

// -1 selects the plain RGBA path. buildProgram reads this value once for each program it builds.
thread_local int t_sourceFormat = -1;

// Samples the decoded picture where the model would sample its RGBA texture: the planes'
// own layout (padding past the width never reached) and the picture's colour matrix.
const char* kSampleHead =
    "uniform sampler2D pano_plane0;\n"
    "uniform sampler2D pano_plane1;\n"
    "uniform sampler2D pano_plane2;\n"
    "uniform float pano_xscale;\n"
    "uniform vec4 pano_cscale;\n"
    "uniform vec3 pano_maxs;\n"
    "uniform mat3 pano_yuv2rgb;\n"
    "uniform vec3 pano_offset;\n"
    "vec4 pano_sample(vec2 tc) {\n"
    "    vec2 t0 = vec2(min(tc.x * pano_xscale, pano_maxs.x), tc.y);\n"
    "    vec2 t1 = vec2(min(tc.x * pano_cscale.x, pano_maxs.y), tc.y * pano_cscale.y);\n"
    "    vec2 t2 = vec2(min(tc.x * pano_cscale.z, pano_maxs.z), tc.y * pano_cscale.w);\n"
    "    vec3 yuv;\n";
// For YUV formats the fetch text fills yuv, and this tail converts it with the picture's matrix
// and offset. Other formats get only a closing brace, so their fetch text must return the colour
// itself.
const char* kSampleTail =
    "    return vec4(pano_yuv2rgb * (yuv + pano_offset), 1.0);\n"
    "}\n";

// Returns an empty string when the format is unknown or has no direct fetch. An empty fetch leaves
// the source unchanged.
std::string fetchFor(int format) {
    const PictureFormatDesc* f = pictureFormat_find(format);
    return f && f->directFetch ? std::string(f->directFetch) : std::string();
}

// The model's fragment program with its RGBA texture replaced by the picture's planes.
std::string withDirectSampling(const char* fragmentSource, int format) {
    std::string src(fragmentSource);
    const std::string decl = "uniform sampler2D u_Texture;\n";
    // Only the first declaration is replaced. A source without it keeps its RGBA sampler.
    const size_t at = src.find(decl);
    const std::string fetch = fetchFor(format);
    if (at == std::string::npos || fetch.empty()) return src;
    const PictureFormatDesc* f = pictureFormat_find(format);
    // After this replacement u_Texture no longer exists in the program, so buildProgram reads its
    // location as -1.
    src.replace(at, decl.size(), std::string(kSampleHead) + fetch + (f->isYuv ? kSampleTail : "}\n"));
    const std::string call = "texture2D(u_Texture,";
    // Only the exact text, with no space before the comma, is rewritten: "texture2D(u_Texture, v)"
    // becomes "pano_sample( v)". Searching on from pos cannot loop, because the replacement does
    // not contain the pattern. Other samplers, such as weight_Texture, keep texture2D.
    for (size_t pos = src.find(call); pos != std::string::npos; pos = src.find(call, pos))
        src.replace(pos, call.size(), "pano_sample(");
    return src;
}

}  // namespace

const char* const kPlainFragment =
    "uniform sampler2D u_Texture;\n"
    "varying vec2 v_TexCoordinate;\n"
    "void main() {\n"
    "    gl_FragColor = texture2D(u_Texture, v_TexCoordinate);\n"
    "}\n";

void setSourceSampling(int pictureFormat) { t_sourceFormat = pictureFormat; }
int sourceSampling() { return t_sourceFormat; }

GLuint buildProgram(PanoModel* model, const char* vertexSource, const char* fragmentSource,
                    const char* texCoordAttribute) {
    // The format is read once, so changing the setting later leaves programs that are already
    // built as they are.
    const int direct = t_sourceFormat;
    const std::string fragment = direct >= 0 ? withDirectSampling(fragmentSource, direct) : std::string(fragmentSource);
    const GLuint program = openglutil_loadShaders(vertexSource, fragment.c_str());
    // Sampler units are program state, so they are set once here, to units 4, 5 and 6. The
    // caller's current program is restored afterwards.
    if (program && direct >= 0) {
        GLint previous = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
        glUseProgram(program);
        const char* names[3] = {"pano_plane0", "pano_plane1", "pano_plane2"};
        for (int k = 0; k < 3; ++k) glUniform1i(glGetUniformLocation(program, names[k]), kPlaneUnit0 + k);
        glUseProgram(static_cast<GLuint>(previous));
    }
    model->program = static_cast<int32_t>(program);
    // On failure the program is 0 and all four locations are -1. The draw functions return early
    // when program <= 0.
    if (!program) {
        model->mvpLocation = model->positionLocation = -1;
        model->textureLocation = model->texCoordLocation = -1;
        return 0;
    }
    model->mvpLocation = glGetUniformLocation(program, "u_MVPMatrix");
    model->positionLocation = glGetAttribLocation(program, "a_Position");
    model->textureLocation = glGetUniformLocation(program, "u_Texture");
    // Models with several coordinate sets pass the name of their first set here.
    model->texCoordLocation = glGetAttribLocation(program, texCoordAttribute);
    return program;
}

// The uniform upload applies to the current program, so callers must call glUseProgram first. A
// null modelView gives mvp = projection.
void loadMvp(PanoModel* model, const float* modelView) {
    float identity[16];
    if (!modelView) {
        matrix_setIdentityM(identity, 0);
        modelView = identity;
    }
    matrix_multiplyMM(model->mvp, 0, model->projection, 0, modelView, 0);
    glUniformMatrix4fv(model->mvpLocation, 1, GL_FALSE, model->mvp);
}

// A count of 0 marks a buffer that is too small, and the callers treat a count of 3 or less as
// nothing to draw. Mode 5 ignores sphereTexCoords and draws a 4-vertex quad.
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

// The client arrays need buffer 0 bound. A count of 0 draws nothing.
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
