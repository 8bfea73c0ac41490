#pragma once
#include <stdint.h>

// A pixel of an equirectangular image mapped onto the unit sphere, filled step by step.
typedef struct SpherePoint {
    float dx, dy, dz;       // point on the unit sphere
    int32_t width, height;  // size of the sampled equirectangular image
    float theta, phi;       // longitude, latitude (radians)
    float x, y;             // pixel position normalised to [-1, 1]
} SpherePoint;

#ifdef __cplusplus
extern "C" {
#endif

void setWidth_Height(SpherePoint* p, int width, int height);
void setHeight(SpherePoint* p, int height);
void cal_norm_xy(SpherePoint* p, float col, float row);
void cal_theta_phi(SpherePoint* p);
void cal_xyz_from_theta_phi(SpherePoint* p);
void cal_sphere_xyz(SpherePoint* p, float col, float row);
// Rotates (dx, dy, dz) about the (not normalised) axis by `angle` radians using the
// transposed axis-angle matrix: the point turns by -angle under the right-hand rule.
// The fisheye lens models rely on this sense.
void Rotation(SpherePoint* p, float axisX, float axisY, float axisZ, float angle);

float toRadiansse(float deg);
float toDegree(float rad);

#ifdef __cplusplus
}
#endif
