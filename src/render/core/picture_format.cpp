/*
 * Describes each picture format the render layer accepts in one static table, looked up by code,
 * and derives from it the byte length of each plane's rows and the YUV to RGB conversion. Each YUV
 * entry carries two GLSL snippets: one for the conversion pass, with samplers sample0..2, and one
 * for models that sample pano_plane0..2 themselves. Both leave the pixel in a vec3 yuv, which the
 * matrix and offset from pictureFormat_yuvToRgb turn into RGB.
 */
#include "render/core/picture_format.h"

#include <cstddef>

namespace {

// A luminance texture returns its byte in r, g and b alike, so the .g and .b reads give each
// chroma plane's value just as .r would.
const char* kFetchI420 =
    "    yuv.x = texture2D(sample0, tc0).r;\n"
    "    yuv.y = texture2D(sample1, tc1).g;\n"
    "    yuv.z = texture2D(sample2, tc2).b;\n";
// The V plane comes second, so its sample goes to yuv.z and the third plane's sample goes to
// yuv.y.
const char* kFetchYV12 =
    "    yuv.x = texture2D(sample0, tc0).r;\n"
    "    yuv.z = texture2D(sample1, tc1).g;\n"
    "    yuv.y = texture2D(sample2, tc2).b;\n";
// The interleaved chroma plane is a luminance-alpha texture: the first byte of each pair lands in
// r and the second in a, so .ra yields the pair in order and kFetchNV21's .ar swaps it.
const char* kFetchNV12 =
    "    yuv.x = texture2D(sample0, tc0).r;\n"
    "    yuv.yz = texture2D(sample1, tc1).ra;\n";
const char* kFetchNV21 =
    "    yuv.x = texture2D(sample0, tc0).r;\n"
    "    yuv.yz = texture2D(sample1, tc1).ar;\n";
// U Y0 V Y1 in a luminance-alpha texture, one texel per pixel: even texels carry (U, Y0),
// odd ones (V, Y1). Sampled texel-exact (nearest filtering).
const char* kFetchUYVY =
    "    float px = floor(tc0.x * u_texwidth);\n"
    "    float odd = mod(px, 2.0);\n"
    "    float first = px - odd;\n"
    "    vec4 t0 = texture2D(sample0, vec2((first + 0.5) / u_texwidth, tc0.y));\n"
    "    vec4 t1 = texture2D(sample0, vec2((first + 1.5) / u_texwidth, tc0.y));\n"
    "    yuv = vec3(odd < 0.5 ? t0.a : t1.a, t0.r, t1.r);\n";

// RGBA needs no conversion, so this snippet returns the colour instead of filling yuv.
const char* kDirectRgba = "    return texture2D(pano_plane0, t0);\n";
const char* kDirectI420 =
    "    yuv = vec3(texture2D(pano_plane0, t0).r, texture2D(pano_plane1, t1).r,\n"
    "               texture2D(pano_plane2, t2).r);\n";
// The same plane swap as kFetchYV12: the second plane feeds yuv.z.
const char* kDirectYV12 =
    "    yuv = vec3(texture2D(pano_plane0, t0).r, texture2D(pano_plane2, t2).r,\n"
    "               texture2D(pano_plane1, t1).r);\n";
const char* kDirectNV12 = "    yuv = vec3(texture2D(pano_plane0, t0).r, texture2D(pano_plane1, t1).ra);\n";
const char* kDirectNV21 = "    yuv = vec3(texture2D(pano_plane0, t0).r, texture2D(pano_plane1, t1).ar);\n";

#define L GL_LUMINANCE
#define LA GL_LUMINANCE_ALPHA

// code, name, planes, bytes per texel, chroma shift x/y, pixel align, stride in bytes,
// internal formats, upload formats, nearest, conversion fetch, copies, direct fetch, yuv, player
const PictureFormatDesc kFormats[] = {
    {0, "RGBA", 1, {4, 0, 0}, 0, 0, 1, 0, {GL_RGBA, 0, 0}, {GL_RGBA, 0, 0}, 0, nullptr, 1, kDirectRgba, 0, 1},
    {1, "RGBA (not converted)", 1, {4, 0, 0}, 0, 0, 1, 0, {GL_RGBA, 0, 0}, {GL_RGBA, 0, 0}, 0, nullptr, 0, nullptr, 0, 0},
    {2, "RGBA (not converted)", 1, {4, 0, 0}, 0, 0, 1, 0, {GL_RGBA, 0, 0}, {GL_RGBA, 0, 0}, 0, nullptr, 0, nullptr, 0, 0},
    {3, "RGBA (not converted)", 1, {4, 0, 0}, 0, 0, 1, 0, {GL_RGBA, 0, 0}, {GL_RGBA, 0, 0}, 0, nullptr, 0, nullptr, 0, 0},
    {4, "RGB (not converted)", 1, {3, 0, 0}, 0, 0, 1, 0, {GL_RGB, 0, 0}, {GL_RGB, 0, 0}, 0, nullptr, 0, nullptr, 0, 1},
    {5, "RGB (not converted)", 1, {3, 0, 0}, 0, 0, 1, 0, {GL_RGB, 0, 0}, {GL_RGB, 0, 0}, 0, nullptr, 0, nullptr, 0, 0},
    {6, "YUV 4:2:0 planar, U first", 3, {1, 1, 1}, 1, 1, 1, 0, {L, L, L}, {L, L, L}, 0, kFetchI420, 0, kDirectI420, 1, 1},
    {7, "YUV 4:2:0 planar, V first", 3, {1, 1, 1}, 1, 1, 1, 0, {L, L, L}, {L, L, L}, 0, kFetchYV12, 0, kDirectYV12, 1, 0},
    {8, "YUV 4:2:0 semi-planar, U first", 2, {1, 2, 0}, 1, 1, 1, 0, {L, LA, 0}, {L, LA, 0}, 0, kFetchNV12, 0, kDirectNV12, 1, 1},
    {9, "YUV 4:2:0 semi-planar, V first", 2, {1, 2, 0}, 1, 1, 1, 0, {L, LA, 0}, {L, LA, 0}, 0, kFetchNV21, 0, kDirectNV21, 1, 0},
    {10, "YUV 4:2:2 packed, U Y0 V Y1", 1, {2, 0, 0}, 1, 0, 2, 1, {LA, 0, 0}, {LA, 0, 0}, 1, kFetchUYVY, 0, nullptr, 1, 1},
    {11, "external texture", 0, {0, 0, 0}, 0, 0, 1, 0, {0, 0, 0}, {0, 0, 0}, 0, nullptr, 1, nullptr, 0, 0},
};

#undef L
#undef LA

}  // namespace

extern "C" {

// Linear search of the static table; the returned pointer stays valid for the whole process and
// must not be freed.
const PictureFormatDesc* pictureFormat_find(int32_t code) {
    for (const PictureFormatDesc& f : kFormats)
        if (f.code == code) return &f;
    return nullptr;
}

// An unknown code, or one the player does not hand on as it is, maps to 6, the planar 4:2:0
// U-first entry: 7 becomes 6, while 8 stays 8.
int32_t pictureFormat_forPlayer(int32_t code) {
    const PictureFormatDesc* f = pictureFormat_find(code);
    return f && f->fromPlayer ? code : 6;
}

void pictureFormat_setupLines(const PictureFormatDesc* f, int32_t width, int32_t stride, int32_t stride1,
                              int32_t stride2, int32_t lines[3]) {
    lines[0] = lines[1] = lines[2] = 0;
    // The external texture entry and unknown formats report zero for every plane.
    if (!f || f->planes <= 0) return;
    // With strideInBytes the stride is already in bytes; otherwise it counts pixels. UYVY at width
    // 1920 with no stride gives 1920 * 2 = 3840.
    if (f->strideInBytes)
        lines[0] = stride > 0 ? stride : width * f->bytesPerTexel[0];
    else
        lines[0] = (stride > 0 ? stride : width) * f->bytesPerTexel[0];
    const int32_t given[3] = {0, stride1, stride2};
    for (int k = 1; k < f->planes; ++k) {
        // Chroma rows of the luma row's pixels, subsampled.
        const int32_t pixels = (lines[0] / f->bytesPerTexel[0]) >> f->chromaShiftX;
        lines[k] = given[k] > 0 ? given[k] : pixels * f->bytesPerTexel[k];
    }
}

void pictureFormat_minimumLines(const PictureFormatDesc* f, int32_t width, int32_t need[3]) {
    need[0] = need[1] = need[2] = 0;
    if (!f || f->planes <= 0) return;
    const int32_t align = f->pixelAlign > 0 ? f->pixelAlign : 1;
    // Example: UYVY at width 1921 rounds up to 1922, so need[0] = 3844; chroma widths also round
    // up, so I420 at width 1921 needs 961 bytes per chroma row.
    const int32_t w = (width + align - 1) / align * align;
    need[0] = f->strideInBytes ? w * 2 : w * f->bytesPerTexel[0];
    const int32_t chroma = (width + (1 << f->chromaShiftX) - 1) >> f->chromaShiftX;
    for (int k = 1; k < f->planes; ++k) need[k] = chroma * f->bytesPerTexel[k];
}

void pictureFormat_yuvToRgb(int32_t fullRange, int32_t colorSpace, float matrix[9], float offset[3]) {
    // Rows R, G, B.
    static const float k601[9] = {1.164f, 0.0f, 1.596f, 1.164f, -0.391f, -0.813f, 1.164f, 2.018f, 0.0f};
    static const float k709[9] = {1.164f, 0.0f, 1.793f, 1.164f, -0.213f, -0.533f, 1.164f, 2.112f, 0.0f};
    static const float k601Full[9] = {1.0f, 0.0f, 1.402f, 1.0f, -0.344136f, -0.714136f, 1.0f, 1.772f, 0.0f};
    static const float k709Full[9] = {1.0f, 0.0f, 1.5748f, 1.0f, -0.187324f, -0.468124f, 1.0f, 1.8556f, 0.0f};
    const bool full = fullRange != 0;
    // Any colorSpace other than 1 selects the BT.601 tables.
    const bool bt709 = colorSpace == 1;
    const float* rows = bt709 ? (full ? k709Full : k709) : (full ? k601Full : k601);
    // Transposes the row-major tables into the column-major order GL takes.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) matrix[c * 3 + r] = rows[r * 3 + c];
    // Only limited range subtracts a luma black level; chroma is re-centred on zero in both
    // ranges.
    offset[0] = full ? 0.0f : -0.0627451017f;
    offset[1] = offset[2] = -0.501960814f;
}

}  // extern "C"
