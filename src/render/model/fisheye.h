#pragma once
// Lens projection of the fisheye models: where a sphere grid point lies in the frame.
#include "render/core/pano_model.h"
#include "render/utils/sphere_point.h"

#ifdef __cplusplus
extern "C" {
#endif

// Frame position (pixels of a frameWidth x frameHeight frame) of grid point (col, row) of
// the 160 x 80 sphere grid for the single lens; `point` is scratch space.
void GetimgSphereXY(const PanoModel* model, float col, float row, const LensCalibration* lens,
                    SpherePoint* point, double* x, double* y);
float GetVexaSphereDistortValue(const LensCalibration* lens, float x);
// The same for one lens of the twin model (lens yaw/pitch/roll applied, no fixed tilt).
void GetimgXY(const PanoModel* model, float col, float row, SpherePoint* point,
              const LensCalibration* lens, double* x, double* y);
float GetVexaTwinsDistortValue(float x, const LensCalibration* lens);

// Texture coordinate (0..1 of the calibration image) of a grid point; (0, 0) when the
// calibration is missing. `twin` selects GetimgXY's rotations.
void fisheye_texCoord(const PanoModel* model, const LensCalibration* lens, bool twin, float col,
                      float row, float* u, float* v);

#ifdef __cplusplus
}
#endif
