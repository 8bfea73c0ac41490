#include "render/model/fisheye.h"

#include <cmath>

#include "render/model/calibration.h"

namespace {

// Steps 3 to 5: angle from the lens axis (+y of the turned point) to a position in the
// calibration image.
void projectOnLens(const PanoModel* model, const LensCalibration* lens, const SpherePoint* p,
                   double* X, double* Y) {
    const float x = p->dx, y = p->dy, z = p->dz;
    const double theta = std::atan2(std::sqrt(static_cast<double>(x) * x + static_cast<double>(z) * z),
                                    static_cast<double>(y)) * 180.0 / M_PI;
    const float half = model->desc.degree / 2.0f;
    const float xn = half > 0 ? static_cast<float>(theta / half) : 0.0f;
    const double phi = std::atan2(static_cast<double>(z), static_cast<double>(x));
    const double r = calibration_distort(lens, xn);
    const double dr = lens->dr;
    *X = (r * std::cos(phi) + 1.0) * 0.5 * dr * 2.0 + (lens->centerx - dr);
    *Y = (r * std::sin(phi) + 1.0) * 0.5 * dr * 2.0 + (lens->centery - dr);
    // A string that parses but makes no sense (a tiny lens angle, huge coefficients) can
    // overflow the polynomial; keep infinities and NaN out of the texture coordinates.
    if (!std::isfinite(*X) || !std::isfinite(*Y)) *X = *Y = 0.0;
}

void gridPoint(SpherePoint* p, float col, float row) {
    setWidth_Height(p, 160, 80);
    cal_sphere_xyz(p, col, row);
}

void turnTwin(SpherePoint* p, const LensCalibration* lens) {
    if (lens->yaw != 0.0f) Rotation(p, 0, 0, -1, toRadiansse(lens->yaw));
    if (lens->pitch != 0.0f) Rotation(p, -1, 0, 0, toRadiansse(lens->pitch));
    if (lens->roll != 0.0f) Rotation(p, 0, -1, 0, toRadiansse(lens->roll));
}

}  // namespace

extern "C" {

float GetVexaSphereDistortValue(const LensCalibration* lens, float x) {
    return calibration_distort(lens, x);
}

float GetVexaTwinsDistortValue(float x, const LensCalibration* lens) {
    return calibration_distort(lens, x);
}

void GetimgSphereXY(const PanoModel* model, float col, float row, const LensCalibration* lens,
                    SpherePoint* point, double* x, double* y) {
    *x = *y = 0;
    if (!model || !lens || !point || model->desc.originwidth <= 0 || model->desc.originheight <= 0)
        return;
    gridPoint(point, col, row);
    // Turn (x, y, z) into (x, -z, y): the lens looks up the sphere's y axis.
    Rotation(point, -1, 0, 0, 1.5707963705062866f);
    double X = 0, Y = 0;
    projectOnLens(model, lens, point, &X, &Y);
    *x = model->desc.frameWidth * X / model->desc.originwidth;
    *y = model->desc.frameHeight * Y / model->desc.originheight;
}

void GetimgXY(const PanoModel* model, float col, float row, SpherePoint* point,
              const LensCalibration* lens, double* x, double* y) {
    *x = *y = 0;
    if (!model || !lens || !point || model->desc.originwidth <= 0 || model->desc.originheight <= 0)
        return;
    gridPoint(point, col, row);
    turnTwin(point, lens);
    double X = 0, Y = 0;
    projectOnLens(model, lens, point, &X, &Y);
    *x = model->desc.frameWidth * X / model->desc.originwidth;
    *y = model->desc.frameHeight * Y / model->desc.originheight;
}

void fisheye_texCoord(const PanoModel* model, const LensCalibration* lens, bool twin, float col,
                      float row, float* u, float* v) {
    *u = *v = 0;
    if (!model || !lens || model->desc.originwidth <= 0 || model->desc.originheight <= 0) return;
    SpherePoint p{};
    gridPoint(&p, col, row);
    if (twin)
        turnTwin(&p, lens);
    else
        Rotation(&p, -1, 0, 0, 1.5707963705062866f);
    double X = 0, Y = 0;
    projectOnLens(model, lens, &p, &X, &Y);
    // Same as the frame position divided by the frame size, without needing the frame size.
    *u = static_cast<float>(X / model->desc.originwidth);
    *v = static_cast<float>(Y / model->desc.originheight);
}

}  // extern "C"
