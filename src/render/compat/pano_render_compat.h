#pragma once
// The render interface the player calls: uploads each decoded picture, converts it into
// one RGBA texture and lets the render core draw the panorama from it.
// Every operation runs on the thread that owns the GL context and ignores a null handle.
#include <stdbool.h>
#include <stdint.h>

#include "render/core/pano_render.h"
#include "render/core/pano_types.h"

#ifdef __cplusplus
extern "C" {
#endif

// Picture format codes.
enum {
    PICTURE_FORMAT_RGBA = 0,      // 1, 2, 3: RGBA as well, not converted
    PICTURE_FORMAT_RGB = 4,       // 4, 5: uploaded, not converted
    PICTURE_FORMAT_I420 = 6,      // planar 4:2:0, U before V
    PICTURE_FORMAT_YV12 = 7,      // planar 4:2:0, V before U
    PICTURE_FORMAT_NV12 = 8,      // semi-planar 4:2:0, U first
    PICTURE_FORMAT_NV21 = 9,      // semi-planar 4:2:0, V first
    PICTURE_FORMAT_UYVY = 10,     // packed 4:2:2, U Y0 V Y1
    PICTURE_FORMAT_EXTERNAL = 11  // a texture owned elsewhere: not available on desktop GL
};

#define PANO_MAX_INPUTS 8

typedef struct InputPictureDesc {
    int32_t width, height;
    int32_t stride;   // first plane's row length: pixels (bytes for format 10)
    int32_t stride1;  // second and third plane's line sizes in bytes, 0 when unknown
    int32_t stride2;
    int32_t reserved;
    int32_t format;
} InputPictureDesc;

typedef struct PanoSourceDesc {
    int32_t deviceId;
    int32_t kind;  // 0 cube, 1 or 2 sphere
    char calibration[PANO_CALIBRATION_SIZE];
    InputPictureDesc inputs[PANO_MAX_INPUTS];
    float rects[PANO_MAX_INPUTS][4];  // x, y, w, h in fractions of the output
    int32_t flag;
    float carried;
    int32_t externalTextures[PANO_MAX_INPUTS];
    int32_t rotation;  // degrees clockwise that turn the picture upright (as-recorded view)
    MediaLayout layout;  // layout of an equirectangular-device picture (plain when zero)
    int32_t eye;         // MediaEye drawn from a stereo picture
} PanoSourceDesc;

// One record per input and frame.
typedef struct FramePlanes {
    const uint8_t* planes[3];
    int32_t linesizes[3];  // bytes; 0 = as set up
    float transform[16];   // format 11 only
    // The picture's own size and format; width 0 means "as set up". A frame whose format
    // differs from the set-up one is not converted; one whose size or line sizes differ is
    // uploaded with its own.
    int32_t width, height, format;
    int32_t fullRange;   // YUV: 1 full (JPEG) range, 0 limited range
    int32_t colorSpace;  // YUV: 0 BT.601, 1 BT.709
} FramePlanes;

typedef struct PanoRenderWithCompatibility PanoRenderWithCompatibility;

PanoRenderWithCompatibility* panoRenderWithCompatibility_new(void);
void panoRenderWithCompatibility_setRenderCallBack(PanoRenderWithCompatibility* handle, void* owner,
                                                   PanoRenderCallback callback);
bool panoRenderWithCompatibility_setup(PanoRenderWithCompatibility* handle,
                                       const PanoSourceDesc* source,
                                       const PanoViewSettings* settings);
void panoRenderWithCompatibility_setViewport(PanoRenderWithCompatibility* handle, int width,
                                             int height);
// `frames` holds one record per input of the set-up source; null draws the pictures
// already uploaded again, without uploading or converting anything.
void panoRenderWithCompatibility_draw(PanoRenderWithCompatibility* handle, const FramePlanes* frames);
void panoRenderWithCompatibility_switchViewMode(PanoRenderWithCompatibility* handle, int mode);
void panoRenderWithCompatibility_animationswitchViewMode(PanoRenderWithCompatibility* handle,
                                                         int mode, int durationSeconds,
                                                         int easeType);
// Which eye of a stereo picture is drawn (MediaEye); no new set-up.
void panoRenderWithCompatibility_setEye(PanoRenderWithCompatibility* handle, int eye);
void panoRenderWithCompatibility_setpausetime(PanoRenderWithCompatibility* handle, float seconds);
void panoRenderWithCompatibility_autoplay(PanoRenderWithCompatibility* handle, bool on);
void panoRenderWithCompatibility_autoplayhlookat(PanoRenderWithCompatibility* handle,
                                                 float degreesPerFrame);
PanoViewEuler* panoRenderWithCompatibility_getcurrentPanoramaData(PanoRenderWithCompatibility* handle);
void panoRenderWithCompatibility_delete(PanoRenderWithCompatibility* handle);

// A single sphere picture in RGBA or planar/semi-planar YUV is sampled by the model while it
// draws, at window resolution; every other source is converted into one RGBA texture first.
// `always` (before set-up) keeps the conversion pass for every source.
void panoRenderWithCompatibility_setConversionPass(PanoRenderWithCompatibility* handle, bool always);
bool panoRenderWithCompatibility_samplesDirectly(PanoRenderWithCompatibility* handle);

// For tools and tests: the render core and the converted texture (0 before set-up, and
// without a conversion pass).
PanoRender* panoRenderWithCompatibility_render(PanoRenderWithCompatibility* handle);
uint32_t panoRenderWithCompatibility_outputTexture(PanoRenderWithCompatibility* handle);

#ifdef __cplusplus
}
#endif
