#pragma once
// Model-specific records. Each embeds the common PanoModel as its first member, so the
// render core can hold any of them through a PanoModel*.
#include <GL/glew.h>

#include "render/core/pano_model.h"

#ifdef __cplusplus
extern "C" {
#endif

// Texture coordinates of the letterboxed quad: top of the picture is texture row 0.
extern const float GL_MODEL_ORIGIN_TEXTURE_COORDS[8];

typedef struct StandardModel {
    PanoModel base;
    MediaLayout layout;  // as drawn: the description's once checked against the picture
    int32_t usesLayout;  // 0: the plain program (a whole-sphere mono picture)
    GLint eyeRectLocation, otherRectLocation, anaglyphLocation, rawLocation, tileLocation,
        eyeSizeLocation, padLocation;
} StandardModel;

typedef struct CubeModel {
    PanoModel base;
    GLint texRectLocation;
    float faceRects[6][4];  // where each face lies in the merged texture (x, y, w, h), 0..1
} CubeModel;

typedef struct SphereEyeModel {
    PanoModel base;
    GLint ylimtLocation, modetypeLocation;
} SphereEyeModel;

typedef struct Sphere2EyeModel {
    PanoModel base;
    GLint texCoordBLocation;
    GLint modetypeLocation, yaw0Location, yaw1Location, gammaLocation, maskdegreeLocation,
        xrateLocation, yrateLocation;
} Sphere2EyeModel;

typedef struct Sphere4Model {
    PanoModel base;
    float sizeRatio;
    float* lensCoords[4];    // never built: the four-lens mapping is not settled
    float* weightCoords[4];
    GLint texCoordLocations[4], weightCoordLocations[4];
    GLint weightTextureLocation, viewtypeLocation;
    GLuint weightTexture;
} Sphere4Model;

// Cube: where each of the six faces lies in the merged source texture. Without a call the
// faces are taken as a horizontal strip of six equal squares.
void modelCube_setFaceRects(PanoModel* model, const float rects[6][4]);

#ifdef __cplusplus
}
#endif
