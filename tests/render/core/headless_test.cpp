// The headless EGL context: legacy GLSL, client arrays, read-back orientation, several
// contexts in one process and on other threads.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "render/headless/headless_gl.h"
#include "render/utils/gl_program.h"

namespace {

// Uses attribute, gl_FragColor and no #version line, so it needs a context that still accepts
// legacy GLSL; core-profile GLSL would reject it.
const char* kVertex =
    "attribute vec4 a_Position;\n"
    "uniform mat4 u_MVPMatrix;\n"
    "void main() { gl_Position = u_MVPMatrix * a_Position; }\n";
const char* kFragment =
    "uniform vec4 u_Color;\n"
    "void main() { gl_FragColor = u_Color; }\n";

struct Rgba {
    uint8_t r, g, b, a;
};

// Assumes a tightly packed RGBA buffer, four bytes per pixel, with row y starting at y * width * 4
// bytes, and does no bounds check. For example, width 64 and pixel (10, 2) start at (2 * 64 + 10)
// * 4 = 552.
Rgba pixelAt(const std::vector<uint8_t>& px, int width, int x, int y) {
    const uint8_t* p = &px[((size_t)y * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
}

// Fills the rectangle [x0, x1] x [y0, y1] (normalised device coordinates) with a colour.
void drawRect(GLuint program, float x0, float y0, float x1, float y1, const float color[4]) {
    // Column-major identity, so the quad's coordinates reach the rasteriser unchanged as
    // normalised device coordinates.
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    // The corners run (x0,y1), (x0,y0), (x1,y1), (x1,y0), which a four-vertex triangle strip turns
    // into two triangles covering the rectangle.
    const float quad[12] = {x0, y1, 0, x0, y0, 0, x1, y1, 0, x1, y0, 0};
    glUseProgram(program);
    glUniformMatrix4fv(glGetUniformLocation(program, "u_MVPMatrix"), 1, GL_FALSE, identity);
    glUniform4fv(glGetUniformLocation(program, "u_Color"), 1, color);
    GLint position = glGetAttribLocation(program, "a_Position");
    // With no buffer bound to GL_ARRAY_BUFFER, the pointer passed below is read as client memory
    // rather than as an offset into a buffer; a core profile does not allow client arrays like
    // this.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(position);
    glVertexAttribPointer(position, 3, GL_FLOAT, GL_FALSE, 0, quad);  // client memory
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    // Disabled again because the array points at the local quad, which is gone once this function
    // returns.
    glDisableVertexAttribArray(position);
}

TEST(HeadlessGL, CompatibilityContextDrawsLegacyShaderIntoFramebuffer) {
    char err[256];
    HeadlessGL* gl = headlessGL_create(64, 32, err, sizeof(err));
    ASSERT_NE(nullptr, gl) << err;
    EXPECT_EQ(64, headlessGL_width(gl));
    EXPECT_EQ(32, headlessGL_height(gl));
    // Creation leaves the context current with its own framebuffer object bound, so drawing needs
    // no further setup.
    EXPECT_NE(0u, headlessGL_framebuffer(gl));
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ((GLint)headlessGL_framebuffer(gl), bound);

    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_EQ(0, profile & GL_CONTEXT_CORE_PROFILE_BIT) << "must not be a core profile";

    GLuint program = openglutil_loadShaders(kVertex, kFragment);
    ASSERT_NE(0u, program);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const float green[4] = {0, 1, 0, 1};
    // In normalised coordinates, y from 0 to 1 is the upper half, which is rows 0 to 15 of the 32
    // in the read-back if rows come top first.
    drawRect(program, -1, 0, 1, 1, green);  // upper half of the picture
    EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());

    std::vector<uint8_t> px(64 * 32 * 4);
    ASSERT_TRUE(headlessGL_readPixels(gl, px.data()));
    // glReadPixels returns the bottom row first, so row 2 is green only if headlessGL_readPixels
    // flips the image; row 29 must still show the black clear colour.
    Rgba top = pixelAt(px, 64, 10, 2), bottom = pixelAt(px, 64, 10, 29);
    EXPECT_EQ(0, top.r);
    EXPECT_EQ(255, top.g);
    EXPECT_EQ(255, top.a);
    EXPECT_EQ(0, bottom.g) << "rows must come back top first";
    EXPECT_EQ(255, bottom.a);
    glDeleteProgram(program);
    headlessGL_delete(gl);
}

TEST(HeadlessGL, FailingShaderReturnsZeroAndPrintsTheLog) {
    char err[256];
    HeadlessGL* gl = headlessGL_create(8, 8, err, sizeof(err));
    ASSERT_NE(nullptr, gl) << err;
    // openglutil_loadShaders prints the compile log to stdout, so stdout is captured to look for
    // the marker text.
    testing::internal::CaptureStdout();
    GLuint program = openglutil_loadShaders(kVertex, "void main() { gl_FragColor = nope; }\n");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, program);
    EXPECT_NE(std::string::npos, out.find("compileShader:\n")) << out;
    GLuint shader = 0;
    // The lower-level compiler reports failure and leaves the out handle at 0.
    EXPECT_FALSE(re_gles2_compileShader(&shader, GL_VERTEX_SHADER, "void main() { x; }"));
    EXPECT_EQ(0u, shader);
    headlessGL_delete(gl);
}

TEST(HeadlessGL, ResizeKeepsRenderingAtTheNewSize) {
    char err[256];
    HeadlessGL* gl = headlessGL_create(16, 16, err, sizeof(err));
    ASSERT_NE(nullptr, gl) << err;
    ASSERT_TRUE(headlessGL_resize(gl, 40, 10));
    EXPECT_EQ(40, headlessGL_width(gl));
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    std::vector<uint8_t> px(40 * 10 * 4);
    ASSERT_TRUE(headlessGL_readPixels(gl, px.data()));
    // (39, 9) is the last pixel of a 40 x 10 image, so red there shows the clear covered the whole
    // new size.
    EXPECT_EQ(255, pixelAt(px, 40, 39, 9).r);
    EXPECT_FALSE(headlessGL_resize(gl, 0, 10));
    headlessGL_delete(gl);
    // A zero size also fails at creation, and the message written to err names the size.
    EXPECT_EQ(nullptr, headlessGL_create(0, 10, err, sizeof(err)));
    EXPECT_NE(std::string::npos, std::string(err).find("size"));
    // Null contexts are ignored.
    headlessGL_delete(nullptr);
    EXPECT_FALSE(headlessGL_makeCurrent(nullptr));
    EXPECT_FALSE(headlessGL_readPixels(nullptr, px.data()));
}

// GL calls go to whichever context is current on this thread, so the context is made current
// before clearing.
void clearTo(HeadlessGL* gl, float r, float g, float b) {
    ASSERT_TRUE(headlessGL_makeCurrent(gl));
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

TEST(HeadlessGL, SeveralContextsKeepTheirOwnFramebuffers) {
    char err[256];
    HeadlessGL* a = headlessGL_create(8, 8, err, sizeof(err));
    ASSERT_NE(nullptr, a) << err;
    HeadlessGL* b = headlessGL_create(4, 4, err, sizeof(err));
    ASSERT_NE(nullptr, b) << err;
    clearTo(a, 1, 0, 0);
    clearTo(b, 0, 0, 1);
    std::vector<uint8_t> pa(8 * 8 * 4), pb(4 * 4 * 4);
    ASSERT_TRUE(headlessGL_makeCurrent(a));
    ASSERT_TRUE(headlessGL_readPixels(a, pa.data()));
    ASSERT_TRUE(headlessGL_readPixels(b, pb.data()));  // switches to b itself
    EXPECT_EQ(255, pixelAt(pa, 8, 3, 3).r);
    EXPECT_EQ(0, pixelAt(pa, 8, 3, 3).b);
    EXPECT_EQ(255, pixelAt(pb, 4, 1, 1).b);
    EXPECT_EQ(0, pixelAt(pb, 4, 1, 1).r);
    // Deleting one leaves the other (and the shared display) usable.
    headlessGL_delete(a);
    clearTo(b, 0, 1, 0);
    ASSERT_TRUE(headlessGL_readPixels(b, pb.data()));
    EXPECT_EQ(255, pixelAt(pb, 4, 0, 0).g);
    headlessGL_delete(b);
    // And a fresh one after all were gone.
    HeadlessGL* c = headlessGL_create(4, 4, err, sizeof(err));
    ASSERT_NE(nullptr, c) << err;
    headlessGL_delete(c);
}

TEST(HeadlessGL, ContextsOnTwoThreadsAtOnce) {
    char err[256];
    HeadlessGL* mainCtx = headlessGL_create(8, 8, err, sizeof(err));
    ASSERT_NE(nullptr, mainCtx) << err;
    clearTo(mainCtx, 1, 1, 0);

    bool workerOk = false;
    std::string workerErr;
    // The worker creates its own context, and contexts are current per thread, so this must not
    // disturb mainCtx. workerOk and workerErr are written here and only read after join, which
    // orders the accesses.
    std::thread worker([&] {
        char e[256];
        HeadlessGL* gl = headlessGL_create(16, 8, e, sizeof(e));
        if (!gl) {
            workerErr = e;
            return;
        }
        GLuint program = openglutil_loadShaders(kVertex, kFragment);
        const float magenta[4] = {1, 0, 1, 1};
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        drawRect(program, -1, -1, 1, 1, magenta);
        std::vector<uint8_t> px(16 * 8 * 4);
        Rgba p = {};
        // p stays all zero if the read-back fails, which makes workerOk false; (7, 4) lies inside
        // the full-screen magenta quad.
        if (headlessGL_readPixels(gl, px.data())) p = pixelAt(px, 16, 7, 4);
        workerOk = program != 0 && p.r == 255 && p.g == 0 && p.b == 255;
        glDeleteProgram(program);
        headlessGL_delete(gl);
    });
    worker.join();
    EXPECT_TRUE(workerOk) << workerErr;

    // The main thread's context is still current and intact.
    std::vector<uint8_t> px(8 * 8 * 4);
    // Yellow (255, 255, 0) from the earlier clearTo shows the worker replaced neither the main
    // thread's current context nor its framebuffer.
    ASSERT_TRUE(headlessGL_readPixels(mainCtx, px.data()));
    Rgba p = pixelAt(px, 8, 4, 4);
    EXPECT_EQ(255, p.r);
    EXPECT_EQ(255, p.g);
    EXPECT_EQ(0, p.b);
    headlessGL_delete(mainCtx);
}

}  // namespace
