#pragma once
// Conversion layer: upload textures per input picture, one framebuffer with an RGBA output
// texture per output, and the conversion program that fills them.
#include <GL/glew.h>
#include <stdbool.h>
#include <stdint.h>

#include "render/compat/pano_render_compat.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RcConfiguration {
    int32_t defaultFramebuffer;
    InputPictureDesc inputs[PANO_MAX_INPUTS];
    int32_t inputCount;
    int32_t merge;  // 0 or 1
    int32_t outputWidths[PANO_MAX_INPUTS], outputHeights[PANO_MAX_INPUTS];
    float rects[PANO_MAX_INPUTS][4];
    int32_t externalTextures[PANO_MAX_INPUTS];
    // 1: the model samples the single input's planes itself (no framebuffer, no conversion
    // pass); uploads go to units RC_DIRECT_UNIT0.. +2.
    int32_t direct;
} RcConfiguration;

#define RC_DIRECT_UNIT0 4

typedef struct RcUpload {
    int32_t flag;  // 1 once the textures exist
    GLuint textures[3];
    int32_t widths[3], heights[3];  // texture sizes of the last upload (0: none yet)
    GLint internalFormats[3];
    GLenum formats[3], types[3];
    int32_t planeCount;
} RcUpload;

typedef struct RcFlatRender {
    int32_t platform;
    GLuint program;
    int32_t format;  // picture format the program converts
    GLint positionLocation, texCoordLocation;
    GLint sampleLocations[3];
    GLint xformLocation, chromaScaleLocation, texWidthLocation, maxSLocation;
    float chromaScale[PANO_MAX_INPUTS][4];  // x, y of plane 1 and of plane 2
    float texWidth[PANO_MAX_INPUTS];
    float maxS[PANO_MAX_INPUTS][3];  // right-most texture coordinate inside the picture, per plane
    int32_t fullRange, colorSpace;   // of the input being converted
} RcFlatRender;

typedef struct RenderCompatibility {
    GLuint outputTextures[PANO_MAX_INPUTS];
    GLuint framebuffer;
    int32_t outputCount;
    RcFlatRender* converter;
    RcConfiguration config;
    RcUpload uploads[PANO_MAX_INPUTS];
    int32_t platform;
    float transforms[PANO_MAX_INPUTS][16];
    int32_t warned;  // one message per kind of skipped frame
    int32_t fullRange, colorSpace;  // of the last picture uploaded
} RenderCompatibility;

// Direct sampling: binds the uploaded planes to their units and loads the sampling
// parameters (scales, edges, colour matrix of the last picture) into `program`.
void renderCompatibility_bindDirect(RenderCompatibility* compat, GLuint program);
// Whether a single input of this format and kind can be sampled by the model directly.
bool renderCompatibility_canSampleDirectly(int format, int kind);

RenderCompatibility* renderCompatibility_new(int platform);
// outputs: receives up to 8 texture names; *outputCount their count.
bool renderCompatibility_config(RenderCompatibility* compat, const RcConfiguration* configuration,
                                GLuint* outputs, int* outputCount);
void renderCompatibility_renderTexture(RenderCompatibility* compat, const FramePlanes* frames);
void renderCompatibility_delete(RenderCompatibility* compat);

RcFlatRender* rcFlatRender_new(int platform);
bool rcFlatRender_initProgram(RcFlatRender* converter, const RcConfiguration* configuration);
// Draws input `input` (its textures bound on units 0..2, the viewport set to its rect)
// with its texture transform into the bound framebuffer.
void rcFlatRender_drawFrame(RcFlatRender* converter, const float* transform, int input);
void rcFlatRender_delete(RcFlatRender* converter);
GLuint rcProgramTools_loadShaders(const char* vertexSource, const char* fragmentSource);

#ifdef __cplusplus
}
#endif
