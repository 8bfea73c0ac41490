/*
 * Fills a player's view settings with start values and limits, and turns that start view to the
 * one a medium's layout names. applyLayout shifts whatever the settings already hold, so it builds
 * on the defaults or on the caller's own values. It changes only hlookat, vlookat, fov and the
 * field of view of the mode in viewMode.
 */
#include "render/core/pano_types.h"

#include <math.h>
#include <string.h>

#include <algorithm>

void panoViewSettings_setDefaults(PanoViewSettings* s) {
    if (!s) return;
    // Zeroing first leaves defaultFramebuffer, reserved and every field not set below at 0.
    memset(s, 0, sizeof(*s));
    s->hlookat = 90.0f;
    s->hlookatMin = -180.0f;
    s->hlookatMax = 180.0f;
    s->vlookat = 0.0f;
    s->vlookatMin = -90.0f;
    s->vlookatMax = 90.0f;
    s->vrFovMax = 90.0f;
    s->vrEyeOffset = 0.2f;
    s->perspectiveFov = 60.0f;
    s->perspectiveFovMin = 40.0f;
    s->perspectiveFovMax = 110.0f;
    s->curvedFov = 45.0f;
    s->curvedFovMin = 20.0f;
    s->curvedFovMax = 120.0f;
    s->planetFov = 140.0f;
    s->planetFovMax = 160.0f;
    s->planetFovMin = 45.0f;
    s->fisheyeFov = 120.0f;
    s->fisheyeFovMax = 130.0f;
    s->fisheyeFovMin = 45.0f;
    s->fov = s->perspectiveFov;
    s->viewMode = VIEWMODE_PERSPECTIVE;
}

void panoViewSettings_applyLayout(PanoViewSettings* s, const MediaLayout* layout) {
    if (!s || !layout) return;
    // A non-finite yaw, pitch or field of view leaves the settings wholly unchanged.
    if (!std::isfinite(layout->yaw) || !std::isfinite(layout->pitch) || !std::isfinite(layout->fov)) return;
    double yaw = layout->yaw, pitch = layout->pitch;
    const bool cropped = layout->cropLeft != 0 || layout->cropRight != 0 || layout->cropTop != 0 ||
                         layout->cropBottom != 0;
    if (cropped && yaw == 0 && pitch == 0 && layout->projection == MEDIA_PROJECTION_EQUIRECT) {
        // Longitude 0 is the full panorama's centre, latitude 0 its middle row.
        yaw = (layout->cropLeft + (1 - layout->cropLeft - layout->cropRight) / 2 - 0.5) * 360.0;
        pitch = (0.5 - (layout->cropTop + (1 - layout->cropTop - layout->cropBottom) / 2)) * 180.0;
    }
    // fmod keeps the sign of its first argument, so both wraps are needed: hlookat 90 with yaw 300
    // gives -210, wrapped to 150.
    double h = fmod(double(s->hlookat) - yaw, 360.0);
    if (h > 180) h -= 360;
    if (h < -180) h += 360;
    s->hlookat = float(h);
    s->vlookat = float(std::min(90.0, std::max(-90.0, double(s->vlookat) + pitch)));
    float* group = &s->perspectiveFov;
    float lo = s->perspectiveFovMin, hi = s->perspectiveFovMax;
    switch (s->viewMode) {
        case VIEWMODE_FISHEYE: group = &s->fisheyeFov; lo = s->fisheyeFovMin; hi = s->fisheyeFovMax; break;
        case VIEWMODE_LITTLEPLANET: group = &s->planetFov; lo = s->planetFovMin; hi = s->planetFovMax; break;
        case VIEWMODE_CURVE: group = &s->curvedFov; lo = s->curvedFovMin; hi = s->curvedFovMax; break;
        default: break;
    }
    if (layout->fov > 0) {
        const float fov = float(layout->fov);
        *group = std::min(std::max(fov, std::min(lo, hi)), std::max(lo, hi));
        s->fov = *group;
    }
}
