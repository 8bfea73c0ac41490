// Matrix routines against references computed independently in double precision.
#include <gtest/gtest.h>

#include <cmath>

#include "render/core/pano_render.h"
#include "render/utils/matrix.h"

namespace {

// A row-major, double-precision reference matrix, independent of the float column-major layout
// under test.
struct M4 {
    double a[4][4];  // a[row][col]
};

// GL stores column c, row r at m[4c + r]; for example m[12], the x translation, becomes a[0][3].
M4 fromGl(const float* m) {
    M4 r;
    for (int c = 0; c < 4; c++)
        for (int row = 0; row < 4; row++) r.a[row][c] = m[4 * c + row];
    return r;
}

M4 mul(const M4& x, const M4& y) {
    M4 r{};
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++) r.a[i][j] += x.a[i][k] * y.a[k][j];
    return r;
}

M4 identity() {
    M4 r{};
    for (int i = 0; i < 4; i++) r.a[i][i] = 1;
    return r;
}

// Right-handed axis-angle rotation (Rodrigues), angle in degrees.
M4 rodrigues(double deg, double x, double y, double z) {
    // Normalising the axis makes a non-unit axis such as (0, 0, 2) give the same rotation as its
    // unit direction.
    double len = std::sqrt(x * x + y * y + z * z);
    x /= len, y /= len, z /= len;
    double a = deg * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
    M4 r = identity();
    // The standard axis-angle matrix R = cI + s[k]x + t k k^T with t = 1 - cos; the fourth row and
    // column stay identity.
    r.a[0][0] = t * x * x + c, r.a[0][1] = t * x * y - s * z, r.a[0][2] = t * x * z + s * y;
    r.a[1][0] = t * x * y + s * z, r.a[1][1] = t * y * y + c, r.a[1][2] = t * y * z - s * x;
    r.a[2][0] = t * x * z - s * y, r.a[2][1] = t * y * z + s * x, r.a[2][2] = t * z * z + c;
    return r;
}

void expectNear(const M4& expected, const float* m, double tol, const char* what) {
    M4 got = fromGl(m);
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            EXPECT_NEAR(expected.a[i][j], got.a[i][j], tol) << what << " row " << i << " col " << j;
}

// Deterministic, non-symmetric values, so a result cannot match by accident; seed 0.5 gives m[2] =
// 0.5 + 0.74 - 0.044 = 1.196.
void fill(float* m, int n, float seed) {
    for (int i = 0; i < n; i++) m[i] = seed + 0.37f * i - 0.011f * i * i;
}

TEST(Matrix, IdentityWritesOnlyItsSixteenElementsAtTheOffset) {
    float m[40];
    for (float& v : m) v = 9.0f;
    // Offset 16 must write only m[16..31]; i % 5 == 0 picks 0, 5, 10 and 15, the diagonal.
    matrix_setIdentityM(m, 16);
    for (int i = 0; i < 16; i++) EXPECT_EQ(9.0f, m[i]);
    for (int i = 0; i < 16; i++) EXPECT_EQ(i % 5 == 0 ? 1.0f : 0.0f, m[16 + i]);
    for (int i = 32; i < 40; i++) EXPECT_EQ(9.0f, m[i]);
}

TEST(Matrix, MultiplyIsColumnMajorProductAtOffsets) {
    float buf[48];
    fill(buf, 48, 0.5f);
    float lhs[16], rhs[16];
    for (int i = 0; i < 16; i++) lhs[i] = buf[16 + i], rhs[i] = buf[32 + i];
    matrix_multiplyMM(buf, 0, buf, 16, buf, 32);
    expectNear(mul(fromGl(lhs), fromGl(rhs)), buf, 1e-4, "lhs x rhs");

    float t[16], r[16], tr[16], rt[16];
    matrix_setIdentityM(t, 0);
    matrix_translateM(t, 0, 1, 2, 3);
    // A 90-degree turn about z maps (x, y) to (-y, x), so translation (1, 2) becomes (-2, 1) in R
    // x T; elements 12 and 13 are the translation's x and y.
    matrix_setRotateM(r, 0, 90, 0, 0, 1);
    matrix_multiplyMM(tr, 0, t, 0, r, 0);
    matrix_multiplyMM(rt, 0, r, 0, t, 0);
    // T x R keeps the translation; R x T rotates it.
    EXPECT_NEAR(1.0f, tr[12], 1e-6);
    EXPECT_NEAR(2.0f, tr[13], 1e-6);
    EXPECT_NEAR(-2.0f, rt[12], 1e-6);
    EXPECT_NEAR(1.0f, rt[13], 1e-6);
}

TEST(Matrix, TranslateAndScaleMultiplyOnTheRight) {
    float m[16];
    fill(m, 16, -1.0f);
    M4 before = fromGl(m);
    // Right multiplication means m becomes m x T, so the translation column becomes m times (0.5,
    // -2, 3, 1).
    matrix_translateM(m, 0, 0.5f, -2.0f, 3.0f);
    M4 t = identity();
    t.a[0][3] = 0.5, t.a[1][3] = -2.0, t.a[2][3] = 3.0;
    expectNear(mul(before, t), m, 1e-4, "translate");

    fill(m, 16, 2.0f);
    before = fromGl(m);
    // A zero z scale is accepted and zeroes the third column of m.
    matrix_scaleM(m, 0, 2.0f, -1.0f, 0.0f);
    M4 s = identity();
    s.a[0][0] = 2, s.a[1][1] = -1, s.a[2][2] = 0;
    expectNear(mul(before, s), m, 1e-4, "scale");
}

TEST(Matrix, PerspectiveMatchesClosedForm) {
    struct Case {
        float fovy, aspect, zn, zf;
    } cases[] = {{90, 1, 0.1f, 100}, {60, 1.5f, 0.34f, 100}, {140, 0.5f, 0.001f, 100}};
    for (const Case& c : cases) {
        float m[16];
        // Prefilled with 5 so that any of the sixteen elements left unwritten, the zeros included,
        // fails the comparison.
        for (float& v : m) v = 5.0f;
        matrix_perspectiveM(m, 0, c.fovy, c.aspect, c.zn, c.zf);
        // f = cot(fovy / 2); fovy * pi / 360 is half the angle in radians, so 90 degrees gives f =
        // 1.
        double f = 1.0 / std::tan(c.fovy * M_PI / 360.0);
        M4 e{};
        e.a[0][0] = f / c.aspect;
        e.a[1][1] = f;
        e.a[2][2] = (c.zf + c.zn) / (double)(c.zn - c.zf);
        e.a[3][2] = -1;
        e.a[2][3] = 2.0 * c.zf * c.zn / (c.zn - c.zf);
        expectNear(e, m, 1e-4 * std::max(1.0, f), "perspective");
    }
    float m[16];
    matrix_perspectiveM(m, 0, 90, 1, 0.1f, 100);
    EXPECT_NEAR(1.0f, m[0], 1e-6);
    EXPECT_NEAR(1.0f, m[5], 1e-6);
    // Element 11 is row 3, column 2, the -1 that copies -z into w.
    EXPECT_EQ(-1.0f, m[11]);
}

TEST(Matrix, FrustumEqualsSymmetricPerspectiveAndIgnoresDegenerateInput) {
    float zn = 0.5f, zf = 100, fovy = 75, aspect = 1.25f;
    // top = n tan(fovy / 2) and right = top * aspect describe the same symmetric volume as the
    // perspective call.
    float top = zn * std::tan(fovy * M_PI / 360.0), right = top * aspect;
    float fr[16], pe[16];
    matrix_frustumM(fr, 0, -right, right, -top, top, zn, zf);
    matrix_perspectiveM(pe, 0, fovy, aspect, zn, zf);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(pe[i], fr[i], 1e-4) << i;

    float asym[16];
    // With l = -1, r = 3, b = -2, t = 1 and n = 1: 2n/(r-l) = 2/4, (r+l)/(r-l) = 2/4 and
    // (t+b)/(t-b) = -1/3.
    matrix_frustumM(asym, 0, -1, 3, -2, 1, 1, 10);
    EXPECT_NEAR(0.5f, asym[0], 1e-6);       // 2n/(r-l)
    EXPECT_NEAR(0.5f, asym[8], 1e-6);       // (r+l)/(r-l)
    EXPECT_NEAR(-1.0f / 3, asym[9], 1e-6);  // (t+b)/(t-b)

    // The cases are l == r, b == t, n == f, n == 0 and a negative f; each call must leave every
    // element of m as it was.
    struct Degenerate {
        float l, r, b, t, n, f;
    } bad[] = {{1, 1, -1, 1, 1, 10}, {-1, 1, 2, 2, 1, 10}, {-1, 1, -1, 1, 5, 5},
               {-1, 1, -1, 1, 0, 10}, {-1, 1, -1, 1, 1, -10}};
    for (const Degenerate& d : bad) {
        float m[16];
        fill(m, 16, 3.0f);
        float copy[16];
        std::copy(m, m + 16, copy);
        matrix_frustumM(m, 0, d.l, d.r, d.b, d.t, d.n, d.f);
        for (int i = 0; i < 16; i++) EXPECT_EQ(copy[i], m[i]);
    }
}

TEST(Matrix, SetRotateMatchesRodriguesOnEveryPath) {
    // The axes cover x, y and z, non-unit single-axis vectors and general directions, with
    // negative and over-180-degree angles included.
    struct Case {
        float angle, x, y, z;
    } cases[] = {{30, 1, 0, 0},  {-75, 0, 1, 0}, {120, 0, 0, 1}, {45, 0, 0, 2},
                 {200, 1, 1, 0}, {10, 0.2f, -0.5f, 0.8f}, {90, 0, 3, 0}};
    for (const Case& c : cases) {
        float m[16];
        fill(m, 16, 7.0f);
        matrix_setRotateM(m, 0, c.angle, c.x, c.y, c.z);
        expectNear(rodrigues(c.angle, c.x, c.y, c.z), m, 2e-6 * 10, "setRotate");
    }
    // A non-unit axis takes the general path and lands on the special case's matrix.
    float general[16], special[16];
    matrix_setRotateM(general, 0, 33, 0, 0, 2);
    matrix_setRotateM(special, 0, 33, 0, 0, 1);
    for (int i = 0; i < 16; i++) EXPECT_NEAR(special[i], general[i], 1e-6);
}

TEST(Matrix, RotateMultipliesInPlaceAtOffset) {
    float buf[32];
    fill(buf, 32, 1.0f);
    M4 before = fromGl(buf + 16);
    // Offset 16 post-multiplies buf[16..31] by the rotation; the axis has length sqrt(0.5), and
    // buf[0] must be untouched.
    matrix_rotateM(buf, 16, 50, 0.3f, 0.4f, -0.5f);
    expectNear(mul(before, rodrigues(50, 0.3, 0.4, -0.5)), buf + 16, 1e-4, "rotateM");
    EXPECT_EQ(1.0f, buf[0]);
}

TEST(Matrix, LookAtMovesEyeToOriginAndCentreDownNegativeZ) {
    float m[16];
    const double eye[3] = {1, 2, 3}, center[3] = {-2, 0.5, -1}, up[3] = {0, 1, 0};
    matrix_setLookAtM(m, 0, eye[0], eye[1], eye[2], center[0], center[1], center[2], up[0], up[1],
                      up[2]);
    M4 v = fromGl(m);
    // Applies the view matrix to a point with w = 1, so the translation column is included.
    auto apply = [&](const double p[3], double out[3]) {
        for (int i = 0; i < 3; i++)
            out[i] = v.a[i][0] * p[0] + v.a[i][1] * p[1] + v.a[i][2] * p[2] + v.a[i][3];
    };
    double e[3], c[3];
    apply(eye, e);
    apply(center, c);
    // The eye-to-centre distance is sqrt(3^2 + 1.5^2 + 4^2) = sqrt(27.25), about 5.22, and the
    // centre must land that far down -z.
    double dist = std::sqrt(9 + 2.25 + 16);
    for (double x : e) EXPECT_NEAR(0, x, 1e-5);
    EXPECT_NEAR(0, c[0], 1e-5);
    EXPECT_NEAR(0, c[1], 1e-5);
    EXPECT_NEAR(-dist, c[2], 1e-5);
    // A point one unit above the eye must map to positive y, so up stays up in view space.
    double above[3] = {eye[0], eye[1] + 1, eye[2]}, a[3];
    apply(above, a);
    EXPECT_GT(a[1], 0);
    EXPECT_EQ(1.0f, m[15]);
}

TEST(Matrix, EulerFormulaIsUsedAsWritten) {
    float m[16];
    const float x = 25, y = 40, z = -60;
    // x alone and z alone: transposed axis rotations.
    matrix_setRotateEulerM(m, 0, x, 0, 0);
    // x alone equals a rotation by -x about x, the transpose of the right-handed one.
    M4 rx = rodrigues(-x, 1, 0, 0);
    expectNear(rx, m, 1e-5, "euler x");
    matrix_setRotateEulerM(m, 0, 0, 0, z);
    expectNear(rodrigues(-z, 0, 0, 1), m, 1e-5, "euler z");
    // y alone is not a rotation under these formulas: element 4 carries sin(y).
    matrix_setRotateEulerM(m, 0, 0, y, 0);
    // These checks pin the values the formulas produce for y alone, not the values of a rotation.
    double sy = std::sin(y * M_PI / 180), cy = std::cos(y * M_PI / 180);
    EXPECT_NEAR(cy, m[0], 1e-6);
    EXPECT_NEAR(sy, m[2], 1e-6);
    EXPECT_NEAR(sy, m[4], 1e-6);
    EXPECT_NEAR(1.0, m[5], 1e-6);
    EXPECT_NEAR(0.0, m[8], 1e-6);
    EXPECT_NEAR(cy, m[10], 1e-6);
    for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(0.0f, m[i]);
    EXPECT_EQ(1.0f, m[15]);
}

TEST(Matrix, LengthUsesDoubleAccumulation) {
    EXPECT_FLOAT_EQ(13.0f, length(3, 4, 12));
    EXPECT_FLOAT_EQ(0.0f, length(0, 0, 0));
    EXPECT_FLOAT_EQ(5e20f, length(3e20f, 4e20f, 0));  // would overflow in float
}

TEST(EulerToMatrix, IsAnOrthonormalRotationAndLeavesTranslationAlone) {
    struct Case {
        float roll, pitch, yaw;
    } cases[] = {{0, 0, 0}, {0, 0.7f, 0}, {0, 0, 1.2f}, {0.3f, -0.4f, 2.5f}, {0, -1.5707964f, 3.0f}};
    for (const Case& c : cases) {
        float m[16];
        // Prefilled with 7 to show that the translation and projection elements are left alone
        // while m[15] is set to 1.
        for (float& v : m) v = 7.0f;
        euler2Matrix(c.roll, c.pitch, c.yaw, m);
        for (int i : {3, 7, 11, 12, 13, 14}) EXPECT_EQ(7.0f, m[i]);
        EXPECT_EQ(1.0f, m[15]);
        M4 r = fromGl(m);
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) {
                double dot = 0;
                // Dot product of columns i and j of the 3 x 3 block; orthonormal columns give 1 on
                // the diagonal and 0 elsewhere.
                for (int k = 0; k < 3; k++) dot += r.a[k][i] * r.a[k][j];
                EXPECT_NEAR(i == j ? 1.0 : 0.0, dot, 1e-5);
            }
    }
    // Yaw alone turns about the vertical axis; pitch alone about x.
    float m[16] = {0};
    // m[0] = cos, m[2] = sin and m[8] = -sin with m[5] = 1 describe a rotation that leaves y
    // fixed.
    euler2Matrix(0, 0, 0.5f, m);
    EXPECT_NEAR(std::cos(0.5), m[0], 1e-6);
    EXPECT_NEAR(std::sin(0.5), m[2], 1e-6);
    EXPECT_NEAR(-std::sin(0.5), m[8], 1e-6);
    EXPECT_NEAR(1.0, m[5], 1e-6);
    // m still holds the yaw result, and this call overwrites the 3 x 3 block; m[6] (row 2, column
    // 1) and m[9] (row 1, column 2) then carry -sin and sin of the pitch.
    euler2Matrix(0, 0.5f, 0, m);
    EXPECT_NEAR(-std::sin(0.5), m[6], 1e-6);
    EXPECT_NEAR(std::sin(0.5), m[9], 1e-6);
    EXPECT_NEAR(std::cos(0.5), m[5], 1e-6);
}

}  // namespace
