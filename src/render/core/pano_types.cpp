#include "render/core/pano_types.h"

#include <string.h>

void panoViewSettings_setDefaults(PanoViewSettings* s) {
    if (!s) return;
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
