/*
 * Builds and combines 4x4 column-major float matrices in caller-owned arrays, each addressed by a
 * base pointer plus an element offset. The setters (identity, perspective, frustum, look-at and
 * both rotations) write all 16 elements, except when frustumM rejects its arguments. translateM,
 * scaleM and rotateM instead post-multiply the matrix already stored there. setLookAtM builds on
 * translateM, rotateM builds on setRotateM and multiplyMM, and length serves both the look-at
 * vectors and the rotation axis.
 */
#include "render/utils/matrix.h"

#include <math.h>
#include <string.h>

// Zeroes all 16 elements, then writes 1 at indices 0, 5, 10 and 15 (a step of 5), which is the
// diagonal in column-major order.
void matrix_setIdentityM(float* m, int offset) {
    if (!m) return;
    for (int i = 0; i < 16; i++) m[offset + i] = 0.0f;
    for (int i = 0; i < 16; i += 5) m[offset + i] = 1.0f;
}

// Element (row i, column j) of the result, at 4*j + i, is the sum over k of lhs(row i, column k)
// times rhs(row k, column j), so the product is lhs x rhs in the usual order.
void matrix_multiplyMM(float* result, int resultOffset, const float* lhs, int lhsOffset,
                       const float* rhs, int rhsOffset) {
    if (!result || !lhs || !rhs) return;
    for (int j = 0; j < 4; j++) {
        for (int i = 0; i < 4; i++) {
            float sum = 0.0f;
            for (int k = 0; k < 4; k++)
                sum += lhs[lhsOffset + 4 * k + i] * rhs[rhsOffset + 4 * j + k];
            result[resultOffset + 4 * j + i] = sum;
        }
    }
}

// Post-multiplies m by a translation: for each of the four rows, column 3 gains x times column 0
// plus y times column 1 plus z times column 2. For an identity m, translating by (1, 2, 3) sets
// m[12..14] to 1, 2 and 3 and leaves m[15] at 1.
void matrix_translateM(float* m, int offset, float x, float y, float z) {
    if (!m) return;
    for (int i = 0; i < 4; i++) {
        int mi = offset + i;
        m[12 + mi] += m[mi] * x + m[4 + mi] * y + m[8 + mi] * z;
    }
}

// Post-multiplies by a diagonal scale: columns 0, 1 and 2 are multiplied by x, y and z, and column
// 3 (the translation) is left as it was.
void matrix_scaleM(float* m, int offset, float x, float y, float z) {
    if (!m) return;
    for (int i = 0; i < 4; i++) {
        int mi = offset + i;
        m[mi] *= x;
        m[4 + mi] *= y;
        m[8 + mi] *= z;
    }
}

void matrix_perspectiveM(float* m, int offset, float fovy, float aspect, float zNear, float zFar) {
    if (!m) return;
    // The constant is half the degree-to-radian factor used in setRotateM, so f is the reciprocal
    // tangent of half of fovy; fovy = 90 takes the tangent of 45 degrees, which is 1, so f = 1.
    float f = 1.0f / tanf((float)(fovy * 0.008726646259971648));
    // Callers must pass zNear different from zFar, since the reciprocal of their difference is
    // taken without a check; with zNear = 1 and zFar = 3 it is -0.5, which makes m[10] = -2 and
    // m[14] = -3.
    float rangeReciprocal = 1.0f / (zNear - zFar);
    for (int i = 0; i < 16; i++) m[offset + i] = 0.0f;
    m[offset + 0] = f / aspect;
    m[offset + 5] = f;
    m[offset + 10] = (zFar + zNear) * rangeReciprocal;
    m[offset + 11] = -1.0f;
    m[offset + 14] = 2.0f * zFar * zNear * rangeReciprocal;
}

void matrix_frustumM(float* m, int offset, float left, float right, float bottom, float top,
                     float near, float far) {
    if (!m) return;
    if (left == right || bottom == top || near == far || near <= 0.0f || far <= 0.0f) return;
    float rWidth = 1.0f / (right - left);
    float rHeight = 1.0f / (top - bottom);
    float rDepth = 1.0f / (near - far);
    // With left = bottom = -1, right = top = 1, near = 1 and far = 3, this gives m[0] = m[5] = 1,
    // m[8] = m[9] = 0, m[10] = -2 and m[14] = -3.
    for (int i = 0; i < 16; i++) m[offset + i] = 0.0f;
    m[offset + 0] = 2.0f * near * rWidth;
    m[offset + 5] = 2.0f * near * rHeight;
    m[offset + 8] = (right + left) * rWidth;
    m[offset + 9] = (top + bottom) * rHeight;
    m[offset + 10] = (far + near) * rDepth;
    m[offset + 11] = -1.0f;
    m[offset + 14] = 2.0f * far * near * rDepth;
}

// Builds a view matrix in which f is the unit direction from eye to center, s = f x up normalised,
// and u = s x f. Column-major storage puts s, u and -f in rows 0, 1 and 2, so s lands in r[0],
// r[4] and r[8].
void matrix_setLookAtM(float* m, int offset, float eyeX, float eyeY, float eyeZ, float centerX,
                       float centerY, float centerZ, float upX, float upY, float upZ) {
    if (!m) return;
    float fx = centerX - eyeX, fy = centerY - eyeY, fz = centerZ - eyeZ;
    // eye must differ from center, and up must not be parallel to that direction, because both
    // reciprocal lengths would otherwise divide by zero.
    float rlf = 1.0f / length(fx, fy, fz);
    fx *= rlf;
    fy *= rlf;
    fz *= rlf;
    float sx = fy * upZ - fz * upY;
    float sy = fz * upX - fx * upZ;
    float sz = fx * upY - fy * upX;
    float rls = 1.0f / length(sx, sy, sz);
    sx *= rls;
    sy *= rls;
    sz *= rls;
    // u needs no normalising, because s and f are unit length and perpendicular.
    float ux = sy * fz - sz * fy;
    float uy = sz * fx - sx * fz;
    float uz = sx * fy - sy * fx;
    float* r = m + offset;
    r[0] = sx;
    r[1] = ux;
    r[2] = -fx;
    r[3] = 0.0f;
    r[4] = sy;
    r[5] = uy;
    r[6] = -fy;
    r[7] = 0.0f;
    r[8] = sz;
    r[9] = uz;
    r[10] = -fz;
    r[11] = 0.0f;
    r[12] = 0.0f;
    r[13] = 0.0f;
    r[14] = 0.0f;
    r[15] = 1.0f;
    // Post-multiplies by a translation of -eye, so column 3 becomes the rotated -eye and the eye
    // maps to the origin.
    matrix_translateM(m, offset, -eyeX, -eyeY, -eyeZ);
}

// Writes a rotation of angle degrees about (x, y, z) with a zero translation column. For the z
// axis and an angle of 90, it gives r[0] ≈ 0, r[1] = 1 and r[4] = -1, so the x axis maps onto the
// y axis.
void matrix_setRotateM(float* m, int offset, float angle, float x, float y, float z) {
    if (!m) return;
    float* r = m + offset;
    r[3] = r[7] = r[11] = r[12] = r[13] = r[14] = 0.0f;
    r[15] = 1.0f;
    float a = angle * 0.017453292f;
    float s = sinf(a);
    float c = cosf(a);
    // The shortcut tests are exact float comparisons, so an axis such as (2, 0, 0) or (0.9999, 0,
    // 0) takes the general branch instead.
    if (x == 1.0f && y == 0.0f && z == 0.0f) {
        r[5] = c;
        r[10] = c;
        r[6] = s;
        r[9] = -s;
        r[1] = r[2] = r[4] = r[8] = 0.0f;
        r[0] = 1.0f;
    } else if (x == 0.0f && y == 1.0f && z == 0.0f) {
        r[0] = c;
        r[10] = c;
        r[8] = s;
        r[2] = -s;
        r[1] = r[4] = r[6] = r[9] = 0.0f;
        r[5] = 1.0f;
    } else if (x == 0.0f && y == 0.0f && z == 1.0f) {
        r[0] = c;
        r[5] = c;
        r[1] = s;
        r[4] = -s;
        r[2] = r[6] = r[8] = r[9] = 0.0f;
        r[10] = 1.0f;
    } else {
        float len = length(x, y, z);
        // Normalisation is skipped only when the length is exactly 1. The axis must be non-zero,
        // since its reciprocal length is taken.
        if (len != 1.0f) {
            float recipLen = 1.0f / len;
            x *= recipLen;
            y *= recipLen;
            z *= recipLen;
        }
        // This is the axis-angle matrix with nc = 1 - cos. Column j holds the image of axis j; for
        // example, r[1] = xy*nc + z*s is row 1 of column 0.
        float nc = 1.0f - c;
        float xy = x * y, yz = y * z, zx = z * x;
        float xs = x * s, ys = y * s, zs = z * s;
        r[0] = x * x * nc + c;
        r[4] = xy * nc - zs;
        r[8] = zx * nc + ys;
        r[1] = xy * nc + zs;
        r[5] = y * y * nc + c;
        r[9] = yz * nc - xs;
        r[2] = zx * nc - ys;
        r[6] = yz * nc + xs;
        r[10] = z * z * nc + c;
    }
}

// Post-multiplies m by the rotation. temp[0..15] holds the rotation and temp[16..31] holds the
// product m x R, kept apart so multiplyMM never writes over its inputs; the product is then copied
// back over m.
void matrix_rotateM(float* m, int offset, float angle, float x, float y, float z) {
    if (!m) return;
    float temp[32];
    matrix_setRotateM(temp, 0, angle, x, y, z);
    matrix_multiplyMM(temp, 16, m, offset, temp, 0);
    memcpy(m + offset, temp + 16, 16 * sizeof(float));
}

// Writes a rotation from three angles in degrees, with zero translation. All-zero angles give the
// identity, and x = y = 0 with z = 90 gives r[0] ≈ 0, r[1] = -1 and r[4] = 1.
void matrix_setRotateEulerM(float* m, int offset, float x, float y, float z) {
    if (!m) return;
    x *= 0.017453292f;
    y *= 0.017453292f;
    z *= 0.017453292f;
    float cx = cosf(x), sx = sinf(x);
    float cy = cosf(y), sy = sinf(y);
    float cz = cosf(z), sz = sinf(z);
    float cxsy = cx * sy;
    float sxsy = sx * sy;
    float* r = m + offset;
    r[0] = cy * cz;
    r[1] = -cy * sz;
    r[2] = sy;
    r[3] = 0.0f;
    r[4] = cxsy * cz + cx * sz;
    r[5] = -cxsy * sz + cx * cz;
    r[6] = -sx * cy;
    r[7] = 0.0f;
    r[8] = -sxsy * cz + sx * sz;
    r[9] = sxsy * sz + sx * cz;
    r[10] = cx * cy;
    r[11] = 0.0f;
    r[12] = 0.0f;
    r[13] = 0.0f;
    r[14] = 0.0f;
    r[15] = 1.0f;
}

// Sums the squares in double before the square root and narrows the result to float; (3, 4, 0)
// gives 5.
float length(float x, float y, float z) {
    return (float)sqrt((double)x * x + (double)y * y + (double)z * z);
}
