#pragma once
// 4x4 matrices for OpenGL: 16 floats, column-major (row r, column c at offset + 4*c + r).
// Every routine takes a pointer plus an element offset so several matrices can share one array.
// Angles are degrees.

#ifdef __cplusplus
extern "C" {
#endif

void matrix_setIdentityM(float* m, int offset);
// result = lhs x rhs; result must not overlap lhs or rhs.
void matrix_multiplyMM(float* result, int resultOffset, const float* lhs, int lhsOffset,
                       const float* rhs, int rhsOffset);
void matrix_translateM(float* m, int offset, float x, float y, float z);
void matrix_scaleM(float* m, int offset, float x, float y, float z);
void matrix_perspectiveM(float* m, int offset, float fovy, float aspect, float zNear, float zFar);
// Degenerate arguments (left == right, bottom == top, near == far, near or far <= 0) leave m unchanged.
void matrix_frustumM(float* m, int offset, float left, float right, float bottom, float top,
                     float near, float far);
void matrix_setLookAtM(float* m, int offset, float eyeX, float eyeY, float eyeZ, float centerX,
                       float centerY, float centerZ, float upX, float upY, float upZ);
void matrix_setRotateM(float* m, int offset, float angle, float x, float y, float z);
void matrix_rotateM(float* m, int offset, float angle, float x, float y, float z);
// Fixed Euler formula; not the product of three axis rotations.
void matrix_setRotateEulerM(float* m, int offset, float x, float y, float z);
float length(float x, float y, float z);

#ifdef __cplusplus
}
#endif
