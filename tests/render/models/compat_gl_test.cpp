// Frame upload and conversion through the headless context: every picture layout, real
// line sizes, frames that differ from the set-up, and the set-ups that must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "render/compat/pano_render_compat.h"
#include "render/compat/render_compatibility.h"
#include "render/core/pano_render.h"
#include "render/headless/headless_gl.h"

namespace {

// One context is shared by the whole suite; it stays null when creation failed, and each test then
// fails in SetUp.
HeadlessGL* gGl = nullptr;

class CompatGL : public ::testing::Test {
protected:
    // Creation failure is only printed here, because failing inside SetUpTestSuite would not be
    // reported against each test.
    static void SetUpTestSuite() {
        char err[256] = {};
        gGl = headlessGL_create(64, 64, err, sizeof err);
        if (!gGl) std::printf("no headless GL: %s\n", err);
    }
    static void TearDownTestSuite() {
        headlessGL_delete(gGl);
        gGl = nullptr;
    }
    void SetUp() override {
        // Without a context nothing here is tested: that is a failure, not a skip.
        if (!gGl) FAIL() << "no headless OpenGL";
        // Every test makes the shared context current first, since renderers and raw GL calls
        // below need it.
        headlessGL_makeCurrent(gGl);
    }
};

struct Rgb {
    double r, g, b;  // 0..255
};

// Smooth colour field: chroma subsampling and linear filtering stay within a few levels.
Rgb colourAt(double x, double y, int w, int h) {
    // Each pixel is sampled at its centre: red rises from 40 to 210 left to right, green falls
    // from 200 to 50 top to bottom, and blue adds a ripple between 60 and 180, so no channel
    // reaches 0 or 255 and clamping never hides an error.
    const double u = (x + 0.5) / w, v = (y + 0.5) / h;
    return {40 + 170 * u, 200 - 150 * v, 60 + 120 * (0.5 + 0.5 * std::sin(3.0 * u + 2.0 * v))};
}

// Limited-range BT.601: white (1, 1, 1) gives y = 16 + 219 = 235 and u = v = 128, because the
// chroma weights of each row sum to 0.
void toYuv(const Rgb& c, double* y, double* u, double* v) {
    const double r = c.r / 255, g = c.g / 255, b = c.b / 255;
    *y = 16 + 65.481 * r + 128.553 * g + 24.966 * b;
    *u = 128 - 37.797 * r - 74.203 * g + 112.0 * b;
    *v = 128 + 112.0 * r - 93.786 * g - 18.214 * b;
}

// Rounds to the nearest level after clamping to 0..255.
uint8_t clamp8(double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); }

// Plane byte arrays and their line sizes in bytes; planes a format does not use stay empty with
// line size 0.
struct Picture {
    int w = 0, h = 0, format = 0;
    std::vector<uint8_t> planes[3];
    int lines[3] = {};
};

// Builds the picture in `format` with `pad` extra bytes per line.
Picture makePicture(int w, int h, int format, int pad) {
    Picture p;
    p.w = w;
    p.h = h;
    p.format = format;
    // Chroma sizes round up, so a 101x33 picture has 51x17 chroma samples.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    auto chroma = [&](int cx, int cy, double* u, double* v) {
        // Chroma sample at the centre of its 2x2 luma block.
        double y;
        // Because colourAt adds 0.5 itself, 2 * cx + 0.5 is the midpoint of the four luma centres
        // of the block.
        toYuv(colourAt(2 * cx + 0.5, 2 * cy + 0.5, w, h), &y, u, v);
    };
    switch (format) {
        case 0:
        case 4: {
            const int bpp = format == 0 ? 4 : 3;
            // Padding is counted in pixels for RGB(A): 61 pixels with pad 3 at 4 bytes each gives
            // a line of 244 + 12 = 256 bytes.
            p.lines[0] = w * bpp + pad * bpp;
            p.planes[0].assign(static_cast<size_t>(p.lines[0]) * h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const Rgb c = colourAt(x, y, w, h);
                    uint8_t* px = &p.planes[0][y * p.lines[0] + x * bpp];
                    px[0] = clamp8(c.r);
                    px[1] = clamp8(c.g);
                    px[2] = clamp8(c.b);
                    if (bpp == 4) px[3] = 255;
                }
            break;
        }
        case 6:
        case 7:
        case 8:
        case 9: {
            p.lines[0] = w + pad;
            p.planes[0].assign(static_cast<size_t>(p.lines[0]) * h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    double Y, U, V;
                    toYuv(colourAt(x, y, w, h), &Y, &U, &V);
                    p.planes[0][y * p.lines[0] + x] = clamp8(Y);
                }
            if (format <= 7) {
                p.lines[1] = p.lines[2] = cw + pad;
                p.planes[1].assign(static_cast<size_t>(p.lines[1]) * ch, 0);
                p.planes[2].assign(static_cast<size_t>(p.lines[2]) * ch, 0);
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x) {
                        double U, V;
                        chroma(x, y, &U, &V);
                        p.planes[1][y * p.lines[1] + x] = clamp8(format == 6 ? U : V);
                        p.planes[2][y * p.lines[2] + x] = clamp8(format == 6 ? V : U);
                    }
            } else {
                // An interleaved chroma line holds two bytes per sample, so its padding is doubled
                // too.
                p.lines[1] = 2 * cw + 2 * pad;
                p.planes[1].assign(static_cast<size_t>(p.lines[1]) * ch, 0);
                for (int y = 0; y < ch; ++y)
                    for (int x = 0; x < cw; ++x) {
                        double U, V;
                        chroma(x, y, &U, &V);
                        p.planes[1][y * p.lines[1] + 2 * x] = clamp8(format == 8 ? U : V);
                        p.planes[1][y * p.lines[1] + 2 * x + 1] = clamp8(format == 8 ? V : U);
                    }
            }
            break;
        }
        case 10: {
            // Four bytes per pixel pair; for an odd width the last pair's second luma is sampled
            // just past the picture, which colourAt still defines.
            p.lines[0] = 4 * cw + 2 * pad;
            p.planes[0].assign(static_cast<size_t>(p.lines[0]) * h, 0);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < cw; ++x) {
                    double Y0, Y1, U, V, u1, v1;
                    toYuv(colourAt(2 * x, y, w, h), &Y0, &U, &V);
                    toYuv(colourAt(2 * x + 1, y, w, h), &Y1, &u1, &v1);
                    uint8_t* q = &p.planes[0][y * p.lines[0] + 4 * x];
                    // Each pair carries one U and one V, the average of its two pixels.
                    q[0] = clamp8((U + u1) / 2);
                    q[1] = clamp8(Y0);
                    q[2] = clamp8((V + v1) / 2);
                    q[3] = clamp8(Y1);
                }
            break;
        }
        default: break;
    }
    return p;
}

// The descriptor is zeroed first so any field not set here is 0; the rectangle (0, 0, 1, 1) covers
// the whole frame.
PanoSourceDesc sourceFor(const Picture& p, int device = 0) {
    PanoSourceDesc s;
    std::memset(&s, 0, sizeof s);
    s.deviceId = device;
    s.kind = 1;
    s.inputs[0].width = p.w;
    s.inputs[0].height = p.h;
    // As the player's metadata gives it: pixels for RGB(A), bytes otherwise.
    s.inputs[0].stride = p.format == 0 ? p.lines[0] / 4 : p.format == 4 ? p.lines[0] / 3 : p.lines[0];
    s.inputs[0].stride1 = p.lines[1];
    s.inputs[0].stride2 = p.lines[2];
    s.inputs[0].format = p.format;
    s.rects[0][2] = s.rects[0][3] = 1;
    s.flag = 1;
    return s;
}

// With withSize false the frame carries only plane pointers and line sizes, leaving width, height
// and format 0.
FramePlanes planesOf(const Picture& p, bool withSize = true) {
    FramePlanes f;
    std::memset(&f, 0, sizeof f);
    for (int k = 0; k < 3; ++k) {
        f.planes[k] = p.planes[k].empty() ? nullptr : p.planes[k].data();
        f.linesizes[k] = p.lines[k];
    }
    if (withSize) {
        f.width = p.w;
        f.height = p.h;
        f.format = p.format;
    }
    return f;
}

PanoViewSettings settingsFor(int mode) {
    PanoViewSettings s;
    panoViewSettings_setDefaults(&s);
    // The renderer draws into the headless context's framebuffer, so its name must be known at
    // set-up.
    s.defaultFramebuffer = static_cast<int32_t>(headlessGL_framebuffer(gGl));
    s.viewMode = mode;
    return s;
}

// Renders `frames` in mode 5 (the picture unprojected) into a viewport of the picture's
// size and reads it back, top row first.
struct Renderer {
    PanoRenderWithCompatibility* r = panoRenderWithCompatibility_new();
    ~Renderer() { panoRenderWithCompatibility_delete(r); }
    // The context is resized before set-up so the viewport and the read-back have the same size; a
    // failed set-up skips viewport and mode.
    bool setup(const PanoSourceDesc& src, int mode, int vw, int vh) {
        headlessGL_resize(gGl, vw, vh);
        PanoViewSettings s = settingsFor(mode);
        if (!panoRenderWithCompatibility_setup(r, &src, &s)) return false;
        panoRenderWithCompatibility_setViewport(r, vw, vh);
        panoRenderWithCompatibility_switchViewMode(r, mode);
        return true;
    }
    std::vector<uint8_t> draw(const FramePlanes* f) {
        headlessGL_makeCurrent(gGl);
        panoRenderWithCompatibility_draw(r, f);
        // glFinish makes sure rendering is complete before the pixels are read.
        glFinish();
        // The buffer is sized from the context's current size at 4 bytes per pixel.
        std::vector<uint8_t> px(static_cast<size_t>(headlessGL_width(gGl)) * headlessGL_height(gGl) * 4);
        headlessGL_readPixels(gGl, px.data());
        return px;
    }
};

// Largest channel difference against the colour field, away from the outermost pixels.
double worstError(const std::vector<uint8_t>& px, int w, int h) {
    double worst = 0;
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const Rgb c = colourAt(x, y, w, h);
            const uint8_t* q = &px[(static_cast<size_t>(y) * w + x) * 4];
            worst = std::max({worst, std::fabs(q[0] - c.r), std::fabs(q[1] - c.g), std::fabs(q[2] - c.b)});
        }
    return worst;
}

struct FormatCase {
    int format, w, h, pad;
};

TEST_F(CompatGL, EveryLayoutConvertsToTheSameColours) {
    const FormatCase cases[] = {
        {0, 64, 32, 0},   {0, 61, 31, 3},  {6, 64, 32, 0},  {6, 101, 33, 0}, {6, 101, 33, 5},
        {7, 101, 33, 3},  {8, 64, 32, 0},  {8, 101, 33, 3}, {9, 101, 33, 2}, {10, 64, 32, 0},
        {10, 101, 33, 3},
    };
    for (const FormatCase& c : cases) {
        const Picture p = makePicture(c.w, c.h, c.format, c.pad);
        Renderer r;
        ASSERT_TRUE(r.setup(sourceFor(p), 5, c.w, c.h)) << "format " << c.format;
        const FramePlanes f = planesOf(p);
        // The first draw's result is discarded, because the first draw still switches into the
        // view mode; only the second is judged, allowing up to 6 levels per channel.
        r.draw(&f);
        const std::vector<uint8_t> px = r.draw(&f);
        EXPECT_LE(worstError(px, c.w, c.h), 6.0)
            << "format " << c.format << " " << c.w << "x" << c.h << " pad " << c.pad;
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

// YUV from RGB by the standard's own definition: luma weights Kr, Kb; limited range puts
// luma on 16..235 and chroma on 16..240, full range uses all of 0..255.
void toYuvAs(const Rgb& c, bool full, bool bt709, double* y, double* u, double* v) {
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114;
    const double r = c.r / 255, g = c.g / 255, b = c.b / 255;
    const double luma = kr * r + (1 - kr - kb) * g + kb * b;
    const double pb = (b - luma) / (2 * (1 - kb)), pr = (r - luma) / (2 * (1 - kr));
    *y = full ? 255 * luma : 16 + 219 * luma;
    *u = 128 + (full ? 255 : 224) * pb;
    *v = 128 + (full ? 255 : 224) * pr;
}

// The model samples the planes itself and converts with the picture's own range and matrix,
// and so does the conversion pass where it is kept; a repaint without a frame shows the same
// picture.
TEST_F(CompatGL, DirectSamplingFollowsRangeAndMatrix) {
    struct Row {
        int format;
        bool full, bt709;
    } rows[] = {{6, false, false}, {6, true, false}, {6, false, true}, {6, true, true},
                {8, false, false}, {8, true, true},  {7, true, false}, {9, false, true}};
    const int w = 64, h = 32;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "format " << row.format << (row.full ? " full" : " limited")
                                          << (row.bt709 ? " BT.709" : " BT.601"));
        Picture p = makePicture(w, h, row.format, 0);
        // Re-encode every sample with this row's range and matrix.
        const int cw = w / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double Y, U, V;
                toYuvAs(colourAt(x, y, w, h), row.full, row.bt709, &Y, &U, &V);
                p.planes[0][y * p.lines[0] + x] = clamp8(Y);
            }
        for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < cw; ++x) {
                double Y, U, V;
                toYuvAs(colourAt(2 * x + 0.5, 2 * y + 0.5, w, h), row.full, row.bt709, &Y, &U, &V);
                // Formats 6 and 8 put U before V; 7 and 9 put V first.
                const bool uFirst = row.format == 6 || row.format == 8;
                if (row.format <= 7) {
                    p.planes[1][y * p.lines[1] + x] = clamp8(uFirst ? U : V);
                    p.planes[2][y * p.lines[2] + x] = clamp8(uFirst ? V : U);
                } else {
                    p.planes[1][y * p.lines[1] + 2 * x] = clamp8(uFirst ? U : V);
                    p.planes[1][y * p.lines[1] + 2 * x + 1] = clamp8(uFirst ? V : U);
                }
            }
        Renderer r;
        ASSERT_TRUE(r.setup(sourceFor(p), 5, w, h));
        EXPECT_TRUE(panoRenderWithCompatibility_samplesDirectly(r.r));
        // Sampling directly, the renderer creates no intermediate output texture, so the reported
        // name is 0.
        EXPECT_EQ(panoRenderWithCompatibility_outputTexture(r.r), 0u) << "no conversion target is made";
        FramePlanes f = planesOf(p);
        f.fullRange = row.full;
        f.colorSpace = row.bt709;
        r.draw(&f);  // the first draw still switches into the view mode
        const std::vector<uint8_t> px = r.draw(&f);
        EXPECT_LE(worstError(px, w, h), 6.0);
        // A draw with no frame must repaint from the textures already uploaded, pixel for pixel.
        EXPECT_EQ(r.draw(nullptr), px) << "a repaint without a frame differs";
        // The conversion pass follows the same range and matrix.
        Renderer converted;
        // The conversion pass is chosen before set-up, the order this test uses throughout.
        panoRenderWithCompatibility_setConversionPass(converted.r, true);
        ASSERT_TRUE(converted.setup(sourceFor(p), 5, w, h));
        converted.draw(&f);
        EXPECT_LE(worstError(converted.draw(&f), w, h), 6.0) << "conversion pass";
    }
    // Limited BT.601 through the conversion pass gives the same picture.
    const Picture p = makePicture(w, h, 6, 0);
    Renderer direct, converted;
    panoRenderWithCompatibility_setConversionPass(converted.r, true);
    ASSERT_TRUE(direct.setup(sourceFor(p), 5, w, h));
    ASSERT_TRUE(converted.setup(sourceFor(p), 5, w, h));
    // Choosing the conversion pass turns direct sampling off.
    EXPECT_FALSE(panoRenderWithCompatibility_samplesDirectly(converted.r));
    const FramePlanes f = planesOf(p);
    direct.draw(&f);
    converted.draw(&f);
    const std::vector<uint8_t> a = direct.draw(&f), b = converted.draw(&f);
    EXPECT_LE(worstError(a, w, h), 6.0);
    EXPECT_LE(worstError(b, w, h), 6.0);
}

TEST_F(CompatGL, OddWidthUsesTheFramesChromaLineSize) {
    // The still-image metadata gives chroma lines of width/2 (50) while the frame's real
    // ones are (width+1)/2 (51): the frame's must be used or the colour shears.
    const Picture p = makePicture(101, 33, 6, 0);
    PanoSourceDesc src = sourceFor(p);
    // The descriptor's chroma line sizes are deliberately one byte short of the frame's 51.
    src.inputs[0].stride1 = src.inputs[0].stride2 = 50;
    Renderer r;
    ASSERT_TRUE(r.setup(src, 5, 101, 33));
    FramePlanes f = planesOf(p, false);  // line sizes only, as the player hands them
    r.draw(&f);
    EXPECT_LE(worstError(r.draw(&f), 101, 33), 6.0);
}

TEST_F(CompatGL, ChangedLineSizesAndSizesAreUploadedWithTheirOwn) {
    const Picture setupPic = makePicture(64, 32, 6, 0);
    Renderer r;
    ASSERT_TRUE(r.setup(sourceFor(setupPic), 5, 64, 32));
    // Same size, padded lines.
    const Picture padded = makePicture(64, 32, 6, 9);
    FramePlanes f = planesOf(padded);
    r.draw(&f);
    EXPECT_LE(worstError(r.draw(&f), 64, 32), 6.0);
    // A smaller picture is converted with its own size and fills the output.
    const Picture smaller = makePicture(32, 16, 6, 1);
    f = planesOf(smaller);
    r.draw(&f);
    const std::vector<uint8_t> px = r.draw(&f);
    // The 32x16 picture is scaled up to the 64x32 output, so it is judged against the 64x32 field
    // with twice the tolerance.
    EXPECT_LE(worstError(px, 64, 32), 12.0);
}

// Pictures of one size refill the textures in place; a change of size or line size
// specifies them anew, back up as well as down. After any history a picture shows exactly as
// it does on a renderer that never saw another.
TEST_F(CompatGL, EveryPictureShowsAsOnAFreshRendererWhateverCameBefore) {
    const Picture setupPic = makePicture(64, 32, 6, 0);
    // Inverting luma in a padded copy changes both content and line sizes.
    Picture inverted = makePicture(64, 32, 6, 3);
    for (uint8_t& v : inverted.planes[0]) v = static_cast<uint8_t>(255 - v);
    Picture swapped = inverted;
    // Swapping the chroma planes changes the colours while keeping every size.
    std::swap(swapped.planes[1], swapped.planes[2]);
    // The sequence goes down in size, back up, and through line-size and content changes, ending
    // on the set-up picture itself.
    const Picture sequence[] = {setupPic, makePicture(32, 16, 6, 1), inverted, swapped, makePicture(64, 32, 6, 0)};
    Renderer r;
    ASSERT_TRUE(r.setup(sourceFor(setupPic), 5, 64, 32));
    ASSERT_TRUE(panoRenderWithCompatibility_samplesDirectly(r.r));
    std::vector<uint8_t> previous;
    for (size_t i = 0; i < sizeof sequence / sizeof sequence[0]; ++i) {
        SCOPED_TRACE(::testing::Message() << "picture " << i);
        const FramePlanes f = planesOf(sequence[i]);
        r.draw(&f);
        const std::vector<uint8_t> shown = r.draw(&f);
        Renderer fresh;
        ASSERT_TRUE(fresh.setup(sourceFor(setupPic), 5, 64, 32));
        fresh.draw(&f);
        // The fresh renderer is set up on the same descriptor, so any difference comes from what
        // the first renderer saw earlier.
        EXPECT_EQ(shown, fresh.draw(&f));
        EXPECT_NE(shown, previous) << "each picture differs from the one before";
        previous = shown;
    }
}

TEST_F(CompatGL, FrameOfAnotherFormatKeepsThePreviousPicture) {
    const Picture p = makePicture(64, 32, 6, 0);
    Renderer r;
    ASSERT_TRUE(r.setup(sourceFor(p), 5, 64, 32));
    FramePlanes f = planesOf(p);
    r.draw(&f);
    const std::vector<uint8_t> before = r.draw(&f);
    const Picture other = makePicture(64, 32, 8, 0);
    FramePlanes g = planesOf(other);
    // A format-8 frame against a format-6 set-up is ignored, leaving the last picture on screen.
    const std::vector<uint8_t> after = r.draw(&g);
    EXPECT_EQ(before, after);
    // A frame whose line size cannot hold its width is not read either.
    FramePlanes bad = planesOf(p);
    // 10 bytes cannot hold a 64-pixel luma line.
    bad.linesizes[0] = 10;
    EXPECT_EQ(r.draw(&bad), before);
    // Nor one with a negative line size (stored bottom-up), even if its plane pointer is
    // readable forwards: the set-up line sizes must not stand in for it.
    Picture dark = p;
    for (auto& plane : dark.planes) std::fill(plane.begin(), plane.end(), 0);
    FramePlanes flipped = planesOf(dark);
    flipped.linesizes[1] = -flipped.linesizes[1];
    EXPECT_EQ(r.draw(&flipped), before);
    const FramePlanes upright = planesOf(dark);
    // The upright dark picture is drawn, which shows the refusals above come from the line sizes,
    // not from the content.
    EXPECT_NE(r.draw(&upright), before) << "the dark picture itself is shown";
}

TEST_F(CompatGL, ConfiguringAgainReleasesThePreviousObjects) {
    const Picture p = makePicture(64, 32, 8, 0);
    RenderCompatibility* c = renderCompatibility_new(2);
    ASSERT_NE(c, nullptr);
    RcConfiguration cfg;
    std::memset(&cfg, 0, sizeof cfg);
    cfg.defaultFramebuffer = static_cast<int32_t>(headlessGL_framebuffer(gGl));
    cfg.inputs[0] = sourceFor(p).inputs[0];
    cfg.inputCount = 1;
    cfg.outputWidths[0] = p.w;
    cfg.outputHeights[0] = p.h;
    cfg.rects[0][2] = cfg.rects[0][3] = 1;
    GLuint outputs[PANO_MAX_INPUTS] = {};
    int count = 0;
    ASSERT_TRUE(renderCompatibility_config(c, &cfg, outputs, &count));
    // The upload record is copied by value, because the second configuration overwrites
    // c->uploads.
    const RcUpload first = c->uploads[0];
    const GLuint firstProgram = c->converter->program;
    // Format 8 uses two planes: luma and interleaved chroma.
    ASSERT_EQ(first.planeCount, 2);
    ASSERT_NE(firstProgram, 0u);
    ASSERT_TRUE(renderCompatibility_config(c, &cfg, outputs, &count));
    const RcUpload& second = c->uploads[0];
    // A name may be handed out again once freed; a name still alive and not reused leaks.
    for (int k = 0; k < first.planeCount; ++k) {
        const GLuint old = first.textures[k];
        const bool reused = old == second.textures[0] || old == second.textures[1];
        // Each old texture must either be reused by the new configuration or no longer exist.
        EXPECT_TRUE(reused || !glIsTexture(old)) << "upload texture " << k;
    }
    EXPECT_TRUE(firstProgram == c->converter->program || !glIsProgram(firstProgram));
    renderCompatibility_delete(c);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(CompatGL, SetupsThatMustFail) {
    const Picture p = makePicture(64, 32, 6, 0);
    struct {
        const char* name;
        int device, kind, format;
    } cases[] = {
        {"twin device 2000", 2000, 1, 6},
        {"unknown device", 7, 1, 6},
        {"external texture", 0, 1, 11},
        {"unknown format", 0, 1, 12},
    };
    // Two unsupported devices and two unsupported formats must each make set-up fail.
    for (const auto& c : cases) {
        PanoSourceDesc src = sourceFor(p, c.device);
        src.kind = c.kind;
        src.inputs[0].format = c.format;
        Renderer r;
        EXPECT_FALSE(r.setup(src, 1, 64, 32)) << c.name;
        const FramePlanes f = planesOf(p, false);
        // Drawing after a failed set-up is expected to be a no-op.
        r.draw(&f);  // must do nothing and not crash
    }
    PanoViewSettings s = settingsFor(1);
    // A null renderer refuses set-up, and drawing or deleting it must return quietly.
    EXPECT_FALSE(panoRenderWithCompatibility_setup(nullptr, nullptr, &s));
    panoRenderWithCompatibility_draw(nullptr, nullptr);
    panoRenderWithCompatibility_delete(nullptr);
}

TEST_F(CompatGL, RgbIsUploadedButShowsBlack) {
    const Picture p = makePicture(64, 32, 4, 0);
    Renderer r;
    ASSERT_TRUE(r.setup(sourceFor(p), 5, 64, 32));
    const FramePlanes f = planesOf(p);
    const std::vector<uint8_t> px = r.draw(&f);
    // ASSERT stops at the first pixel that is not black.
    for (size_t k = 0; k < px.size(); k += 4) ASSERT_EQ(px[k] + px[k + 1] + px[k + 2], 0);
}

// A summed RGB above 30 counts as lit, so near-black noise does not count.
bool anyLit(const std::vector<uint8_t>& px) {
    for (size_t k = 0; k < px.size(); k += 4)
        if (px[k] + px[k + 1] + px[k + 2] > 30) return true;
    return false;
}

// Device 0 without calibration, device 11 with a single-lens string and device 2002 with a twin
// string are each drawn in modes 1 to 8; the 96x64 viewport differs from the picture, so only lit
// output and GL errors are checked.
TEST_F(CompatGL, EveryModelDrawsEveryMode) {
    const Picture p = makePicture(128, 64, 6, 0);
    const struct {
        int device;
        const char* calibration;
    } models[] = {
        {0, ""},
        {11, "5_960_960_960_1920_1920_190_0_0_0"},
        {2002, "2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_200_200"},
    };
    for (const auto& m : models) {
        for (int mode = 1; mode <= 8; ++mode) {
            PanoSourceDesc src = sourceFor(p, m.device);
            std::snprintf(src.calibration, sizeof src.calibration, "%s", m.calibration);
            Renderer r;
            ASSERT_TRUE(r.setup(src, mode, 96, 64)) << m.device << " mode " << mode;
            const FramePlanes f = planesOf(p);
            r.draw(&f);
            EXPECT_TRUE(anyLit(r.draw(&f))) << m.device << " mode " << mode;
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << m.device << " mode " << mode;
        }
    }
}

TEST_F(CompatGL, FourLensSetsUpAndDrawsNothing) {
    const Picture p = makePicture(64, 32, 6, 0);
    PanoSourceDesc src = sourceFor(p, 4001);
    // Every input copies input 0's description and covers its whole frame.
    for (int j = 1; j < 4; ++j) {
        src.inputs[j] = src.inputs[0];
        src.rects[j][2] = src.rects[j][3] = 1;
    }
    Renderer r;
    ASSERT_TRUE(r.setup(src, 1, 64, 32));
    const FramePlanes f[4] = {planesOf(p), planesOf(p), planesOf(p), planesOf(p)};
    // The draw receives an array of four frames, one per input.
    EXPECT_FALSE(anyLit(r.draw(f)));
}

TEST_F(CompatGL, CubeFacesMergeAndDraw) {
    PanoSourceDesc src;
    std::memset(&src, 0, sizeof src);
    src.deviceId = 0;
    src.kind = 0;
    std::vector<Picture> faces;
    // Six 96x16 faces, each given its own sixth of the width as its rectangle.
    for (int j = 0; j < 6; ++j) {
        faces.push_back(makePicture(96, 16, 6, 0));
        src.inputs[j] = sourceFor(faces.back()).inputs[0];
        src.rects[j][0] = j / 6.0f;
        src.rects[j][1] = 0;
        src.rects[j][2] = 1 / 6.0f;
        src.rects[j][3] = 1;
    }
    Renderer r;
    ASSERT_TRUE(r.setup(src, 1, 64, 64));
    FramePlanes f[6];
    for (int j = 0; j < 6; ++j) f[j] = planesOf(faces[j]);
    r.draw(f);
    EXPECT_TRUE(anyLit(r.draw(f)));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace

namespace {

TEST_F(CompatGL, DrawsIntoTheFramebufferBoundOnEntry) {
    // A widget may recreate its framebuffer after set-up; the panorama must land in the one
    // bound when the draw starts, not in the name remembered at set-up.
    const Picture p = makePicture(64, 32, 6, 0);
    Renderer r;
    ASSERT_TRUE(r.setup(sourceFor(p), 5, 64, 32));
    // A framebuffer created after set-up, whose name the renderer cannot have remembered.
    GLuint fbo = 0, tex = 0;
    glGenFramebuffers(1, &fbo);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    const FramePlanes f = planesOf(p);
    panoRenderWithCompatibility_draw(r.r, &f);
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    // The draw must leave the framebuffer that was bound on entry still bound.
    EXPECT_EQ(static_cast<GLuint>(bound), fbo);
    std::vector<uint8_t> px(64 * 32 * 4);
    // Reads straight from the bound framebuffer, bypassing headlessGL_readPixels.
    glReadPixels(0, 0, 64, 32, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    EXPECT_TRUE(anyLit(px));
    // The headless context is made current again before the test's own objects are deleted.
    headlessGL_makeCurrent(gGl);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

}  // namespace
