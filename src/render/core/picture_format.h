#pragma once
// The picture formats the render layer takes, described once: how many planes, how their
// bytes map to GL textures, how chroma is subsampled, and how a fragment program reads a
// colour from them. The upload, the conversion pass, the direct sampling in the models and
// the player's format mapping all read this table.
#include <GL/glew.h>
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PictureFormatDesc {
    int32_t code;  // picture format code (PICTURE_FORMAT_*)
    const char* name;
    int32_t planes;            // upload textures per picture (0: none, an external texture)
    int32_t bytesPerTexel[3];  // bytes of one texel of each plane
    int32_t chromaShiftX, chromaShiftY;  // planes after the first: log2 of the subsampling
    int32_t pixelAlign;        // the first plane's rows hold whole groups of this many pixels
    int32_t strideInBytes;     // the set-up stride counts bytes, not pixels
    GLint internalFormats[3];
    GLenum uploadFormats[3];
    int32_t nearest;  // sampled texel-exact
    // Fragment code of the conversion pass (samplers sample0..2, coordinates tc0..tc2, fills
    // vec3 yuv; NULL with `copies` for RGBA, NULL without it: nothing converted).
    const char* conversionFetch;
    int32_t copies;
    // Fragment code when a model samples the planes itself (pano_plane0..2, t0..t2, fills
    // vec3 yuv or returns the colour); NULL when only the conversion pass serves.
    const char* directFetch;
    int32_t isYuv;
    int32_t fromPlayer;  // a format the player hands on as it is (others become planar 4:2:0)
} PictureFormatDesc;

// The descriptor of `code`, or NULL for a code the render layer does not know.
const PictureFormatDesc* pictureFormat_find(int32_t code);
// The format the player sets up for a plug-in's format code.
int32_t pictureFormat_forPlayer(int32_t code);
// Row lengths in bytes of a picture `width` pixels wide with the set-up strides (0: unknown).
void pictureFormat_setupLines(const PictureFormatDesc* f, int32_t width, int32_t stride, int32_t stride1,
                              int32_t stride2, int32_t lines[3]);
// The smallest row lengths in bytes that hold a picture `width` pixels wide.
void pictureFormat_minimumLines(const PictureFormatDesc* f, int32_t width, int32_t need[3]);

// The YUV to RGB conversion of a picture: rgb = matrix * (yuv + offset), the matrix in
// column-major order as GL takes it. Full or limited range, BT.601 (0) or BT.709 (1).
void pictureFormat_yuvToRgb(int32_t fullRange, int32_t colorSpace, float matrix[9], float offset[3]);

#ifdef __cplusplus
}
#endif
