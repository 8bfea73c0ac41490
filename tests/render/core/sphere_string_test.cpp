// Sphere-point mapping, the transposed point rotation, angles and the string routines.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "render/utils/sphere_point.h"
#include "render/utils/str_utils.h"

namespace {

// The table pins the seam and the poles: columns 0 and 4096 both land on (0,-1,0), so the left and
// right edges meet at the same direction, column 1024 (a quarter of the width) lands on -x and
// 3072 on +x, and rows 0 and 2048 land on the -z and +z poles.
TEST(SpherePoint, EquirectangularPixelsLandOnTheExpectedDirections) {
    struct Case {
        float col, row;
        float dx, dy, dz;
    } cases[] = {
        {2048, 1024, 0, 1, 0},   // centre
        {0, 1024, 0, -1, 0},     // left edge: theta = -pi
        {4096, 1024, 0, -1, 0},  // right edge: theta = +pi
        {1024, 1024, -1, 0, 0},  // theta = -pi/2
        {3072, 1024, 1, 0, 0},   // theta = +pi/2
        {2048, 0, 0, 0, -1},     // top row: phi = -pi/2
        {2048, 2048, 0, 0, 1},   // bottom row: phi = +pi/2
    };
    for (const Case& c : cases) {
        // Each case starts from a zeroed point, so no field from the previous case can leak into
        // this one.
        SpherePoint p = {};
        setWidth_Height(&p, 4096, 2048);
        cal_sphere_xyz(&p, c.col, c.row);
        EXPECT_NEAR(c.dx, p.dx, 1e-6) << c.col << "," << c.row;
        EXPECT_NEAR(c.dy, p.dy, 1e-6) << c.col << "," << c.row;
        EXPECT_NEAR(c.dz, p.dz, 1e-6) << c.col << "," << c.row;
    }
    SpherePoint p = {};
    setWidth_Height(&p, 160, 80);
    // setHeight changes only the height: the width of 160 from setWidth_Height stays, as the next
    // check shows.
    setHeight(&p, 40);
    EXPECT_EQ(160, p.width);
    EXPECT_EQ(40, p.height);
    // The expected values agree with 2 * 40 / 160 - 1 = -0.5 and 2 * 30 / 40 - 1 = 0.5, so column
    // and row are scaled onto -1..1 by the current width and the overridden height.
    cal_norm_xy(&p, 40, 30);
    EXPECT_FLOAT_EQ(-0.5f, p.x);
    EXPECT_FLOAT_EQ(0.5f, p.y);
    // From x = -0.5 and y = 0.5 the expected angles are -0.5 * pi = -pi/2 for theta and 0.5 * pi/2
    // = pi/4 for phi.
    cal_theta_phi(&p);
    EXPECT_NEAR(-M_PI / 2, p.theta, 1e-6);
    EXPECT_NEAR(M_PI / 4, p.phi, 1e-6);
}

// Right-hand rule rotation by `angle` about a unit axis, in double.
void rodrigues(const double axis[3], double angle, const double in[3], double out[3]) {
    double c = std::cos(angle), s = std::sin(angle);
    double dot = axis[0] * in[0] + axis[1] * in[1] + axis[2] * in[2];
    double cross[3] = {axis[1] * in[2] - axis[2] * in[1], axis[2] * in[0] - axis[0] * in[2],
                       axis[0] * in[1] - axis[1] * in[0]};
    for (int i = 0; i < 3; i++) out[i] = in[i] * c + cross[i] * s + axis[i] * dot * (1 - c);
}

// Rotation is compared with the reference turned by the negated angle, i.e. the transposed matrix;
// every axis in the table has length 1 (for example 0.48^2 + 0.6^2 + 0.64^2 = 1).
TEST(SpherePoint, RotationTurnsByMinusAngleUnderTheRightHandRule) {
    struct Case {
        double axis[3];
        double angle;
        double point[3];
    } cases[] = {
        {{0, 0, 1}, M_PI / 2, {0, 1, 0}},
        {{1, 0, 0}, 0.3, {0.2, 0.6, -0.77}},
        {{0, 0.6, 0.8}, -1.1, {1, 0, 0}},
        {{-0.48, 0.6, 0.64}, 2.5, {0.1, -0.9, 0.42}},
    };
    for (const Case& c : cases) {
        SpherePoint p = {};
        // Inputs are narrowed to float, so the comparisons allow 1e-5 rather than double
        // precision.
        p.dx = (float)c.point[0], p.dy = (float)c.point[1], p.dz = (float)c.point[2];
        Rotation(&p, (float)c.axis[0], (float)c.axis[1], (float)c.axis[2], (float)c.angle);
        double expected[3];
        rodrigues(c.axis, -c.angle, c.point, expected);
        EXPECT_NEAR(expected[0], p.dx, 1e-5);
        EXPECT_NEAR(expected[1], p.dy, 1e-5);
        EXPECT_NEAR(expected[2], p.dz, 1e-5);
    }
    // The lens models' step: pi/2 about (-1, 0, 0) turns (x, y, z) into (x, -z, y).
    SpherePoint p = {};
    p.dx = 0.1f, p.dy = 0.2f, p.dz = 0.3f;
    // The float nearest pi/2; turning by -pi/2 about -x is the same as +pi/2 about +x, which takes
    // (0.1, 0.2, 0.3) to (0.1, -0.3, 0.2).
    Rotation(&p, -1, 0, 0, 1.5707963705062866f);
    EXPECT_NEAR(0.1, p.dx, 1e-6);
    EXPECT_NEAR(-0.3, p.dy, 1e-6);
    EXPECT_NEAR(0.2, p.dz, 1e-6);
}

TEST(Angles, ConvertBothWays) {
    EXPECT_FLOAT_EQ((float)M_PI, toRadiansse(180));
    EXPECT_FLOAT_EQ((float)(-M_PI / 4), toRadiansse(-45));
    EXPECT_FLOAT_EQ(180.0f, toDegree((float)M_PI));
    // 180 / pi is about 57.29578 degrees for one radian.
    EXPECT_FLOAT_EQ(57.29578f, toDegree(1.0f));
}

TEST(Strings, PrefixRoutines) {
    const char* text = "3_abc";
    EXPECT_TRUE(strUtils_startsWith(text, "3_"));
    // An empty prefix matches any text, while a text shorter than the prefix never does.
    EXPECT_TRUE(strUtils_startsWith(text, ""));
    EXPECT_FALSE(strUtils_startsWith(text, "5_"));
    EXPECT_FALSE(strUtils_startsWith("3", "3_"));
    // hasPrefix returns a pointer into the same buffer just past the prefix, not a copy, and null
    // on no match or null text.
    EXPECT_EQ(text + 2, strUtils_hasPrefix(text, "3_"));
    EXPECT_EQ('a', *strUtils_hasPrefix(text, "3_"));
    EXPECT_EQ(nullptr, strUtils_hasPrefix(text, "2_"));
    EXPECT_EQ(nullptr, strUtils_hasPrefix(nullptr, "2_"));
    // The duplicate is a separate heap buffer with equal contents and is released with free.
    char* dup = platformPatch_strdup(text);
    ASSERT_NE(nullptr, dup);
    EXPECT_STREQ(text, dup);
    EXPECT_NE(text, dup);
    free(dup);
    EXPECT_EQ(nullptr, platformPatch_strdup(nullptr));
}

// Runs of delimiters yield no empty pieces, and the return value is the number of pieces written,
// capped by the capacity: "1_2_3_4_5" with capacity 2 returns 2 and leaves the rest unread.
TEST(Strings, SplitSkipsEmptyFieldsAndNeverWritesPastCapacity) {
    struct Case {
        const char* text;
        const char* delimiters;
        int capacity;
        std::vector<std::string> pieces;
    } cases[] = {
        {"4_1_2", "_", 8, {"4", "1", "2"}},
        {"__a__", "_", 8, {"a"}},
        {"", "_", 8, {}},
        {"____", "_", 8, {}},
        {"a,b;;c", ",;", 8, {"a", "b", "c"}},
        {"1_2_3_4_5", "_", 2, {"1", "2"}},  // longer than the caller's array
        {"1_2", "_", 0, {}},
        {"5_960.7_960_960_1920_1920_190_0_0_0", "_", 10,
         {"5", "960.7", "960", "960", "1920", "1920", "190", "0", "0", "0"}},
    };
    for (const Case& c : cases) {
        char* out[12];
        char guard = 'g';
        // Every slot is preset to the address of guard so that any slot the split did not write
        // can be recognised afterwards.
        for (char*& slot : out) slot = &guard;
        int n = strUtils_strsplit(c.text, out, c.capacity, c.delimiters);
        ASSERT_EQ((int)c.pieces.size(), n) << c.text;
        for (int i = 0; i < n; i++) EXPECT_EQ(c.pieces[i], out[i]) << c.text;
        for (int i = n; i < 12; i++) EXPECT_EQ(&guard, out[i]) << c.text << " slot " << i;
        // Only the n slots actually filled are freed, and each is set back to null.
        strUtils_freeSplit(out, n);
        for (int i = 0; i < n; i++) EXPECT_EQ(nullptr, out[i]);
    }
    char* out[2];
    // Null text, null output array, null delimiters and a negative capacity each give -1.
    EXPECT_EQ(-1, strUtils_strsplit(nullptr, out, 2, "_"));
    EXPECT_EQ(-1, strUtils_strsplit("a", nullptr, 2, "_"));
    EXPECT_EQ(-1, strUtils_strsplit("a", out, 2, nullptr));
    EXPECT_EQ(-1, strUtils_strsplit("a", out, -1, "_"));
}

}  // namespace
