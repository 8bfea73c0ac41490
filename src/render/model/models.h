#pragma once
// Entry points of every panorama model the render core dispatches to.
// All of them run on the thread that owns the GL context and ignore a null model.
// `modelView` is a column-major 4x4 matrix (16 floats).
#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PanoModel PanoModel;

// Record life: a zero-filled record of the size the model needs (the common PanoModel
// part first), or NULL for an unknown device/kind. kind 0 selects the cube whatever the
// device; kind 1/2 select by device id 0, 1, 11, 2000, 2002, 4001.
PanoModel* model_new(int deviceId, int kind);
// Frees the model's GL objects (program, face/weight textures), every buffer it holds
// (common and model-specific) and the record itself.
void model_delete(PanoModel* model);

// Shared geometry.
void model_initVertexCoords(PanoModel* model);
void model_initVertexlineflatCoords(PanoModel* model, int viewportWidth, int viewportHeight,
                                    float aspect);
// The as-recorded quad; `rotation` (0, 90, 180 or 270 degrees clockwise) turns the picture
// upright as its display matrix says, fitted with its turned aspect.
void model_initVertexlineplaneCoords(PanoModel* model, int viewportWidth, int viewportHeight,
                                     float aspect, int rotation = 0);

// Equirectangular source (device 0).
void modelStandard_initShader(PanoModel* model);
void modelStandard_initVertexCoords(PanoModel* model);
void modelStandard_initTexCoords(PanoModel* model);
void modelStandard_draw(PanoModel* model, const float* modelView);

// Cube source (kind 0): texture coordinates are built before the vertices.
void modelCube_initShader(PanoModel* model);
void modelCube_initTexCoords(PanoModel* model);
void modelCube_initVertexCoords(PanoModel* model);
void modelCube_draw(PanoModel* model, const float* modelView);

// Single-lens fisheye (devices 1, 11).
void modelSphereEye_parseCalibration(PanoModel* model);
void modelSphereEye_initShader(PanoModel* model);
void modelSphereEye_initVertexCoords(PanoModel* model);
void modelSphereEye_initTexCoords(PanoModel* model);
void modelSphereEye_draw(PanoModel* model, const float* modelView);

// Twin-lens fisheye (devices 2000, 2002).
void modelSphere2Eye_parseCalibration(PanoModel* model);
void modelSphere2Eye_initShader(PanoModel* model);
void modelSphere2Eye_initVertexCoords(PanoModel* model);
void modelSphere2Eye_initTexCoords(PanoModel* model);
void modelSphere2Eye_draw(PanoModel* model, const float* modelView);

// Four-lens slot (device 4001): builds, but draws nothing until its mapping exists.
void modelSphere4_initdata(PanoModel* model);
void modelSphere4_initShader(PanoModel* model);
void modelSphere4_initVertexCoords(PanoModel* model);
void modelSphere4_draw(PanoModel* model, const float* modelView);
void modelSphere4_setBuffer(PanoModel* model, const uint8_t* bytes, int width, int height);

// Convenience for the core: the whole set-up sequence of the model the record was made
// for (parse, shader, vertices, texture coordinates) and the matching draw.
bool model_setupForDevice(PanoModel* model);
void model_drawForDevice(PanoModel* model, const float* modelView);

#ifdef __cplusplus
}
#endif
