/*
 * Runs a LensRemap on the GPU: the remap's node grid becomes a triangle mesh whose vertices carry
 * source coordinates for one or two lenses, and a fragment shader blends or cuts the samples.
 * glRemap_create makes a headless context, builds the program, mesh buffers, one texture and two
 * offscreen targets (full size for luma, half size for chroma), and keeps only a pointer to the
 * remap, which applyYuv420 reads again. glRemap_applyYuv420 uploads each of the three planes in
 * turn, draws the same mesh into that plane's target and reads the result back into the caller's
 * planes. It makes no context current itself, whereas glRemap_delete makes the context current
 * before releasing everything.
 */
#include "export/gl_remap.h"

#include <cstring>
#include <vector>

#include "export/lens_remap.h"
#include "export/stitch_config.h"
#include "render/headless/headless_gl.h"

namespace {

// Positions arrive in clip space; the lens A and lens B source coordinates and the output pixel
// position are passed on, interpolated across each triangle.
const char kVertex[] =
    "attribute vec2 a_pos;\n"
    "attribute vec2 a_texA;\n"
    "attribute vec2 a_texB;\n"
    "attribute vec2 a_out;\n"
    "varying vec2 v_texA;\n"
    "varying vec2 v_texB;\n"
    "varying vec2 v_out;\n"
    "void main() {\n"
    "  gl_Position = vec4(a_pos, 0.0, 1.0);\n"
    "  v_texA = a_texA;\n"
    "  v_texB = a_texB;\n"
    "  v_out = a_out;\n"
    "}\n";

// Same rules as the CPU tables (lens_remap.cpp): seam half-width by height, cross-fades
// around 90 and 270 degrees, coverage of the single lens.
const char kFragment[] =
    "uniform sampler2D u_plane;\n"
    "uniform int u_kind;\n"
    "uniform vec2 u_size;\n"
    "uniform float u_maskHalf;\n"
    "uniform float u_swap;\n"
    "uniform float u_lensHalf;\n"
    "uniform float u_fill;\n"
    "varying vec2 v_texA;\n"
    "varying vec2 v_texB;\n"
    "varying vec2 v_out;\n"
    "float seamMask(float yd) {\n"
    "  float h = u_maskHalf;\n"
    "  if (h <= 0.0) return 0.0;\n"
    "  if (yd <= 90.0) return h;\n"
    "  if (yd < h || yd > 180.0 - h) return 90.0;\n"
    "  float e = 90.0 - yd;\n"
    "  float a = 8100.0 - e * e;\n"
    "  float b = (90.0 - h) * (90.0 - h) - e * e;\n"
    "  if (a <= 0.0 || b < 0.0) return 90.0;\n"
    "  return (sqrt(a) - sqrt(b)) / sqrt(a) * 90.0;\n"
    "}\n"
    "void main() {\n"
    "  if (u_kind == 1) {\n"
    "    if (180.0 * v_out.y / u_size.y >= u_lensHalf) { gl_FragColor = vec4(u_fill); return; }\n"
    "    gl_FragColor = vec4(texture2D(u_plane, v_texA).r);\n"
    "    return;\n"
    "  }\n"
    "  if (u_kind == 2) { gl_FragColor = vec4(texture2D(u_plane, v_texA).r); return; }\n"
    "  float deg = 360.0 * v_out.x / u_size.x;\n"
    "  float mask = seamMask(180.0 - 180.0 * v_out.y / u_size.y);\n"
    "  float wa;\n"
    "  if (mask <= 0.0) {\n"
    "    wa = (deg > 90.0 && deg <= 270.0) ? 0.0 : 1.0;\n"
    "  } else {\n"
    "    if (deg > 90.0 + mask && deg <= 270.0 - mask) wa = 0.0;\n"
    "    else if (deg > 270.0 - mask && deg <= 270.0 + mask) wa = (deg - (270.0 - mask)) / (2.0 * mask);\n"
    "    else if (deg > 90.0 - mask && deg <= 90.0 + mask) wa = 1.0 - (deg - (90.0 - mask)) / (2.0 * mask);\n"
    "    else wa = 1.0;\n"
    "  }\n"
    "  if (u_swap > 0.5) wa = 1.0 - wa;\n"
    "  float a = texture2D(u_plane, v_texA).r;\n"
    "  float b = texture2D(u_plane, v_texB).r;\n"
    "  gl_FragColor = vec4(a * wa + b * (1.0 - wa));\n"
    "}\n";

// Returns 0 on failure, with the info log in e and the shader already deleted.
GLuint compile(GLenum type, const char* src, std::string& e) {
    GLuint s = glCreateShader(type);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        e = std::string("shader: ") + log;
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// One framebuffer with an RGBA8 renderbuffer; the shader writes one value to every channel, and
// only the red one is read back.
struct Target {
    GLuint fbo = 0, rbo = 0;
    int w = 0, h = 0;
};

}  // namespace

// Owns the context and every GL object; the remap is borrowed. Attribute locations stay -1 when
// the linker drops an input, and applyYuv420 skips those.
struct GlRemap {
    HeadlessGL* ctx = nullptr;
    const LensRemap* remap = nullptr;
    GLuint program = 0, vbo = 0, ibo = 0, texture = 0;
    GLsizei indexCount = 0;
    GLint aPos = -1, aTexA = -1, aTexB = -1, aOut = -1;
    GLint uPlane = -1, uKind = -1, uSize = -1, uMaskHalf = -1, uSwap = -1, uLensHalf = -1, uFill = -1;
    Target luma, chroma;
    std::string renderer;
    bool software = false;
};

// Leaves the framebuffer bound. On an incomplete target the objects stay in t, so glRemap_delete
// still releases them.
static bool makeTarget(Target& t, int w, int h) {
    t.w = w;
    t.h = h;
    glGenFramebuffers(1, &t.fbo);
    glGenRenderbuffers(1, &t.rbo);
    glBindRenderbuffer(GL_RENDERBUFFER, t.rbo);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t.rbo);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

// Every failure after the context exists goes through glRemap_delete, which frees only the objects
// already made. *software is set only when a software renderer is refused; once accepted,
// glRemap_isSoftware reports it.
GlRemap* glRemap_create(const LensRemap* remap, std::string* err, bool acceptSoftware, bool* software) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    if (software) *software = false;
    if (!remap) {
        e = "no remap";
        return nullptr;
    }
    char msg[256] = {};
    HeadlessGL* ctx = headlessGL_create(16, 16, msg, sizeof msg);
    if (!ctx) {
        e = std::string("no OpenGL context: ") + msg;
        return nullptr;
    }
    auto* gl = new GlRemap();
    gl->ctx = ctx;
    gl->remap = remap;
    const char* r = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    gl->renderer = r ? r : "";
    gl->software = gl->renderer.find("llvmpipe") != std::string::npos ||
                   gl->renderer.find("softpipe") != std::string::npos ||
                   gl->renderer.find("swrast") != std::string::npos;
    if (gl->software && !acceptSoftware) {
        e = "OpenGL renders in software (" + gl->renderer + ")";
        if (software) *software = true;
        glRemap_delete(gl);
        return nullptr;
    }
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &maxSize);
    // Only the full-size luma target can exceed the limit, since the chroma one is half as large.
    if (remap->outW > maxSize || remap->outH > maxSize) {
        e = "the output is larger than this OpenGL can render (" + std::to_string(maxSize) + ")";
        glRemap_delete(gl);
        return nullptr;
    }
    // The fragment shader is compiled only after the vertex shader succeeds, so e holds the first
    // failure.
    GLuint vs = compile(GL_VERTEX_SHADER, kVertex, e), fs = vs ? compile(GL_FRAGMENT_SHADER, kFragment, e) : 0;
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        glRemap_delete(gl);
        return nullptr;
    }
    gl->program = glCreateProgram();
    glAttachShader(gl->program, vs);
    glAttachShader(gl->program, fs);
    glLinkProgram(gl->program);
    // Deleting after the link only flags the shaders; they stay attached until the program is
    // deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint linked = 0;
    glGetProgramiv(gl->program, GL_LINK_STATUS, &linked);
    if (!linked) {
        e = "cannot link the reprojection program";
        glRemap_delete(gl);
        return nullptr;
    }
    gl->aPos = glGetAttribLocation(gl->program, "a_pos");
    gl->aTexA = glGetAttribLocation(gl->program, "a_texA");
    gl->aTexB = glGetAttribLocation(gl->program, "a_texB");
    gl->aOut = glGetAttribLocation(gl->program, "a_out");
    gl->uPlane = glGetUniformLocation(gl->program, "u_plane");
    gl->uKind = glGetUniformLocation(gl->program, "u_kind");
    gl->uSize = glGetUniformLocation(gl->program, "u_size");
    gl->uMaskHalf = glGetUniformLocation(gl->program, "u_maskHalf");
    gl->uSwap = glGetUniformLocation(gl->program, "u_swap");
    gl->uLensHalf = glGetUniformLocation(gl->program, "u_lensHalf");
    gl->uFill = glGetUniformLocation(gl->program, "u_fill");

    // The mesh: the remap's nodes (flat sources: a grid of the same spacing that samples the
    // source at the same relative place).
    const int step = remap->nodeStep > 0 ? remap->nodeStep : 4;
    // Without a node grid, columns are ceil(outW / step) + 1, e.g. 3840 wide at step 4 gives 961,
    // the last at u = 3840, the right edge. When outW is not a multiple of step, the last column
    // lies past the edge and clipping trims it.
    const int cols = remap->nodeCols > 0 ? remap->nodeCols : (remap->outW + step - 1) / step + 1;
    const int rows = remap->nodeRows > 0 ? remap->nodeRows : (remap->outH + step - 1) / step + 1;
    const bool twin = remap->kind == STITCH_SOURCE_TWIN;
    std::vector<float> verts;
    verts.reserve(static_cast<size_t>(cols) * rows * 8);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const float u = static_cast<float>(c * step), v = static_cast<float>(r * step);
            // Node arrays hold x, y pairs in source pixels, row-major, divided by the source size
            // to give texture coordinates.
            const size_t n = (static_cast<size_t>(r) * cols + c) * 2;
            float ax, ay, bx, by;
            if (remap->kind == STITCH_SOURCE_FLAT) {
                ax = bx = u / remap->outW;
                ay = by = v / remap->outH;
            } else {
                ax = remap->nodes[0][n] / remap->srcW;
                ay = remap->nodes[0][n + 1] / remap->srcH;
                // With one lens, B repeats A, so the shader's kinds that ignore B still get valid
                // inputs.
                bx = twin ? remap->nodes[1][n] / remap->srcW : ax;
                by = twin ? remap->nodes[1][n + 1] / remap->srcH : ay;
            }
            // Output row 0 at the bottom of the target, so reading back needs no flip.
            verts.insert(verts.end(), {-1.0f + 2.0f * u / remap->outW, -1.0f + 2.0f * v / remap->outH, ax, ay, bx,
                                       by, u, v});
        }
    std::vector<GLuint> idx;
    idx.reserve(static_cast<size_t>(cols - 1) * (rows - 1) * 6);
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < cols; ++c) {
            // Two triangles per grid cell. Indices are GLuint because the node count easily passes
            // 65535.
            const GLuint a = r * cols + c, b = a + 1, d = a + cols, f = d + 1;
            idx.insert(idx.end(), {a, b, d, b, f, d});
        }
    gl->indexCount = static_cast<GLsizei>(idx.size());
    glGenBuffers(1, &gl->vbo);
    glBindBuffer(GL_ARRAY_BUFFER, gl->vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(verts.size() * sizeof(float)), verts.data(), GL_STATIC_DRAW);
    glGenBuffers(1, &gl->ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl->ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(idx.size() * sizeof(GLuint)), idx.data(),
                 GL_STATIC_DRAW);
    glGenTextures(1, &gl->texture);
    glBindTexture(GL_TEXTURE_2D, gl->texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping makes samples at the border repeat the edge texel rather than wrap to the other
    // side.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Chroma targets round down, e.g. 3841 wide gives 1920.
    if (!makeTarget(gl->luma, remap->outW, remap->outH) || !makeTarget(gl->chroma, remap->outW / 2, remap->outH / 2)) {
        e = "cannot make the render targets";
        glRemap_delete(gl);
        return nullptr;
    }
    glDisable(GL_DEPTH_TEST);
    // With blending off, each fragment replaces the target pixel.
    glDisable(GL_BLEND);
    return gl;
}

bool glRemap_isSoftware(const GlRemap* gl) { return gl && gl->software; }
const char* glRemap_renderer(const GlRemap* gl) { return gl ? gl->renderer.c_str() : ""; }

bool glRemap_applyYuv420(GlRemap* gl, const uint8_t* const src[3], const int srcStride[3], uint8_t* const dst[3],
                         const int dstStride[3]) {
    if (!gl || !src || !dst) return false;
    const LensRemap* m = gl->remap;
    glUseProgram(gl->program);
    glBindBuffer(GL_ARRAY_BUFFER, gl->vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gl->ibo);
    // The stride and offsets follow glRemap_create's eight-float vertex layout.
    const GLsizei stride = 8 * sizeof(float);
    const GLint attrs[4] = {gl->aPos, gl->aTexA, gl->aTexB, gl->aOut};
    for (int k = 0; k < 4; ++k) {
        if (attrs[k] < 0) continue;
        glEnableVertexAttribArray(attrs[k]);
        glVertexAttribPointer(attrs[k], 2, GL_FLOAT, GL_FALSE, stride,
                              reinterpret_cast<const void*>(static_cast<uintptr_t>(k * 2 * sizeof(float))));
    }
    glUniform1i(gl->uPlane, 0);
    glUniform1i(gl->uKind, m->kind);
    // u_size stays the luma size for chroma too: v_out is in luma pixels from the shared mesh, so
    // the angles match, while the viewport halves the picture.
    glUniform2f(gl->uSize, static_cast<float>(m->outW), static_cast<float>(m->outH));
    glUniform1f(gl->uMaskHalf, m->maskHalf);
    glUniform1f(gl->uSwap, m->swap ? 1.0f : 0.0f);
    glUniform1f(gl->uLensHalf, m->lensHalfDeg);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gl->texture);
    // Alignment 1 lets odd-width 8-bit rows move without padding.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    for (int p = 0; p < 3; ++p) {
        const int div = p ? 2 : 1;
        const Target& t = p ? gl->chroma : gl->luma;
        // The row length is the plane stride in pixels (one byte each), so padded source rows
        // upload without a copy; chroma sizes are halved.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, srcStride[p]);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, m->srcW / div, m->srcH / div, 0, GL_LUMINANCE, GL_UNSIGNED_BYTE,
                     src[p]);
        // The fill for cut-off rows is video black: 16 for luma and 128 for chroma.
        glUniform1f(gl->uFill, (p ? 128.0f : 16.0f) / 255.0f);
        glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glViewport(0, 0, t.w, t.h);
        glDrawElements(GL_TRIANGLES, gl->indexCount, GL_UNSIGNED_INT, nullptr);
        glPixelStorei(GL_PACK_ROW_LENGTH, dstStride[p]);
        // Reads one byte of red per pixel straight into the caller's plane with its stride; row 0
        // comes first because output row 0 was drawn at the bottom.
        glReadPixels(0, 0, t.w, t.h, GL_RED, GL_UNSIGNED_BYTE, dst[p]);
    }
    // Row lengths are reset so later transfers in this context are not affected.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    for (GLint a : attrs)
        if (a >= 0) glDisableVertexAttribArray(a);
    // glGetError gives the first error flag recorded since it was last read, which may predate
    // this call.
    return glGetError() == GL_NO_ERROR;
}

void glRemap_delete(GlRemap* gl) {
    if (!gl) return;
    if (gl->ctx) {
        // Makes the context current first, so the deletes reach this context's objects. Zero
        // handles are skipped, and the remap itself is not freed.
        headlessGL_makeCurrent(gl->ctx);
        for (Target* t : {&gl->luma, &gl->chroma}) {
            if (t->fbo) glDeleteFramebuffers(1, &t->fbo);
            if (t->rbo) glDeleteRenderbuffers(1, &t->rbo);
        }
        if (gl->texture) glDeleteTextures(1, &gl->texture);
        if (gl->vbo) glDeleteBuffers(1, &gl->vbo);
        if (gl->ibo) glDeleteBuffers(1, &gl->ibo);
        if (gl->program) glDeleteProgram(gl->program);
        headlessGL_delete(gl->ctx);
    }
    delete gl;
}
