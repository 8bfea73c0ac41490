#pragma once
#include <stdbool.h>
#include <stdint.h>

#include "render/core/pano_model.h"
#include "render/core/pano_types.h"
#include "render/tween/tween.h"

// Refreshes the camera state from the gestures; flat is true in the flat view (mode 6),
// where the gestures drive scale and offsets instead of angles.
typedef void (*PanoRenderCallback)(void* owner, PanoViewEuler* euler, bool flat);

typedef struct PanoRenderCallbackCell {
    PanoRenderCallback fn;
} PanoRenderCallbackCell;

#define PANO_RENDER_TWEENS 5

typedef struct PanoRender {
    PanoModel* model;  // owned; null until setup
    int32_t textures[16];
    int32_t textureCount;
    int32_t platform;
    PanoRenderCallbackCell* callback;  // owned cell
    void* callbackOwner;
    PanoViewEuler euler;
    bool modeChanged;
    int32_t requestedMode;  // PanoViewMode
    Tween* tweens[PANO_RENDER_TWEENS];  // allocated on first use
    bool switching;   // view-switch tweens running
    bool scaling;     // flat-view scale tweens running
    bool correcting;  // out-of-range correction running
    bool snap;
    bool panX, panY;  // offset tweens running
    float maxScale;   // largest flat-view scale reached
    float savedPitch;  // pitch before entering little planet
    int32_t easeType;  // EaseTypes
    int32_t durationSeconds;
    bool relayout;     // flat geometry must be rebuilt for a new viewport
    float pauseTime;   // idle seconds before autoplay turns the view
    bool autoplay;
    double lastTime, nowTime;  // wall-clock seconds
    float idleSeconds;
    float autoplaySpeed;  // degrees added to the yaw per drawn frame
    double (*clock)(void);  // wall clock in whole seconds; replaceable for tests
} PanoRender;

#ifdef __cplusplus
extern "C" {
#endif

PanoRender* panoRender_create(int platform);
bool panoRender_setup(PanoRender* render, const PanoRenderDesc* desc,
                      const PanoViewSettings* settings);
void panoRender_setRenderCallBack(PanoRender* render, void* owner, PanoRenderCallback callback);
void panoRender_setTextures(PanoRender* render, const int32_t* ids, int count);
void panoRender_setViewport(PanoRender* render, int width, int height);
void panoRender_switchViewMode(PanoRender* render, int mode);
void panoRender_animationswitchViewMode(PanoRender* render, int mode, int durationSeconds,
                                        int easeType);
void panoRender_draw(PanoRender* render);
// Which eye of a stereo picture is drawn (MediaEye), from the next frame on; the VR modes
// give each half its own eye unless the anaglyph is chosen. Other values are ignored.
void panoRender_setEye(PanoRender* render, int eye);
void panoRender_drawModel(PanoRender* render, float* modelView);
void panoRender_VRViewMode(PanoRender* render, PanoViewEuler euler);
// Writes the rotation part of a model-view matrix; other elements are left as they are.
void euler2Matrix(float roll, float pitch, float yaw, float* m);
void panoRender_setpausetime(PanoRender* render, float seconds);
void panoRender_autoplay(PanoRender* render, bool on);
void panoRender_autoplayhlookat(PanoRender* render, float degreesPerFrame);
PanoViewEuler* getcurrentPanoramaData(PanoRender* render);
void panoRender_delete(PanoRender* render);

// Pieces of the frame, exposed for the tests and the export.
void CheckOutofRange(PanoRender* render, int mode, bool flat);
void updatatween(PanoRender* render);
void Autoplay(PanoRender* render);
// Wall clock used by autoplay; tests may replace it (null restores the system clock).
void panoRender_setClock(PanoRender* render, double (*clock)(void));

#ifdef __cplusplus
}
#endif
