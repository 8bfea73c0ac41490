#pragma once
// The reprojection as one OpenGL pass per plane, for machines with a GPU: a grid mesh over the
// output carries the lens positions of the job's remap nodes, the fragment stage samples the
// source plane (linear filtering, clamped edges) and applies the same seam blend and lens
// coverage as the CPU tables, and each plane is read back straight into the output picture.
// The context is an EGL one on Mesa's surfaceless platform, owned by the thread that creates
// the pass; every call must come from that thread.
#include <cstdint>
#include <string>

struct LensRemap;
struct GlRemap;

// Null with a message when no context or program can be made. Without `acceptSoftware`, a
// context that renders in software is given up as soon as it names its renderer (null, with
// *software set when given), before any program, mesh or target is built.
GlRemap* glRemap_create(const LensRemap* remap, std::string* err, bool acceptSoftware = true,
                        bool* software = nullptr);
// True when the context renders in software (llvmpipe, softpipe): the CPU tables are faster.
bool glRemap_isSoftware(const GlRemap* gl);
const char* glRemap_renderer(const GlRemap* gl);
// A planar YUV 4:2:0 picture of the remap's source size into one of its output size.
bool glRemap_applyYuv420(GlRemap* gl, const uint8_t* const src[3], const int srcStride[3], uint8_t* const dst[3],
                         const int dstStride[3]);
void glRemap_delete(GlRemap* gl);
