#pragma once
#include <stdint.h>

#include "render/core/pano_types.h"

// Buffer sizes in floats.
#define PANO_SPHERE_FLOATS 77280     // 80 bands x 161 columns x 2 vertices x 3
#define PANO_TEXCOORD_FLOATS 51520   // 80 x 161 x 2 x 2
#define PANO_PLANE_FLOATS 12         // 4 vertices x 3
#define PANO_SPHERE_VERTEX_COUNT 25760
#define PANO_CUBE_FACE_VERTICES 1860
#define PANO_CUBE_FACE_FLOATS (PANO_CUBE_FACE_VERTICES * 3)
#define PANO_CUBE_TEXCOORD_FLOATS (PANO_CUBE_FACE_VERTICES * 2)

// Leading part common to every model record; each model-specific record embeds it as its
// first member so the render core can address any model through a PanoModel*.
typedef struct PanoModel {
    PanoRenderDesc desc;
    PanoViewSettings settings;  // start values; settings.viewMode is the starting mode
    int32_t viewMode;           // PanoViewMode being drawn (updated by the core from requestedMode)
    int32_t viewportWidth, viewportHeight;
    float nearPlane;  // near clipping plane
    float eyeZ;       // camera distance along the view axis
    float eyeY;       // vertical camera offset
    int32_t program, mvpLocation, positionLocation;
    float projection[16];
    float mvp[16];
    float modelView[16];
    float leftEyeModelView[16];
    float rightEyeModelView[16];
    // Buffers live in client memory; counts are in floats.
    float* faceVertices[6];  // cube only
    int32_t faceVertexCount;
    float* sphereVertices;
    int32_t sphereVertexCount;
    float* flatVertices;
    int32_t flatVertexCount;
    float* planeVertices;
    int32_t planeVertexCount;
    float* texCoords;
    int32_t texCoordCount;
    float* spareCoords;  // twin fisheye: lens B texture coordinates
    int32_t spareCoordCount;
    int32_t textureLocation;   // u_Texture
    int32_t texCoordLocation;  // a_TexCoordinate
    float flatHalfWidth, flatHalfHeight;  // extent of the flat grid, normalised device units
    int32_t textureIdSize;
    uint32_t faceTextures[8];  // textures a model creates itself (cube faces, four-lens weights)
} PanoModel;
