// Equirectangular source mapped onto the sphere, the flat grid or the quad. A picture with
// more than the plain layout (stereo eyes, a cropped tile, cube faces) is sampled through
// its layout per fragment; the mesh keeps the whole sphere's equirectangular coordinates.
#include <GL/glew.h>

#include <cstdio>
#include <string>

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

// Fragment program of a described layout. PROJECTION (defined ahead of this text) picks the
// mapping: 0 equirectangular tile, 1 cube map 3x2, 2 equi-angular cube map 3x2. v_TexCoordinate
// is the sphere point as a whole-sphere equirectangular coordinate (x: longitude from -180 at
// 0 to 180 at 1, the picture's centre ahead; y: latitude from 90 at 0 to -90 at 1).
const char* kLayoutFragment =
    "uniform sampler2D u_Texture;\n"
    "varying vec2 v_TexCoordinate;\n"
    "uniform vec4 u_EyeRect;\n"    // the eye drawn (left for anaglyph): x, y, w, h of the frame
    "uniform vec4 u_OtherRect;\n"  // the right eye, for anaglyph
    "uniform float u_Anaglyph;\n"
    "uniform float u_Raw;\n"       // 1: the frame as recorded (as-recorded view)
    "uniform vec4 u_Tile;\n"       // covered part of the sphere: left, top, width, height
    "uniform vec2 u_EyeSize;\n"    // one eye's picture in pixels
    "uniform float u_Pad;\n"       // cube maps: pixels of padding at each edge of a face
    "const float PI = 3.14159265;\n"
    // Where the sphere point lies in one eye's picture (x, y: 0..1 from the top left) and
    // whether the picture covers it (z: 1 or 0). Selections are arithmetic rather than
    // branches where they can be: a software rasteriser runs both sides of a branch.
    "vec3 layoutPlace(vec2 e) {\n"
    "#if PROJECTION == 0\n"
    "    vec2 t = (e - u_Tile.xy) / u_Tile.zw;\n"
    "    vec2 inside = step(vec2(0.0), t) * step(t, vec2(1.0));\n"
    // Half a pixel inside: the other eye (or the far edge) never bleeds in.
    "    return vec3(clamp(t, 0.5 / u_EyeSize, 1.0 - 0.5 / u_EyeSize), inside.x * inside.y);\n"
    "#else\n"
    "    float lon = (e.x - 0.5) * 2.0 * PI;\n"
    "    float lat = (0.5 - e.y) * PI;\n"
    "    vec3 d = vec3(cos(lat) * sin(lon), sin(lat), cos(lat) * cos(lon));\n"  // x right, y up, z ahead
    "    vec3 a = abs(d);\n"
    "    vec2 cell;\n"
    "    vec2 f;\n"  // -1..1 across the face, left to right and top to bottom
    "#if PROJECTION == 1\n"
    // Rows: right, left, up / down, ahead, behind; the sides upright, up and down with
    // ahead towards the bottom and the top of the face respectively.
    "    if (a.x >= a.y && a.x >= a.z) {\n"
    "        if (d.x > 0.0) { cell = vec2(0.0, 0.0); f = vec2(-d.z, -d.y) / a.x; }\n"
    "        else { cell = vec2(1.0, 0.0); f = vec2(d.z, -d.y) / a.x; }\n"
    "    } else if (a.y >= a.z) {\n"
    "        if (d.y > 0.0) { cell = vec2(2.0, 0.0); f = vec2(d.x, d.z) / a.y; }\n"
    "        else { cell = vec2(0.0, 1.0); f = vec2(d.x, -d.z) / a.y; }\n"
    "    } else {\n"
    "        if (d.z > 0.0) { cell = vec2(1.0, 1.0); f = vec2(d.x, -d.y) / a.z; }\n"
    "        else { cell = vec2(2.0, 1.0); f = vec2(-d.x, -d.y) / a.z; }\n"
    "    }\n"
    "    vec2 cellSize = u_EyeSize / vec2(3.0, 2.0);\n"
    "    vec2 origin = cell * cellSize;\n"
    "#else\n"
    // Rows: left, ahead, right upright / down, behind, up lying on their side (the left of
    // the sphere towards the bottom of each face);
    // the faces are equal angles rather than equal distances, with a 2-pixel margin at the
    // picture's left and right edges and at the top and bottom of each row.
    "    if (a.x >= a.y && a.x >= a.z) {\n"
    "        if (d.x > 0.0) { cell = vec2(2.0, 0.0); f = vec2(-d.z, -d.y) / a.x; }\n"
    "        else { cell = vec2(0.0, 0.0); f = vec2(d.z, -d.y) / a.x; }\n"
    "    } else if (a.y >= a.z) {\n"
    "        if (d.y > 0.0) { cell = vec2(2.0, 1.0); f = vec2(d.z, -d.x) / a.y; }\n"
    "        else { cell = vec2(0.0, 1.0); f = vec2(-d.z, -d.x) / a.y; }\n"
    "    } else {\n"
    "        if (d.z > 0.0) { cell = vec2(1.0, 0.0); f = vec2(d.x, -d.y) / a.z; }\n"
    "        else { cell = vec2(1.0, 1.0); f = vec2(d.y, -d.x) / a.z; }\n"
    "    }\n"
    "    f = atan(f) * (4.0 / PI);\n"
    "    vec2 cellSize = vec2((u_EyeSize.x - 4.0) / 3.0, u_EyeSize.y * 0.5 - 4.0);\n"
    "    vec2 origin = vec2(2.0 + cell.x * cellSize.x, cell.y * u_EyeSize.y * 0.5 + 2.0);\n"
    "#endif\n"
    "    vec2 inner = cellSize - 2.0 * u_Pad;\n"
    "    vec2 p = origin + u_Pad + (f * 0.5 + 0.5) * inner;\n"
    // A pixel inside the face: linear filtering (and half-resolution chroma) never reaches
    // the neighbouring face, so the cube's edges show no seams.
    "    vec2 lo = origin + u_Pad + 1.0;\n"
    "    p = clamp(p, lo, max(lo, origin + cellSize - u_Pad - 1.0));\n"
    "    return vec3(p / u_EyeSize, 1.0);\n"
    "#endif\n"
    "}\n"
    "void main() {\n"
    "    vec3 q = layoutPlace(v_TexCoordinate);\n"
    "    vec2 tc = mix(u_EyeRect.xy + q.xy * u_EyeRect.zw, v_TexCoordinate, u_Raw);\n"
    "    vec4 c = texture2D(u_Texture, tc);\n"
    // Red-cyan anaglyph: red of the left eye, green and blue of the right eye, unmixed.
    "    if (u_Anaglyph > 0.5) {\n"
    "        vec4 o = texture2D(u_Texture, u_OtherRect.xy + q.xy * u_OtherRect.zw);\n"
    "        c = vec4(c.r, o.g, o.b, 1.0);\n"
    "    }\n"
    "    gl_FragColor = vec4(c.rgb * max(q.z, u_Raw), 1.0);\n"
    "}\n";

StandardModel* standardOf(PanoModel* model) { return reinterpret_cast<StandardModel*>(model); }

// The layout the model draws: the description's, checked against the picture; absurd values
// give the plain layout.
MediaLayout checkedLayout(const PanoModel* model) {
    MediaLayout layout = model->desc.layout;
    char reason[128] = {};
    if (mediaLayout_validate(&layout, model->desc.frameWidth, model->desc.frameHeight, reason, sizeof reason) < 0)
        std::printf("modelStandard: layout refused (%s); drawn as a plain equirectangular picture\n", reason);
    return layout;
}

}  // namespace

extern "C" {

void modelStandard_initShader(PanoModel* model) {
    if (!model) return;
    StandardModel* m = standardOf(model);
    m->layout = checkedLayout(model);
    m->usesLayout = !mediaLayout_isPlain(&m->layout);
    if (!m->usesLayout) {
        // The plain picture keeps the plain program: nothing more per fragment.
        modelgl::buildProgram(model, kVertex, modelgl::kPlainFragment);
        return;
    }
    const std::string fragment =
        "#define PROJECTION " + std::to_string(m->layout.projection) + "\n" + kLayoutFragment;
    const GLuint program = modelgl::buildProgram(model, kVertex, fragment.c_str());
    if (!program) return;
    m->eyeRectLocation = glGetUniformLocation(program, "u_EyeRect");
    m->otherRectLocation = glGetUniformLocation(program, "u_OtherRect");
    m->anaglyphLocation = glGetUniformLocation(program, "u_Anaglyph");
    m->rawLocation = glGetUniformLocation(program, "u_Raw");
    m->tileLocation = glGetUniformLocation(program, "u_Tile");
    m->eyeSizeLocation = glGetUniformLocation(program, "u_EyeSize");
    m->padLocation = glGetUniformLocation(program, "u_Pad");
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
    StandardModel* m = standardOf(model);
    if (m->usesLayout) {
        const MediaLayout& L = m->layout;
        const int eye = model->desc.eye;
        float rect[4], other[4];
        mediaLayout_eyeRect(&L, eye == MEDIA_EYE_ANAGLYPH ? MEDIA_EYE_LEFT : eye, rect);
        mediaLayout_eyeRect(&L, MEDIA_EYE_RIGHT, other);
        glUniform4fv(m->eyeRectLocation, 1, rect);
        glUniform4fv(m->otherRectLocation, 1, other);
        glUniform1f(m->anaglyphLocation, eye == MEDIA_EYE_ANAGLYPH && L.stereo != MEDIA_STEREO_MONO ? 1.0f : 0.0f);
        glUniform1f(m->rawLocation, model->viewMode == VIEWMODE_ORIGINAL ? 1.0f : 0.0f);
        glUniform4f(m->tileLocation, float(L.cropLeft), float(L.cropTop), float(1 - L.cropLeft - L.cropRight),
                    float(1 - L.cropTop - L.cropBottom));
        const float w = model->desc.frameWidth > 0 ? float(model->desc.frameWidth) : 1.0f;
        const float h = model->desc.frameHeight > 0 ? float(model->desc.frameHeight) : 1.0f;
        glUniform2f(m->eyeSizeLocation, w * rect[2], h * rect[3]);
        glUniform1f(m->padLocation, float(L.padding));
    }
    modelgl::loadMvp(model, modelView);
    modelgl::drawStrip(model, g);
}

}  // extern "C"
