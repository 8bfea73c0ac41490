#pragma once
// Small GL helpers shared by the model implementations.
#include <GL/glew.h>

#include "render/core/pano_model.h"

namespace modelgl {

// Texture units of the picture planes when a model samples a decoded picture directly.
constexpr int kPlaneUnit0 = 4;

// Picture format the programs built on this thread sample directly (planes on units
// kPlaneUnit0.. +2, see render_compatibility.h), or -1: one RGBA texture on unit 0 as
// u_Texture. Set by the render set-up around the model's creation.
void setSourceSampling(int pictureFormat);
int sourceSampling();

// Fragment shader that shows u_Texture at v_TexCoordinate as it is.
extern const char* const kPlainFragment;

// Links the program and stores the four common locations in the model.
// A failed build leaves program 0 (the compile log was printed).
GLuint buildProgram(PanoModel* model, const char* vertexSource, const char* fragmentSource,
                    const char* texCoordAttribute = "a_TexCoordinate");

// mvp = projection x modelView, stored in the model and loaded into u_MVPMatrix.
void loadMvp(PanoModel* model, const float* modelView);

// Which geometry the current view mode draws.
struct Geometry {
    const float* positions;
    const float* texCoords;
    int count;
};
// Mode 5: quad with the origin coordinates; mode 6: flat grid; others: sphere.
Geometry geometryFor(const PanoModel* model, const float* sphereTexCoords);

// Draws the geometry as one triangle strip through the model's position and texture
// coordinate attributes (client arrays), leaving both attributes disabled.
void drawStrip(const PanoModel* model, const Geometry& g);

}  // namespace modelgl
