/*
 * Turns a pixel of a width x height equirectangular image into a unit direction, in three stages
 * that pass their results through the SpherePoint fields. cal_norm_xy maps col 0..width and row
 * 0..height to x and y in -1..1, and cal_theta_phi scales these to a longitude in -pi..pi and a
 * latitude in -pi/2..pi/2. cal_xyz_from_theta_phi then forms the direction. Width and height must
 * be set, and be non-zero, before cal_norm_xy or cal_sphere_xyz runs; cal_sphere_xyz runs the
 * three stages in that order.
 */
#include "render/utils/sphere_point.h"

#include <math.h>

void setWidth_Height(SpherePoint* p, int width, int height) {
    if (!p) return;
    p->width = width;
    p->height = height;
}

void setHeight(SpherePoint* p, int height) {
    if (!p) return;
    p->height = height;
}

// With width 4, col 2 gives x = 0; with height 2, row 0 gives y = -1, which later becomes phi =
// -pi/2 and dz = -1.
void cal_norm_xy(SpherePoint* p, float col, float row) {
    if (!p) return;
    p->x = 2.0f * col / (float)p->width - 1.0f;
    p->y = 2.0f * row / (float)p->height - 1.0f;
}

void cal_theta_phi(SpherePoint* p) {
    if (!p) return;
    p->theta = (float)(p->x * 3.141592653589793);
    p->phi = (float)(p->y * 1.5707963267948966);
}

void cal_xyz_from_theta_phi(SpherePoint* p) {
    if (!p) return;
    // theta = 0 and phi = 0 yield (0, 1, 0). The result always has length 1, because
    // cos²phi·(sin²theta + cos²theta) + sin²phi = 1.
    p->dx = (float)(cos(p->phi) * sin(p->theta));
    p->dy = (float)(cos(p->phi) * cos(p->theta));
    p->dz = (float)sin(p->phi);
}

void cal_sphere_xyz(SpherePoint* p, float col, float row) {
    if (!p) return;
    cal_norm_xy(p, col, row);
    cal_theta_phi(p);
    cal_xyz_from_theta_phi(p);
}

void Rotation(SpherePoint* p, float ax, float ay, float az, float angle) {
    if (!p) return;
    float s = (float)sin(angle);
    float c = (float)cos(angle);
    float t = 1.0f - c;
    // The original components are copied first, so all three new values are computed from the
    // unrotated point.
    float x = p->dx, y = p->dy, z = p->dz;
    p->dx = (t * ax * ax + c) * x + (t * ax * ay + az * s) * y + (t * ax * az - ay * s) * z;
    p->dy = (t * ax * ay - az * s) * x + (t * ay * ay + c) * y + (t * ay * az + ax * s) * z;
    p->dz = (t * ax * az + ay * s) * x + (t * ay * az - ax * s) * y + (t * az * az + c) * z;
}

float toRadiansse(float deg) { return (float)(deg * 3.141592653589793 / 180.0); }

float toDegree(float rad) { return (float)(rad * 180.0 / 3.141592653589793); }
