#pragma once
// Reprojection of a fisheye (or already equirectangular) picture into an equirectangular one
// through a table computed once per job: for every output pixel, where to sample the source
// (one lens, or two lenses blended across a seam) with bilinear weights. The lens geometry is
// that of the render models (calibration strings, distortion polynomial, lens turns), so an
// export shows what the player shows. Applying the table needs no floating point and works on
// each 8-bit plane of a YUV picture, or on a packed BGR picture, without colour conversion.
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "export/big_buffer.h"
#include "render/model/calibration.h"

struct RemapTap {
    uint16_t x0, y0;  // top-left source pixel of the 2x2 footprint; x0 == REMAP_FILL: no sample
    uint8_t fx, fy;   // bilinear weights of the right column and the bottom row, 0..255 of 256
    uint16_t w;       // weight of this tap, 0..256; 256 means no second tap follows
};
enum { REMAP_FILL = 0xFFFF };

// Leaves the elements a vector grows by uninitialised: a table's taps are all written once
// by the build, so zeroing tens of megabytes first would be wasted. The memory is a big
// buffer (huge pages), as a table is tens of megabytes.
template <class T>
struct UninitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitAllocator<U>;
    };
    UninitAllocator() = default;
    template <class U>
    UninitAllocator(const UninitAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        void* p = n <= SIZE_MAX / sizeof(T) ? bigBuffer_alloc(n * sizeof(T)) : nullptr;
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { bigBuffer_free(p); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// One table: an output plane of w x h sampling a source plane of srcW x srcH.
struct RemapTable {
    int w = 0, h = 0, srcW = 0, srcH = 0;
    std::vector<RemapTap, UninitAllocator<RemapTap>> taps;  // w * h, row by row
    std::vector<RemapTap, UninitAllocator<RemapTap>> second;  // the other lens of blended pixels, in pixel order
    std::vector<uint32_t> rowSecond;  // index into `second` of each row's first entry
};

struct LensRemap {
    int kind = 0;                       // STITCH_SOURCE_*
    int flatStereo = 0;                 // flat: the source's MediaStereo; stereo outputs are top-bottom
    CalibrationInfo calibration{};      // as parsed
    int srcW = 0, srcH = 0, outW = 0, outH = 0;
    RemapTable luma;                    // full-size planes (and packed pictures)
    RemapTable chroma;                  // 4:2:0 chroma planes
    // The exact lens positions the tables interpolate: node (c, r) is output point
    // (c * nodeStep, r * nodeStep); per lens, x and y in source pixels. Empty for flat sources.
    int nodeStep = 0, nodeCols = 0, nodeRows = 0;
    std::vector<float> nodes[2];
    // Blend and coverage rules of the tables.
    bool swap = false;        // twin: lens A takes the middle of the picture (B does in the player)
    float maskHalf = 0;       // twin: half the seam's cross-fade at the equator, degrees
    float lensHalfDeg = 0;    // single: the lens sees this far from the zenith, degrees
};

enum {
    REMAP_OK = 0,
    REMAP_ERR_SIZE = -1,         // a size is zero, odd (4:2:0) or beyond 65534
    REMAP_ERR_CALIBRATION = -2,  // the calibration string does not fit the source kind
    REMAP_ERR_KIND = -3,
    REMAP_ERR_MEMORY = -4,
    REMAP_ERR_STOPPED = -5,      // *abort was set while the tables were being built
};

// Builds the tables. `calibration` is ignored for flat sources. srcW/srcH and outW/outH must
// be even. Null on failure with the code in *error and a line for the user in *reason (both
// may be null). A set *abort (may be null) ends the build within a few rows (REMAP_ERR_STOPPED).
// A flat source packing two eyes (`flatStereo` a MediaStereo other than mono) gives an output
// of both eyes top-bottom, the left on top, each scaled from its own half of the source and
// never sampling the other eye's.
LensRemap* lensRemap_create(int kind, const char* calibration, int srcW, int srcH, int outW, int outH,
                            int* error, std::string* reason = nullptr, const std::atomic<bool>* abort = nullptr,
                            int flatStereo = 0);
void lensRemap_delete(LensRemap* remap);
const char* lensRemap_errorString(int code);

// Output rows [rowBegin, rowEnd) of one table applied to a plane of `channels` interleaved
// 8-bit samples (1 for a YUV plane, 3 for BGR); `fill` holds the value of each channel where no
// lens sees.
void remapTable_apply(const RemapTable* table, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                      int channels, const uint8_t* fill, int rowBegin, int rowEnd);

// A planar YUV 4:2:0 picture (limited range: unseen parts become black, Y 16 and U/V 128),
// split across `threads` threads (1 runs on the caller's thread).
void lensRemap_applyYuv420(const LensRemap* remap, const uint8_t* const src[3], const int srcStride[3],
                           uint8_t* const dst[3], const int dstStride[3], int threads);
// A packed 8-bit BGR picture (unseen parts black).
void lensRemap_applyBgr(const LensRemap* remap, const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                        int threads);
