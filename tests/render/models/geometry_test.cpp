// Shared geometry and the lens projection, computed on the CPU at set-up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "render/model/fisheye.h"
#include "render/model/model_records.h"
#include "render/model/models.h"

namespace {

struct ModelHolder {
    PanoModel* m = nullptr;
    ModelHolder(int device, int kind, const char* calibration, int frameW, int frameH) {
        m = model_new(device, kind);
        m->desc.deviceId = device;
        m->desc.kind = kind;
        m->desc.frameWidth = frameW;
        m->desc.frameHeight = frameH;
        std::snprintf(m->desc.calibration, sizeof m->desc.calibration, "%s", calibration);
        m->sphereVertices = static_cast<float*>(std::calloc(PANO_SPHERE_FLOATS, sizeof(float)));
        m->sphereVertexCount = PANO_SPHERE_FLOATS;
        m->flatVertices = static_cast<float*>(std::calloc(PANO_SPHERE_FLOATS, sizeof(float)));
        m->flatVertexCount = PANO_SPHERE_FLOATS;
        m->planeVertices = static_cast<float*>(std::calloc(PANO_PLANE_FLOATS, sizeof(float)));
        m->planeVertexCount = PANO_PLANE_FLOATS;
        m->texCoords = static_cast<float*>(std::calloc(PANO_TEXCOORD_FLOATS, sizeof(float)));
        m->texCoordCount = PANO_TEXCOORD_FLOATS;
        m->spareCoords = static_cast<float*>(std::calloc(PANO_TEXCOORD_FLOATS, sizeof(float)));
        m->spareCoordCount = PANO_TEXCOORD_FLOATS;
    }
    ~ModelHolder() { model_delete(m); }
};

// Reads the calibration and computes the texture coordinates with the lens model of the
// holder's device: 11 single-lens, otherwise twin-lens.
void parseAndMapLens(ModelHolder& h) {
    if (h.m->desc.deviceId == 11) {
        modelSphereEye_parseCalibration(h.m);
        modelSphereEye_initTexCoords(h.m);
    } else {
        modelSphere2Eye_parseCalibration(h.m);
        modelSphere2Eye_initTexCoords(h.m);
    }
}

TEST(Geometry, SphereStripRunsPoleToPole) {
    ModelHolder h(0, 1, "", 1024, 512);
    model_initVertexCoords(h.m);
    const float* v = h.m->sphereVertices;
    EXPECT_NEAR(v[0], 0.0f, 1e-6);
    EXPECT_NEAR(v[1], 1.0f, 1e-6);
    EXPECT_NEAR(v[2], 0.0f, 1e-6);
    const float* last = v + PANO_SPHERE_FLOATS - 3;
    EXPECT_NEAR(last[1], -1.0f, 1e-6);
    EXPECT_NEAR(std::hypot(last[0], last[2]), 0.0f, 1e-6);
    // Every vertex is on the unit sphere.
    for (int k = 0; k < PANO_SPHERE_VERTEX_COUNT; ++k)
        ASSERT_NEAR(std::sqrt(v[3 * k] * v[3 * k] + v[3 * k + 1] * v[3 * k + 1] + v[3 * k + 2] * v[3 * k + 2]),
                    1.0f, 1e-5);
}

struct ExtentCase {
    int vw, vh;
    float aspect;
    float halfW, halfH;
};

TEST(Geometry, FlatGridAndQuadExtents) {
    const ExtentCase cases[] = {
        {1000, 500, 2.0f, 1.0f, 1.0f},   // flat grid fills a 2:1 window
        {1000, 1000, 2.0f, 1.0f, 0.5f},  // square window: letterboxed
        {1000, 1000, 2.0f, 1.0f, 0.5f},  // 1920x960 quad in 1000x1000
        {500, 1000, 2.0f, 1.0f, 0.25f},  // ... and in 500x1000
        {2000, 500, 2.0f, 0.5f, 1.0f},   // very wide window: pillarboxed
    };
    for (const ExtentCase& c : cases) {
        ModelHolder h(0, 1, "", 1920, 960);
        model_initVertexlineflatCoords(h.m, c.vw, c.vh, c.aspect);
        EXPECT_FLOAT_EQ(h.m->flatHalfWidth, c.halfW) << c.vw << "x" << c.vh;
        EXPECT_FLOAT_EQ(h.m->flatHalfHeight, c.halfH) << c.vw << "x" << c.vh;
        const float* f = h.m->flatVertices;
        EXPECT_FLOAT_EQ(f[0], -c.halfW);
        EXPECT_FLOAT_EQ(f[1], c.halfH);
        EXPECT_FLOAT_EQ(f[PANO_SPHERE_FLOATS - 2], -c.halfH);

        model_initVertexlineplaneCoords(h.m, c.vw, c.vh, 1920.0f / 960.0f);
        const float expect[12] = {-c.halfW, c.halfH, 0, -c.halfW, -c.halfH, 0,
                                  c.halfW,  c.halfH, 0, c.halfW,  -c.halfH, 0};
        for (int k = 0; k < 12; ++k) EXPECT_FLOAT_EQ(h.m->planeVertices[k], expect[k]) << k;
    }
}

// The as-recorded quad of a picture turned upright by its display matrix: fitted with the
// turned aspect, and each texture corner (top-left, bottom-left, top-right, bottom-right of
// the stored picture) where the turn puts it.
TEST(Geometry, TurnedQuad) {
    struct Row {
        int rotation;
        float halfW, halfH;     // shown extents in a 1000x1000 window, 2:1 stored picture
        float corners[8];       // x, y of the four texture corners in order
    } rows[] = {
        {0, 1.0f, 0.5f, {-1, 0.5f, -1, -0.5f, 1, 0.5f, 1, -0.5f}},
        {90, 0.5f, 1.0f, {0.5f, 1, -0.5f, 1, 0.5f, -1, -0.5f, -1}},     // stored top on the right
        {180, 1.0f, 0.5f, {1, -0.5f, 1, 0.5f, -1, -0.5f, -1, 0.5f}},
        {270, 0.5f, 1.0f, {-0.5f, -1, 0.5f, -1, -0.5f, 1, 0.5f, 1}},    // stored top on the left
        {-90, 0.5f, 1.0f, {-0.5f, -1, 0.5f, -1, -0.5f, 1, 0.5f, 1}},    // as 270
    };
    for (const Row& r : rows) {
        ModelHolder h(0, 1, "", 1920, 960);
        model_initVertexlineplaneCoords(h.m, 1000, 1000, 2.0f, r.rotation);
        for (int k = 0; k < 4; ++k) {
            EXPECT_FLOAT_EQ(h.m->planeVertices[3 * k], r.corners[2 * k]) << r.rotation << " corner " << k;
            EXPECT_FLOAT_EQ(h.m->planeVertices[3 * k + 1], r.corners[2 * k + 1]) << r.rotation << " corner " << k;
            EXPECT_FLOAT_EQ(std::fabs(h.m->planeVertices[3 * k]), r.halfW);
            EXPECT_FLOAT_EQ(std::fabs(h.m->planeVertices[3 * k + 1]), r.halfH);
        }
    }
}

TEST(Geometry, FlatGridFollowsSphereOrder) {
    // Flat x is the sphere's longitude, flat y its latitude: one texture-coordinate table
    // serves both.
    ModelHolder h(0, 1, "", 1024, 512);
    model_initVertexCoords(h.m);
    model_initVertexlineflatCoords(h.m, 1024, 512, 2.0f);
    for (int k = 0; k < PANO_SPHERE_VERTEX_COUNT; k += 37) {
        const float* s = h.m->sphereVertices + 3 * k;
        const float* f = h.m->flatVertices + 3 * k;
        const double lat = std::asin(std::max(-1.0f, std::min(1.0f, s[1])));
        EXPECT_NEAR(f[1], lat / (M_PI / 2), 1e-4) << k;
        if (std::fabs(s[1]) < 0.999f) {
            double lon = std::atan2(s[2], s[0]);
            if (lon < 0) lon += 2 * M_PI;
            const double x = lon / M_PI - 1.0;
            if (std::fabs(std::fabs(x) - 1.0) > 1e-3) EXPECT_NEAR(f[0], x, 1e-4) << k;
        }
    }
}

TEST(Fisheye, SingleLensAxisMapsToCircleCentre) {
    ModelHolder h(11, 1, "5_960_960_960_1920_1920_190_0_0_0", 1920, 1920);
    modelSphereEye_parseCalibration(h.m);
    modelSphereEye_initTexCoords(h.m);
    // Row 0 of the grid is the lens axis: every column maps to the circle centre.
    for (int j = 0; j <= 160; ++j) {
        EXPECT_NEAR(h.m->texCoords[j * 4 + 0], 0.5f, 1e-5) << j;
        EXPECT_NEAR(h.m->texCoords[j * 4 + 1], 0.5f, 1e-5) << j;
    }
}

TEST(Fisheye, LensEdgeLandsOnCircleWhateverTheDistortion) {
    const char* strings[] = {
        "5_900_1000_950_2000_1900_190_0_0_0",
        "5_900_1000_950_2000_1900_190_0.3_-0.2_0.1",
        // Strong coefficients whose polynomial still rises over the lens (a falling one is
        // refused by the parser).
        "5_900_1000_950_2000_1900_170_-1.5_2_0.3",
    };
    for (const char* s : strings) {
        ModelHolder h(11, 1, s, 2000, 1900);
        modelSphereEye_parseCalibration(h.m);
        const LensCalibration& lens = h.m->desc.lens[0];
        const float degree = h.m->desc.degree;
        ASSERT_GT(degree, 0.0f) << s;
        // Grid row of latitude 90 - degree/2: rows run from the top pole (row 0) downwards.
        const float row = (degree / 2.0f) / 180.0f * 80.0f;
        for (float col = 0; col <= 160; col += 13.3f) {
            SpherePoint p{};
            double x = 0, y = 0;
            GetimgSphereXY(h.m, col, row, &lens, &p, &x, &y);
            EXPECT_NEAR(std::hypot(x - lens.centerx, y - lens.centery), lens.dr, 0.05) << s << " col " << col;
        }
    }
}

TEST(Fisheye, TwinLensAxesFaceOppositeWays) {
    ModelHolder h(2002, 1, "2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_200_200", 3840, 1920);
    modelSphere2Eye_parseCalibration(h.m);
    ASSERT_EQ(h.m->desc.label, 2);
    // Grid column 80 + row 40 is the sphere point (-1, 0, 0) [lens B's axis], column 0/160
    // row 40 is (1, 0, 0) [lens A's axis].
    float u = 0, v = 0;
    fisheye_texCoord(h.m, &h.m->desc.lens[1], true, 80, 40, &u, &v);
    EXPECT_NEAR(u, 0.75f, 1e-4);
    EXPECT_NEAR(v, 0.5f, 1e-4);
    fisheye_texCoord(h.m, &h.m->desc.lens[0], true, 0, 40, &u, &v);
    EXPECT_NEAR(u, 0.25f, 1e-4);
    EXPECT_NEAR(v, 0.5f, 1e-4);
}

TEST(Fisheye, MissingCalibrationLeavesZeroCoordinates) {
    // Unrecognised strings and zero calibration sizes must not divide by zero.
    const struct {
        int device;
        const char* text;
    } cases[] = {{11, ""}, {11, "2_1_2"}, {11, "5_960_960_960_0_1920_190_0_0_0"},
                 {2002, "5_960_960_960_1920_1920_190_0_0_0"}, {2002, "2_960"}};
    for (const auto& c : cases) {
        ModelHolder h(c.device, 1, c.text, 1920, 960);
        parseAndMapLens(h);
        EXPECT_EQ(h.m->desc.originwidth, 0) << c.text;
        for (int k = 0; k < PANO_TEXCOORD_FLOATS; k += 101) {
            ASSERT_TRUE(std::isfinite(h.m->texCoords[k])) << c.text;
            ASSERT_TRUE(std::isfinite(h.m->spareCoords[k])) << c.text;
        }
    }
}

TEST(Fisheye, OverflowingStringsGiveFiniteCoordinates) {
    // Numbers the lens polynomial would overflow float with: the range check refuses them,
    // and the model is still built with finite coordinates.
    const struct {
        int device;
        const char* text;
    } cases[] = {
        {11, "5_960_960_960_1920_1920_1e-37_0_0_0"},
        {11, "5_960_960_960_1920_1920_190_3e38_3e38_0"},
        {2002, "6_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_0_0_"
               "3e38_3e38_0_0_0_0_200_200"},
        {2002, "2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_1e-35_200"},
    };
    for (const auto& c : cases) {
        ModelHolder h(c.device, 1, c.text, 1920, 960);
        parseAndMapLens(h);
        EXPECT_EQ(h.m->desc.originwidth, 0) << c.text << ": string was accepted";
        for (int k = 0; k < PANO_TEXCOORD_FLOATS; ++k) {
            ASSERT_TRUE(std::isfinite(h.m->texCoords[k])) << c.text << " at " << k;
            ASSERT_TRUE(std::isfinite(h.m->spareCoords[k])) << c.text << " at " << k;
        }
        SpherePoint p{};
        double x = 1, y = 1;
        GetimgSphereXY(h.m, 80, 70, &h.m->desc.lens[0], &p, &x, &y);
        EXPECT_TRUE(std::isfinite(x) && std::isfinite(y)) << c.text;
    }
}

TEST(FourLens, ZeroOriginWidthDoesNotCrash) {
    ModelHolder h(4001, 1, "anything", 3840, 1920);
    modelSphere4_initdata(h.m);
    modelSphere4_initVertexCoords(h.m);
    EXPECT_NEAR(h.m->sphereVertices[1], 1.0f, 1e-6);
    EXPECT_EQ(reinterpret_cast<Sphere4Model*>(h.m)->sizeRatio, 0.0f);
}

TEST(Models, UnknownDeviceHasNoRecord) {
    EXPECT_EQ(model_new(2001, 1), nullptr);
    EXPECT_EQ(model_new(0, 3), nullptr);
    PanoModel* cube = model_new(1234, 0);
    EXPECT_NE(cube, nullptr);
    model_delete(cube);
    model_delete(nullptr);
}

}  // namespace
