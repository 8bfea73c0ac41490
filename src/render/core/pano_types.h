#pragma once
#include <stdint.h>

#include "base/media_layout.h"

// Camera state of one panorama view. The gesture side fills the same layout as GestureData.
typedef struct PanoViewEuler {
    float pitch;          // radians
    float yaw;            // radians
    float roll;           // radians; the gesture side keeps it 0
    float fov;            // degrees, vertical field of view
    float scale;          // flat-view zoom (1 = fit)
    float offsetX;        // flat-view pan, normalised device units
    float offsetY;
    int32_t interacting;  // non-zero while the user drags or zooms; forced to 1 by modes 5 and 6
} PanoViewEuler;

typedef PanoViewEuler GestureData;

typedef enum PanoViewMode {
    VIEWMODE_PERSPECTIVE = 1,
    VIEWMODE_FISHEYE = 2,
    VIEWMODE_VR_HORIZONTAL = 3,
    VIEWMODE_VR_VERTICAL = 4,
    VIEWMODE_ORIGINAL = 5,
    VIEWMODE_FLAT = 6,
    VIEWMODE_LITTLEPLANET = 7,
    VIEWMODE_CURVE = 8
} PanoViewMode;

// Device ids: which model draws a source (kind 0 selects the cube whatever the id).
enum {
    MODEL_DEVICE_2_1 = 0,                // equirectangular
    MODEL_DEVICE_SPHERE_EYE = 1,         // single-lens fisheye
    MODEL_DEVICE_SPHERE_EYE_11 = 11,     // single-lens fisheye
    MODEL_DEVICE_SPHERE_2EYE = 2000,     // twin-lens fisheye
    MODEL_DEVICE_SPHERE_2EYE_2002 = 2002,  // twin-lens fisheye
    MODEL_DEVICE_SPHERE_VEXA_F4 = 4001   // four-lens
};

// Source kinds.
enum { PANO_KIND_CUBE = 0, PANO_KIND_SPHERE = 1, PANO_KIND_SPHERE_2 = 2 };

// One lens of a fisheye calibration string.
typedef struct LensCalibration {
    int32_t dr, centerx, centery;  // lens circle, pixels of the calibration image
    float yaw, pitch, roll;        // degrees
    float a, b, c;                 // distortion coefficients
    float hd, ve, sg, st;          // displacement and shear (form 6)
    float degree, maskdegree;      // lens field of view, blend control (degrees)
} LensCalibration;

#define PANO_CALIBRATION_SIZE 2000

// What setup is given; copied whole into the start of the model.
typedef struct PanoRenderDesc {
    int32_t deviceId;
    int32_t kind;  // 0 cube, 1 or 2 sphere
    // Calibration numbers, filled by the fisheye models' parsers at setup.
    int32_t label;
    int32_t originwidth, originheight;
    float degree, maskdegree;  // of the first lens
    LensCalibration lens[2];   // single lens: lens[0]; twin: A, B
    int32_t frameWidth, frameHeight;
    char calibration[PANO_CALIBRATION_SIZE];
    float carried;  // passed on from the player, not read here
    int32_t textureIds[6];
    int32_t rotation;  // degrees clockwise that turn the picture upright (as-recorded view)
    MediaLayout layout;  // how an equirectangular-device picture lays out the sphere
    int32_t eye;         // MediaEye drawn from a stereo picture
} PanoRenderDesc;

// View start values and limits; copied into the model after the description.
typedef struct PanoViewSettings {
    int32_t defaultFramebuffer;
    float hlookat, hlookatMin, hlookatMax;  // degrees; limits not enforced
    float vlookat, vlookatMin, vlookatMax;  // degrees
    float vrFovMax;
    float vrEyeOffset;  // radians
    float fov;          // field of view of the starting mode
    float perspectiveFov, perspectiveFovMin, perspectiveFovMax;
    float curvedFov, curvedFovMin, curvedFovMax;
    float planetFov, planetFovMax, planetFovMin;      // note: max before min
    float fisheyeFov, fisheyeFovMax, fisheyeFovMin;   // note: max before min
    int32_t reserved;
    int32_t viewMode;  // PanoViewMode; in the model: the mode being drawn
} PanoViewSettings;

#ifdef __cplusplus
extern "C" {
#endif
// The defaults of the player's view settings (hlookat 90, perspective 60/40/110, ...), viewMode 1.
void panoViewSettings_setDefaults(PanoViewSettings* settings);
// Turns the start view to the view a medium opens on: hlookat (which grows to the left)
// and vlookat by the layout's yaw (to the right) and pitch, the start mode's field of view
// to the layout's within that mode's limits (fov follows). A cropped equirectangular
// picture that names no view opens on the centre of its covered part. Roll is not applied:
// the camera keeps the horizon level. Null-safe.
void panoViewSettings_applyLayout(PanoViewSettings* settings, const MediaLayout* layout);
#ifdef __cplusplus
}
#endif
