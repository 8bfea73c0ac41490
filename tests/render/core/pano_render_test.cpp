// The render core: per-mode camera, animated switches, range checks and autoplay, drawn
// through the headless EGL context with the real models.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "render/core/pano_render.h"
#include "render/headless/headless_gl.h"
#include "render/utils/matrix.h"

namespace {

const int kWidth = 64, kHeight = 48;
const double kPi = 3.141592653589793;

float rad(double deg) { return (float)(deg * kPi / 180.0); }

// Gesture side stand-in: writes the scripted values on the first call (or every call).
struct Gestures {
    PanoViewEuler values = {};
    bool apply = false;
    bool everyCall = false;
    int calls = 0;
    bool lastFlat = false;
};

// Registered through panoRender_setRenderCallBack, with the Gestures passed as owner. The tests
// read calls to tell which frames asked for gestures.
void gestureCallback(void* owner, PanoViewEuler* euler, bool flat) {
    Gestures* g = static_cast<Gestures*>(owner);
    g->calls++;
    g->lastFlat = flat;
    if (g->apply) {
        *euler = g->values;
        // Clearing apply makes a one-shot gesture. Later frames leave the camera as the core left
        // it, so its limits and corrections stay visible to the checks.
        if (!g->everyCall) g->apply = false;
    }
}

// Time source handed to panoRender_setClock. The autoplay tests set gNow before each frame, so
// idle time is exact: 1000 then 1001 is one second.
double gNow = 0;
double fakeClock() { return gNow; }

// One headless GL context is shared by the whole suite. Each test gets fresh default settings and
// at most one live render in render_, which TearDown deletes.
class RenderCore : public ::testing::Test {
protected:
    // The context is built once per suite. If creation fails, err holds the message, which the
    // assertion prints.
    static void SetUpTestSuite() {
        char err[256];
        gl_ = headlessGL_create(kWidth, kHeight, err, sizeof(err));
        ASSERT_NE(nullptr, gl_) << err;
    }
    static void TearDownTestSuite() {
        headlessGL_delete(gl_);
        gl_ = nullptr;
    }
    void SetUp() override {
        // If suite setup failed, every test stops here instead of making GL calls with no context.
        ASSERT_NE(nullptr, gl_);
        // Made current before each test, so GL calls from the test and from the render core both
        // go to this context.
        ASSERT_TRUE(headlessGL_makeCurrent(gl_));
        // Resets the settings that tests edit (lookat limits, viewMode) so one test's values do
        // not leak into the next.
        panoViewSettings_setDefaults(&settings_);
    }
    void TearDown() override {
        panoRender_delete(render_);
        render_ = nullptr;
    }

    // A standard (equirectangular) render in the given start mode, viewport set.
    PanoRender* make(int mode, int width = kWidth, int height = kHeight, int deviceId = 0,
                     int kind = 1) {
        // Deletes any previous render first, so table-driven loops can call make repeatedly and
        // only one render is ever alive.
        panoRender_delete(render_);
        settings_.viewMode = mode;
        PanoRenderDesc desc;
        // Zeroed so that fields not set here, the layout included, start at zero. The crop test
        // fills the layout through mediaLayout_init instead.
        memset(&desc, 0, sizeof(desc));
        desc.deviceId = deviceId;
        desc.kind = kind;
        // A 2:1 frame. The letterbox pixel test depends on this ratio to place the picture's rows.
        desc.frameWidth = 256;
        desc.frameHeight = 128;
        render_ = panoRender_create(2);
        EXPECT_TRUE(panoRender_setup(render_, &desc, &settings_));
        panoRender_setViewport(render_, width, height);
        // The GL surface only follows positive sizes. Zero or negative viewports leave the surface
        // as it was, so the skip tests can still draw.
        if (width > 0 && height > 0) headlessGL_resize(gl_, width, height);
        return render_;
    }

    // Animations and corrections here advance per draw call, not per clock time, so these tests
    // measure them in frames.
    void frames(int n) {
        for (int i = 0; i < n; i++) panoRender_draw(render_);
    }

    static HeadlessGL* gl_;
    PanoViewSettings settings_;
    PanoRender* render_ = nullptr;
};

HeadlessGL* RenderCore::gl_ = nullptr;

// The camera turns by yaw about y, then pitch about x, then roll about z; the model-view
// rotation is the inverse (the transpose) of that orientation. Built here from the three
// elementary rotations, independently of the render core's matrix code.
void expectRotation(const PanoViewEuler& e, const float* m) {
    using M3 = std::array<std::array<double, 3>, 3>;
    // Plain 3x3 product c = a*b in double precision, so the check does not depend on the core's
    // float matrix code.
    auto mul = [](const M3& a, const M3& b) {
        M3 c{};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
        return c;
    };
    const double y = e.yaw, p = e.pitch, r = e.roll;
    // Standard right-handed rotations: ry turns about y by yaw, rx about x by pitch, rz about z by
    // roll.
    const M3 ry{{{std::cos(y), 0, std::sin(y)}, {0, 1, 0}, {-std::sin(y), 0, std::cos(y)}}};
    const M3 rx{{{1, 0, 0}, {0, std::cos(p), -std::sin(p)}, {0, std::sin(p), std::cos(p)}}};
    const M3 rz{{{std::cos(r), -std::sin(r), 0}, {std::sin(r), std::cos(r), 0}, {0, 0, 1}}};
    // Yaw first, then pitch, then roll: orientation = Ry*Rx*Rz.
    const M3 orientation = mul(mul(ry, rx), rz);
    // m is column-major: element (row, col) at m[col * 4 + row]; the expected one is the
    // orientation transposed, so (row, col) = orientation[col][row].
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_NEAR(m[col * 4 + row], orientation[col][row], 1e-5) << "row " << row << " col " << col;
}

// Every entry point must accept a null render without crashing. After that, create's defaults and
// setup's argument checks are examined on a render that never gets a model.
TEST_F(RenderCore, NullRecordsAndBadSetupArguments) {
    panoRender_delete(nullptr);
    panoRender_draw(nullptr);
    panoRender_setViewport(nullptr, 1, 1);
    panoRender_switchViewMode(nullptr, 2);
    panoRender_animationswitchViewMode(nullptr, 2, 1, 6);
    panoRender_autoplay(nullptr, true);
    panoRender_setpausetime(nullptr, 1);
    panoRender_autoplayhlookat(nullptr, 1);
    panoRender_setRenderCallBack(nullptr, nullptr, gestureCallback);
    // For a null render this returns nullptr. For a real one it returns the address of the
    // render's own euler, as checked below.
    EXPECT_EQ(nullptr, getcurrentPanoramaData(nullptr));

    PanoRender* r = panoRender_create(2);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(2, r->platform);
    EXPECT_EQ(VIEWMODE_PERSPECTIVE, r->requestedMode);
    EXPECT_EQ(1.0f, r->maxScale);
    EXPECT_EQ(6, r->easeType);
    EXPECT_EQ(1, r->durationSeconds);
    EXPECT_EQ(2.0f, r->pauseTime);
    EXPECT_FALSE(r->autoplay);
    EXPECT_FLOAT_EQ(0.6f, r->autoplaySpeed);
    EXPECT_EQ(&r->euler, getcurrentPanoramaData(r));
    // A draw before setup must do nothing, because model is still null.
    panoRender_draw(r);  // no model yet: nothing happens

    PanoRenderDesc desc;
    memset(&desc, 0, sizeof(desc));
    desc.kind = 1;
    EXPECT_FALSE(panoRender_setup(r, nullptr, &settings_));
    EXPECT_FALSE(panoRender_setup(r, &desc, nullptr));
    EXPECT_FALSE(panoRender_setup(nullptr, &desc, &settings_));
    // An unknown device id and kind 3 both make setup fail, and the model stays null.
    desc.deviceId = 999;
    EXPECT_FALSE(panoRender_setup(r, &desc, &settings_));
    desc.deviceId = 0;
    desc.kind = 3;
    EXPECT_FALSE(panoRender_setup(r, &desc, &settings_));
    EXPECT_EQ(nullptr, r->model);
    panoRender_delete(r);
}

// An hlookat of 30 is expected to give a yaw of rad(120), that is hlookat plus 90 degrees. vlookat
// maps straight to pitch, fov passes through unchanged, and scale starts at 1.
TEST_F(RenderCore, SetupBuildsTheDevicesModelAndStartsTheCamera) {
    settings_.hlookat = 30;
    settings_.vlookat = -20;
    settings_.fov = 75;
    PanoRender* r = make(VIEWMODE_FISHEYE);
    ASSERT_NE(nullptr, r->model);
    EXPECT_NEAR(rad(120), r->euler.yaw, 1e-6);
    EXPECT_NEAR(rad(-20), r->euler.pitch, 1e-6);
    EXPECT_EQ(75.0f, r->euler.fov);
    EXPECT_EQ(1.0f, r->euler.scale);
    EXPECT_EQ(VIEWMODE_FISHEYE, r->model->viewMode);

    // Each row pairs a device id and kind with the model counts expected after setup. Kind 0 is
    // the case whose six face arrays are checked below. Device 4001 has no flat vertices and a
    // textureIdSize of 8.
    struct Case {
        int deviceId, kind;
        int sphere, flat, tex, plane, spare, idSize;
    } cases[] = {
        {0, 1, 77280, 77280, 51520, 12, 0, 1},    {11, 2, 77280, 77280, 51520, 12, 0, 1},
        {2002, 1, 77280, 77280, 51520, 12, 51520, 1}, {4001, 1, 77280, 0, 4, 0, 0, 8},
        {0, 0, 0, 0, 3720, 0, 0, 6},
    };
    for (const Case& c : cases) {
        PanoRender* m = make(VIEWMODE_PERSPECTIVE, kWidth, kHeight, c.deviceId, c.kind);
        ASSERT_NE(nullptr, m->model) << c.deviceId;
        EXPECT_EQ(c.sphere, m->model->sphereVertexCount) << c.deviceId;
        EXPECT_EQ(c.flat, m->model->flatVertexCount) << c.deviceId;
        EXPECT_EQ(c.tex, m->model->texCoordCount) << c.deviceId;
        EXPECT_EQ(c.plane, m->model->planeVertexCount) << c.deviceId;
        EXPECT_EQ(c.spare, m->model->spareCoordCount) << c.deviceId;
        EXPECT_EQ(c.idSize, m->model->textureIdSize) << c.deviceId;
        if (c.kind == 0)
            for (int f = 0; f < 6; f++) EXPECT_NE(nullptr, m->model->faceVertices[f]);
        // Two frames per model, so both the first frame and a following frame run. glGetError then
        // reports any GL error that model raised.
        frames(2);  // every model draws without failing
        EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError()) << c.deviceId;
    }
}

// For each sphere mode, switchViewMode applies at once. The table gives the near plane and eye
// offsets the core must choose. The model-view translation entries 13 and 14 must equal eyeY and
// eyeZ.
TEST_F(RenderCore, SphereModesSetTheirCameraAndProjection) {
    struct Case {
        int mode;
        float nearPlane, eyeZ, eyeY;
    } cases[] = {
        {VIEWMODE_PERSPECTIVE, 0.1f, 0.0f, -0.1f},
        {VIEWMODE_FISHEYE, 0.34f, -1.2f, 0.0f},
        {VIEWMODE_LITTLEPLANET, 0.001f, -0.999f, 0.0f},
        {VIEWMODE_CURVE, 0.34f, -1.1f, 0.0f},
    };
    for (const Case& c : cases) {
        PanoRender* r = make(VIEWMODE_PERSPECTIVE);
        r->euler.fov = 70;
        r->euler.pitch = 0.4f;
        r->euler.yaw = 1.0f;
        panoRender_switchViewMode(r, c.mode);
        frames(1);
        PanoModel* m = r->model;
        EXPECT_EQ(c.mode, m->viewMode);
        EXPECT_FLOAT_EQ(c.nearPlane, m->nearPlane) << c.mode;
        EXPECT_FLOAT_EQ(c.eyeZ, m->eyeZ) << c.mode;
        EXPECT_FLOAT_EQ(c.eyeY, m->eyeY) << c.mode;
        EXPECT_FLOAT_EQ(c.eyeZ, m->modelView[14]) << c.mode;
        EXPECT_FLOAT_EQ(c.eyeY, m->modelView[13]) << c.mode;
        EXPECT_EQ(0.0f, m->modelView[12]);
        EXPECT_EQ(1.0f, m->modelView[15]);
        expectRotation(r->euler, m->modelView);
        // With fov 70, f = 1/tan(35°) ≈ 1.428 is expected in projection[5]. projection[0] divides
        // that by the aspect 64/48, giving about 1.071.
        double f = 1.0 / std::tan(70 * kPi / 360), aspect = (double)kWidth / kHeight;
        EXPECT_NEAR(f, m->projection[5], 1e-5) << c.mode;
        EXPECT_NEAR(f / aspect, m->projection[0], 1e-5) << c.mode;
        // The far plane is 100. For near 0.1 the expected entry is 2*100*0.1/(0.1-100) ≈ -0.2002.
        EXPECT_NEAR(2.0 * 100 * c.nearPlane / (c.nearPlane - 100), m->projection[14], 1e-5);
        EXPECT_EQ(70.0f, m->settings.fov);
    }

    // Mode 1 lifts the eye with the pitch, at most half a unit.
    settings_.vlookatMax = 180;
    // With vlookatMax at 180 the pitch can reach 2.4 rad. The eye lift must stop at -0.5 rather
    // than keep growing with the pitch.
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    r->euler.pitch = 2.4f;
    frames(1);
    EXPECT_FLOAT_EQ(-0.5f, r->model->eyeY);

    // Another mode value draws like mode 1 but keeps the previous camera distances.
    r = make(VIEWMODE_FISHEYE);
    r->euler.fov = 70;
    frames(1);
    // Mode 9 is none of the named modes. The checks show it keeps the fisheye distances from the
    // frame before.
    panoRender_switchViewMode(r, 9);
    frames(1);
    EXPECT_FLOAT_EQ(0.34f, r->model->nearPlane);
    EXPECT_FLOAT_EQ(-1.2f, r->model->eyeZ);
    EXPECT_EQ(0.0f, r->model->eyeY);
}

// Original mode must leave both matrices as identity, with ones at indices 0, 5, 10 and 15 (i % 5
// == 0), and must report interacting as 1.
TEST_F(RenderCore, OriginalAndFlatUseIdentityProjection) {
    PanoRender* r = make(VIEWMODE_ORIGINAL);
    frames(1);
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, r->model->projection[i]);
        EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, r->model->modelView[i]);
    }
    EXPECT_EQ(1, r->euler.interacting);

    r = make(VIEWMODE_FLAT);
    Gestures g;
    g.values.scale = 2.0f;
    g.values.offsetX = 0.5f;
    g.values.offsetY = -0.25f;
    g.values.fov = 150;
    // everyCall makes the same values get written before every frame, not just the first.
    g.apply = g.everyCall = true;
    panoRender_setRenderCallBack(r, &g, gestureCallback);
    frames(1);
    EXPECT_TRUE(g.lastFlat);
    const float* mv = r->model->modelView;
    // Column-major layout: scale 2 on x and y, z zeroed, and the offsets in translation slots 12
    // and 13.
    const float expected[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0.5f, -0.25f, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(expected[i], mv[i]) << i;
    EXPECT_EQ(1, r->euler.interacting);
    EXPECT_EQ(150.0f, r->euler.fov) << "the flat view leaves the fov alone";
    // maxScale follows the largest scale the flat view has seen, here 2.
    EXPECT_EQ(2.0f, r->maxScale);
}

// Each VR mode must clamp its fov (100 to 90, 50 to 60 per the table) and draw each eye in half
// the viewport. The stored yaw must stay unchanged over ten frames.
TEST_F(RenderCore, VrModesDrawTwoEyesWithoutTurningTheCamera) {
    struct Case {
        int mode;
        float fovIn, fovOut;
        double aspect;
    } cases[] = {
        {VIEWMODE_VR_HORIZONTAL, 100, 90, (kWidth * 0.5) / kHeight},
        {VIEWMODE_VR_VERTICAL, 50, 60, kWidth / (kHeight * 0.5)},
    };
    for (const Case& c : cases) {
        PanoRender* r = make(c.mode);
        r->euler.fov = c.fovIn;
        r->euler.yaw = 1.25f;
        r->euler.pitch = 0.2f;
        frames(10);
        PanoModel* m = r->model;
        // The eye offset is applied per frame to a copy: ten frames leave the yaw alone.
        EXPECT_FLOAT_EQ(1.25f, r->euler.yaw) << c.mode;
        EXPECT_FLOAT_EQ(c.fovOut, r->euler.fov) << c.mode;
        EXPECT_FLOAT_EQ(0.1f, m->nearPlane);
        EXPECT_FLOAT_EQ(-0.4f, m->eyeZ);
        EXPECT_FLOAT_EQ(-0.4f, m->leftEyeModelView[14]);
        EXPECT_FLOAT_EQ(-0.4f, m->rightEyeModelView[14]);
        // For the horizontal split each eye is 32x48, aspect 0.667. For the vertical split each
        // eye is 64x24, aspect 2.667. projection[5]/projection[0] gives that aspect back.
        EXPECT_NEAR(c.aspect, m->projection[5] / m->projection[0], 1e-5) << c.mode;
        expectRotation(r->euler, m->leftEyeModelView);
        PanoViewEuler right = r->euler;
        // The right eye is the left eye's camera turned back about y by vrEyeOffset.
        right.yaw -= settings_.vrEyeOffset;
        expectRotation(right, m->rightEyeModelView);
    }
}

// One gesture frame per case shows each mode's fov clamp. The table implies 40..110 for
// perspective and 45..130 for fisheye, while the flat view keeps 150.
TEST_F(RenderCore, FovAndPitchLimitsPerMode) {
    struct Case {
        int mode;
        float fovIn, fovOut;
    } cases[] = {
        {VIEWMODE_PERSPECTIVE, 150, 110}, {VIEWMODE_PERSPECTIVE, 10, 40},
        {VIEWMODE_FISHEYE, 150, 130},     {VIEWMODE_FISHEYE, 10, 45},
        {VIEWMODE_LITTLEPLANET, 170, 160}, {VIEWMODE_CURVE, 10, 20},
        {VIEWMODE_CURVE, 100, 100},       {VIEWMODE_FLAT, 150, 150},
    };
    for (const Case& c : cases) {
        PanoRender* r = make(c.mode);
        Gestures g;
        g.values.fov = c.fovIn;
        g.values.scale = 1;
        g.apply = g.everyCall = true;
        panoRender_setRenderCallBack(r, &g, gestureCallback);
        frames(1);
        EXPECT_FLOAT_EQ(c.fovOut, r->euler.fov) << "mode " << c.mode << " fov " << c.fovIn;
    }

    // The limits are in degrees. Gestures push the pitch past them, and the stored pitch must come
    // back as rad(30) ≈ 0.5236 and rad(-60) ≈ -1.0472.
    settings_.vlookatMax = 30;
    settings_.vlookatMin = -60;
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    Gestures g;
    g.values.fov = 60;
    g.values.pitch = 1.0f;
    g.apply = true;
    panoRender_setRenderCallBack(r, &g, gestureCallback);
    frames(1);
    EXPECT_FLOAT_EQ(rad(30), r->euler.pitch);
    g.values.pitch = -1.2f;
    g.apply = true;
    frames(1);
    EXPECT_FLOAT_EQ(rad(-60), r->euler.pitch);

    // While a switch animates only the upper limit holds.
    r->switching = true;
    r->euler.pitch = -1.5f;
    CheckOutofRange(r, VIEWMODE_LITTLEPLANET, false);
    EXPECT_EQ(-1.5f, r->euler.pitch);
    r->euler.pitch = 1.0f;
    CheckOutofRange(r, VIEWMODE_LITTLEPLANET, false);
    EXPECT_FLOAT_EQ(rad(30), r->euler.pitch);
}

// A 48x64 viewport has aspect 0.75, which turns the 110° limit into a wider vertical fov.
// widen(110) = 2*atan(tan 55°/0.75) ≈ 124.6°. Over eight frames the fov may only grow, and it
// settles there.
TEST_F(RenderCore, PortraitWindowWidensTheFovUntilTheMaximumHoldsIt) {
    PanoRender* r = make(VIEWMODE_PERSPECTIVE, 48, 64);
    r->euler.fov = 60;
    double aspect = 48.0 / 64;
    auto widen = [&](double fov) {
        return 2 * std::atan2(std::tan(fov * kPi / 360), aspect) * 180 / kPi;
    };
    float previous = 60;
    for (int i = 0; i < 8; i++) {
        frames(1);
        EXPECT_GE(r->euler.fov, previous);
        previous = r->euler.fov;
    }
    EXPECT_NEAR(widen(110), r->euler.fov, 1e-3);
    EXPECT_NEAR(1.0 / std::tan(widen(110) * kPi / 360), r->model->projection[5], 1e-4);
    // Puts the shared surface back to 64x48, the size read() and later tests assume.
    headlessGL_resize(gl_, kWidth, kHeight);
}

// Per the table, scale above 3 is cut to 3 and scale below 0.6 is raised to 0.6. maxScale records
// the kept scale but never drops below 1.
TEST_F(RenderCore, FlatViewScaleLimits) {
    struct Case {
        float scaleIn, scaleOut, maxScale;
    } cases[] = {{5, 3, 3}, {0.3f, 0.6f, 1}, {2.5f, 2.5f, 2.5f}};
    for (const Case& c : cases) {
        PanoRender* r = make(VIEWMODE_FLAT);
        Gestures g;
        g.values.scale = c.scaleIn;
        g.apply = true;
        panoRender_setRenderCallBack(r, &g, gestureCallback);
        frames(1);
        EXPECT_FLOAT_EQ(c.scaleOut, r->euler.scale) << c.scaleIn;
        EXPECT_FLOAT_EQ(c.maxScale, r->maxScale) << c.scaleIn;
    }
}

// A one-shot gesture leaves the offsets out of range. The table's end values fit a limit of scale
// minus 1 on each axis: at scale 1.5, -0.9 comes back to -0.5 and 0.75 to 0.5; below scale 1 both
// go to 0.
TEST_F(RenderCore, FlatViewOffsetsGlideBackIntoRange) {
    struct Case {
        const char* what;
        float scale, offsetX, offsetY, endX, endY;
        bool panX, panY;
    } cases[] = {
        {"zoomed out", 0.8f, 0.3f, 0.2f, 0, 0, true, true},
        {"x out", 2.0f, 1.5f, 0.2f, 1.0f, 0.2f, true, false},
        {"y out", 2.0f, 0.5f, -1.7f, 0.5f, -1.0f, false, true},
        {"both out", 1.5f, -0.9f, 0.75f, -0.5f, 0.5f, true, true},
    };
    for (const Case& c : cases) {
        PanoRender* r = make(VIEWMODE_FLAT);
        Gestures g;
        g.values.scale = c.scale;
        g.values.offsetX = c.offsetX;
        g.values.offsetY = c.offsetY;
        g.apply = true;
        panoRender_setRenderCallBack(r, &g, gestureCallback);
        frames(1);
        EXPECT_TRUE(r->correcting) << c.what;
        EXPECT_EQ(c.panX, r->panX) << c.what;
        EXPECT_EQ(c.panY, r->panY) << c.what;
        // n starts at 1 to count the frame already drawn. The cap of 100 stops a correction that
        // never ends from hanging the test.
        int n = 1;
        while (r->correcting && n < 100) {
            frames(1);
            n++;
        }
        // Every case takes 30 frames, however far out it started. No gestures are asked until the
        // frame after the correction ends.
        EXPECT_EQ(30, n) << c.what;
        EXPECT_EQ(1, g.calls) << c.what << ": gestures are not asked while correcting";
        EXPECT_FLOAT_EQ(c.endX, r->euler.offsetX) << c.what;
        EXPECT_FLOAT_EQ(c.endY, r->euler.offsetY) << c.what;
        EXPECT_EQ(c.scale, r->euler.scale);
        frames(1);
        EXPECT_EQ(2, g.calls);
        EXPECT_FALSE(r->correcting) << c.what;
    }
}

TEST_F(RenderCore, SwitchDuringACorrectionLeavesTheOffsetsAlone) {
    // The switch reuses the correction's tween slots: once it ends, its fov tween must not
    // be read back as a flat-view offset.
    PanoRender* r = make(VIEWMODE_FLAT);
    Gestures g;
    g.values.scale = 2.0f;
    g.values.offsetX = 1.5f;
    g.values.offsetY = -1.7f;
    g.values.fov = 60;
    g.apply = true;
    panoRender_setRenderCallBack(r, &g, gestureCallback);
    // Three frames leave the correction partway, so the offsets sit between their start and end
    // values when the switch begins.
    frames(3);
    ASSERT_TRUE(r->correcting);
    const float x = r->euler.offsetX, y = r->euler.offsetY;
    panoRender_animationswitchViewMode(r, VIEWMODE_PERSPECTIVE, 1, LinearIn);
    // 35 frames outlast a 1-second switch, which takes 30 frames by the other tests' counts, so
    // the switch ends inside this loop.
    for (int n = 0; n < 35; n++) {
        frames(1);
        EXPECT_EQ(x, r->euler.offsetX) << "frame " << n;
        EXPECT_EQ(y, r->euler.offsetY) << "frame " << n;
    }
    EXPECT_FALSE(r->switching);
    EXPECT_FALSE(r->correcting);
}

// 100000000 seconds at 30 frames a second is 3e9 frames, more than the int32 maximum of
// 2147483647. The tween must keep that count as a float, and after two frames the eye has moved
// only a tiny way from 0 toward fisheye's -1.2.
TEST_F(RenderCore, LongSwitchDurationCountsFramesWithoutOverflow) {
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    r->euler.fov = 60;
    panoRender_animationswitchViewMode(r, VIEWMODE_FISHEYE, 100000000, LinearIn);
    ASSERT_NE(nullptr, r->tweens[0]);
    EXPECT_FLOAT_EQ(3e9f, r->tweens[0]->duration);
    frames(2);
    EXPECT_TRUE(r->switching);
    EXPECT_LT(r->model->eyeZ, 0.0f);
    EXPECT_GT(r->model->eyeZ, -1e-6f);
}

// The first frame raises maxScale to 3. Zooming to 2 with offsetX 1.8 then clamps offsetX at once
// to 1.0 (scale minus 1) instead of starting a glide, and maxScale drops to 2.
TEST_F(RenderCore, FlatViewSnapsOffsetsWhileZoomingOut) {
    PanoRender* r = make(VIEWMODE_FLAT);
    Gestures g;
    g.values.scale = 3;
    g.apply = true;
    panoRender_setRenderCallBack(r, &g, gestureCallback);
    frames(1);
    EXPECT_EQ(3.0f, r->maxScale);
    g.values.scale = 2;
    g.values.offsetX = 1.8f;
    g.values.offsetY = -0.5f;
    g.apply = true;
    frames(1);
    EXPECT_FLOAT_EQ(1.0f, r->euler.offsetX);
    EXPECT_FLOAT_EQ(-0.5f, r->euler.offsetY);
    EXPECT_EQ(2.0f, r->maxScale);
    EXPECT_FALSE(r->correcting);
    EXPECT_FALSE(r->snap);
}

// A 2-second cubic switch runs 60 frames. The fov rises steadily from 60 to little planet's 140
// and the pitch goes to -pi/2 while the yaw is kept. The pitch from before the switch is saved for
// the way back.
TEST_F(RenderCore, AnimatedSwitchToLittlePlanetAndBack) {
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    Gestures g;
    g.values.fov = 60;
    g.values.pitch = 0.3f;
    g.values.yaw = 2.0f;
    g.values.scale = 1;
    g.apply = true;
    panoRender_setRenderCallBack(r, &g, gestureCallback);
    frames(1);
    ASSERT_EQ(1, g.calls);

    panoRender_animationswitchViewMode(r, VIEWMODE_LITTLEPLANET, 2, CubicIn);
    EXPECT_TRUE(r->switching);
    EXPECT_FLOAT_EQ(0.3f, r->savedPitch);
    float previousFov = 60;
    int n = 0;
    while (r->switching && n < 200) {
        frames(1);
        n++;
        EXPECT_GE(r->euler.fov, previousFov);
        previousFov = r->euler.fov;
    }
    EXPECT_EQ(60, n);
    EXPECT_EQ(1, g.calls) << "no gestures during the switch";
    EXPECT_EQ(VIEWMODE_LITTLEPLANET, r->model->viewMode);
    EXPECT_FLOAT_EQ(140.0f, r->euler.fov);
    // This is -pi/2 rounded to float.
    EXPECT_FLOAT_EQ(-1.5707963705062866f, r->euler.pitch);
    EXPECT_FLOAT_EQ(2.0f, r->euler.yaw);
    EXPECT_FLOAT_EQ(-0.999f, r->model->eyeZ);
    EXPECT_FLOAT_EQ(0.001f, r->model->nearPlane);

    // Back to perspective: the saved pitch returns; a duration of 0 keeps the 2 seconds.
    panoRender_animationswitchViewMode(r, VIEWMODE_PERSPECTIVE, 0, CubicIn);
    n = 0;
    while (r->switching && n < 200) {
        frames(1);
        n++;
    }
    EXPECT_EQ(60, n);
    EXPECT_FLOAT_EQ(0.3f, r->euler.pitch);
    EXPECT_FLOAT_EQ(60.0f, r->euler.fov);
    EXPECT_FLOAT_EQ(0.0f, r->model->eyeZ);
    EXPECT_FLOAT_EQ(0.1f, r->model->nearPlane);
}

// Original and flat have no sphere tween. The switch to original sets the camera at once: fov 70,
// pitch 0, yaw pi/2. The switch to flat instead starts a scale animation from 0.6 to 1 over 30
// frames.
TEST_F(RenderCore, SwitchesWithoutSphereTweens) {
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    r->euler.fov = 90;
    r->euler.pitch = 0.5f;
    panoRender_animationswitchViewMode(r, VIEWMODE_ORIGINAL, 2, 9);
    EXPECT_FALSE(r->switching);
    EXPECT_FALSE(r->scaling);
    EXPECT_EQ(70.0f, r->euler.fov);
    EXPECT_EQ(0.0f, r->euler.pitch);
    EXPECT_FLOAT_EQ((float)(kPi / 2), r->euler.yaw);
    frames(1);
    EXPECT_EQ(VIEWMODE_ORIGINAL, r->model->viewMode);

    panoRender_animationswitchViewMode(r, VIEWMODE_FLAT, 1, LinearIn);
    EXPECT_FALSE(r->switching);
    EXPECT_TRUE(r->scaling);
    frames(1);
    // One frame into the flat switch: 0.6 + 0.4/30 ≈ 0.6133.
    EXPECT_FLOAT_EQ(0.6f + 0.4f / 30, r->euler.scale);
    int n = 1;
    while (r->scaling && n < 100) {
        frames(1);
        n++;
    }
    EXPECT_EQ(30, n);
    EXPECT_FLOAT_EQ(1.0f, r->euler.scale);
    EXPECT_EQ(0.0f, r->euler.offsetX);
}

// Ease type 40 is rejected, so easeType keeps the 6 set at create. The switch still runs 30 frames
// with the fov inside 60..120 and every projection entry finite.
TEST_F(RenderCore, UnknownEaseTypeKeepsTheLastCurve) {
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    r->euler.fov = 60;
    panoRender_animationswitchViewMode(r, VIEWMODE_FISHEYE, 1, 40);
    EXPECT_EQ(6, r->easeType);
    int n = 0;
    while (r->switching && n < 100) {
        frames(1);
        n++;
        EXPECT_GE(r->euler.fov, 60.0f);
        EXPECT_LE(r->euler.fov, 120.0f);
        for (float v : r->model->projection) EXPECT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(30, n);
    EXPECT_FLOAT_EQ(120.0f, r->euler.fov);
    EXPECT_FLOAT_EQ(-1.2f, r->model->eyeZ);
}

// With a 2-second pause and speed 0.6, the yaw turns by rad(0.6) ≈ 0.01047 on each frame once the
// view has been idle for two seconds. That holds even when the time does not advance between
// frames.
TEST_F(RenderCore, AutoplayTurnsAfterThePauseAndStopsWhileInteracting) {
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    panoRender_setClock(r, fakeClock);
    panoRender_autoplay(r, true);
    panoRender_setpausetime(r, 2);
    panoRender_autoplayhlookat(r, 0.6f);
    r->euler.fov = 60;
    r->euler.yaw = 1.0f;
    r->euler.pitch = 0.05f;
    const float step = rad(0.6);

    struct Frame {
        double now;
        int interacting;
        float yawChange;
    } script[] = {
        {1000, 0, 0},     {1001, 0, 0},  // idle 0, then 1 second
        {1002, 0, step},  {1002, 0, step}, {1003, 0, step},  // turning, once per frame
        // Interaction resets the idle count; it restarts from the interaction's time.
        {1003, 1, 0},     {1004, 0, 0},  {1005, 0, step},
    };
    for (const Frame& f : script) {
        gNow = f.now;
        // Marking a frame as interacting restarts the idle count from that frame's time. At 1003
        // the user interacts, 1004 is one second idle and 1005 two, so turning resumes at 1005.
        r->euler.interacting = f.interacting;
        float before = r->euler.yaw;
        frames(1);
        EXPECT_NEAR(f.yawChange, r->euler.yaw - before, 1e-6) << "at " << f.now;
    }
    EXPECT_FLOAT_EQ(0.05f, r->euler.pitch) << "a small pitch is left alone";

    // A larger pitch levels out by the speed; a negative speed turns the other way.
    r->euler.pitch = 0.5f;
    panoRender_autoplayhlookat(r, -0.6f);
    float before = r->euler.yaw;
    gNow = 1007;
    frames(1);
    EXPECT_NEAR(-step, r->euler.yaw - before, 1e-6);
    EXPECT_NEAR(0.5f - step, r->euler.pitch, 1e-6);

    // With autoplay off, passing time no longer turns the view.
    panoRender_autoplay(r, false);
    before = r->euler.yaw;
    gNow = 1010;
    frames(1);
    EXPECT_EQ(before, r->euler.yaw);
}

TEST_F(RenderCore, AutoplayTurnsBackAndForthAcrossACroppedTile) {
    // Crop 0.25 on both sides leaves the middle half, 180 degrees, so -90..90. cropLeft 0.5 with
    // cropRight 0.1 leaves 0.5..0.9 of the width, which is 0..144 degrees right of centre.
    struct Case {
        const char* name;
        double cropLeft, cropRight;
        double lo, hi;  // where the view's middle may go, degrees right of the picture's centre
    } cases[] = {
        {"VR180", 0.25, 0.25, -90, 90},
        {"a tile on the right", 0.5, 0.1, 0, 144},
    };
    for (const Case& c : cases) {
        panoRender_delete(render_);
        settings_.viewMode = VIEWMODE_PERSPECTIVE;
        PanoRenderDesc desc;
        memset(&desc, 0, sizeof(desc));
        desc.kind = 1;
        desc.frameWidth = 256;
        desc.frameHeight = 128;
        mediaLayout_init(&desc.layout);
        desc.layout.cropLeft = c.cropLeft;
        desc.layout.cropRight = c.cropRight;
        render_ = panoRender_create(2);
        ASSERT_TRUE(panoRender_setup(render_, &desc, &settings_));
        panoRender_setViewport(render_, kWidth, kHeight);
        PanoRender* r = render_;
        panoRender_setClock(r, fakeClock);
        panoRender_autoplay(r, true);
        // A pause of 0 makes turning start on the first frame, at 4 degrees per frame.
        panoRender_setpausetime(r, 0);
        panoRender_autoplayhlookat(r, 4.0f);
        // From wherever the view starts (outside the tile here), it turns into the tile and
        // then stays on it.
        double least = 1e9, most = -1e9;
        bool inside = false;
        for (int i = 0; i < 400; ++i) {
            gNow = 2000 + i;
            frames(1);
            // Turns the yaw back into degrees right of the picture's centre, the inverse of the
            // hlookat-plus-90 mapping. The result is then folded into (-180, 180], because fmod
            // keeps the sign of a negative yaw.
            double right = std::fmod(90.0 - r->euler.yaw * 180.0 / M_PI, 360.0);
            if (right > 180) right -= 360;
            if (right <= -180) right += 360;
            // Tracking starts only once the view first enters the tile, so the approach from
            // outside is not counted.
            inside = inside || (right >= c.lo && right <= c.hi);
            if (!inside) continue;
            least = std::min(least, right);
            most = std::max(most, right);
        }
        EXPECT_TRUE(inside) << c.name;
        // The 4.5-degree margin allows one 4-degree step past an edge of the tile.
        EXPECT_GE(least, c.lo - 4.5) << c.name;
        EXPECT_LE(most, c.hi + 4.5) << c.name;
        // A span of more than 20 degrees shows the view kept moving instead of stopping at an
        // edge.
        EXPECT_GT(most - least, 20) << c.name << ": the view still turns";
    }
}

// A zero width must skip the frame. The core prints the viewport to stdout, which is checked here,
// and asks no gestures.
TEST_F(RenderCore, ZeroViewportSkipsTheFrame) {
    PanoRender* r = make(VIEWMODE_PERSPECTIVE);
    Gestures g;
    panoRender_setRenderCallBack(r, &g, gestureCallback);
    panoRender_setViewport(r, 0, kHeight);
    testing::internal::CaptureStdout();
    frames(1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos,
              out.find("render->model->viewPortWidth=0;render->model->viewPortHeight=48"))
        << out;
    EXPECT_EQ(0, g.calls);
    // Drains any pending GL errors, so the next check sees only errors raised by the
    // negative-viewport frame.
    while (glGetError() != GL_NO_ERROR) {
    }
    panoRender_setViewport(r, -kWidth, -kHeight);
    frames(1);
    EXPECT_EQ(0, g.calls);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), glGetError());
    // Once the viewport is positive again the frame runs and gestures are asked exactly once.
    panoRender_setViewport(r, kWidth, kHeight);
    frames(1);
    EXPECT_EQ(1, g.calls);
}

// The flat half-sizes follow the viewport: 64x48 gives flatHalfHeight 0.5*64/48 ≈ 0.667.
// setViewport sets relayout, and after the next frame 100x50 gives 1.0.
TEST_F(RenderCore, ViewportChangeRebuildsTheFlatGeometry) {
    PanoRender* r = make(VIEWMODE_FLAT);
    frames(1);
    EXPECT_FALSE(r->relayout);
    EXPECT_FLOAT_EQ(1.0f, r->model->flatHalfWidth);
    EXPECT_FLOAT_EQ(0.5f * kWidth / kHeight, r->model->flatHalfHeight);
    panoRender_setViewport(r, 100, 50);
    EXPECT_TRUE(r->relayout);
    frames(1);
    EXPECT_FLOAT_EQ(1.0f, r->model->flatHalfWidth);
    EXPECT_FLOAT_EQ(1.0f, r->model->flatHalfHeight);
}

// Pixels: the source picture shown as recorded, top half red and bottom half blue, must
// come out the right way up and letterboxed; a uniform picture fills the perspective view.
class RenderPixels : public RenderCore {
protected:
    GLuint texture_ = 0;
    void upload(const std::vector<uint8_t>& rgba, int w, int h) {
        glActiveTexture(GL_TEXTURE0);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // Nearest filtering and clamping to the edge keep every sampled pixel a single source
        // colour, so exact byte comparisons hold on each side of the red/blue boundary.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    }
    void TearDown() override {
        // glDeleteTextures ignores the name 0, so a test that never uploads tears down without
        // trouble.
        glDeleteTextures(1, &texture_);
        RenderCore::TearDown();
    }
    std::vector<uint8_t> read() {
        std::vector<uint8_t> px((size_t)kWidth * kHeight * 4);
        EXPECT_TRUE(headlessGL_readPixels(gl_, px.data()));
        return px;
    }
    // Byte offset of pixel (x, y) in a 64-wide RGBA buffer: (y*64 + x)*4.
    static const uint8_t* at(const std::vector<uint8_t>& px, int x, int y) {
        return &px[((size_t)y * kWidth + x) * 4];
    }
};

TEST_F(RenderPixels, OriginalModeShowsThePictureUprightAndLetterboxed) {
    // An 8x4 picture: the top two rows red, the bottom two blue.
    const int w = 8, h = 4;
    std::vector<uint8_t> rgba(w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t* p = &rgba[(y * w + x) * 4];
            p[0] = y < h / 2 ? 255 : 0;  // first rows (top of the picture) red
            p[2] = y < h / 2 ? 0 : 255;
            p[3] = 255;
        }
    upload(rgba, w, h);
    make(VIEWMODE_ORIGINAL);
    frames(1);
    std::vector<uint8_t> px = read();
    // Frame 2:1 in a 64x48 view: the quad spans 2/3 of the height, rows 8..39.
    const uint8_t* upper = at(px, 32, 12);
    const uint8_t* lower = at(px, 32, 36);
    const uint8_t* border = at(px, 32, 2);
    EXPECT_EQ(255, upper[0]);
    EXPECT_EQ(0, upper[2]);
    EXPECT_EQ(0, lower[0]);
    EXPECT_EQ(255, lower[2]);
    // Row 2 lies in the black bar above row 8, so all three colour channels sum to 0.
    EXPECT_EQ(0, border[0] + border[1] + border[2]);
}

// A uniform picture with green at 200. Nine sample points spread over the 64x48 view must all show
// it in each sphere mode, so the sphere covers the whole screen at fov 90.
TEST_F(RenderPixels, PerspectiveViewIsFilledFromInsideTheSphere) {
    std::vector<uint8_t> rgba(16 * 8 * 4);
    // Only green and alpha are set. Red and blue stay zero from the vector's value-initialisation.
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i + 1] = 200, rgba[i + 3] = 255;
    upload(rgba, 16, 8);
    for (int mode : {VIEWMODE_PERSPECTIVE, VIEWMODE_FISHEYE, VIEWMODE_LITTLEPLANET}) {
        make(mode);
        render_->euler.fov = 90;
        frames(1);
        std::vector<uint8_t> px = read();
        for (int y : {4, 24, 44})
            for (int x : {4, 32, 60}) EXPECT_EQ(200, at(px, x, y)[1]) << mode << " " << x << "," << y;
    }
}

// A uniform picture with blue at 180. One pixel inside each eye must show it: left and right
// halves for the horizontal split, top and bottom for the vertical one.
TEST_F(RenderPixels, VrModesFillBothEyeViewports) {
    std::vector<uint8_t> rgba(16 * 8 * 4);
    for (size_t i = 0; i < rgba.size(); i += 4) rgba[i + 2] = 180, rgba[i + 3] = 255;
    upload(rgba, 16, 8);
    struct Case {
        int mode;
        int x0, y0, x1, y1;  // a pixel inside each eye (read-back rows run top first)
    } cases[] = {{VIEWMODE_VR_HORIZONTAL, 16, 24, 48, 24}, {VIEWMODE_VR_VERTICAL, 32, 12, 32, 36}};
    for (const Case& c : cases) {
        make(c.mode);
        render_->euler.fov = 80;
        frames(1);
        std::vector<uint8_t> px = read();
        EXPECT_EQ(180, at(px, c.x0, c.y0)[2]) << c.mode;
        EXPECT_EQ(180, at(px, c.x1, c.y1)[2]) << c.mode;
    }
}

}  // namespace
