// Video output and its picture record. An overlay is the decoded picture that leaves the
// engine; the producer keeps it valid until it hands over the next one.
#pragma once

#include "media/sdl/sdl_mutex.h"
#include "media/sdl/sdl_stdinc.h"

struct AVFrame;

// Overlay formats.
#define SDL_FCC_I420 SDL_FOURCC('I', '4', '2', '0')  // planar Y, U, V 4:2:0
#define SDL_FCC_YV12 SDL_FOURCC('Y', 'V', '1', '2')  // planar Y, V, U 4:2:0
#define SDL_FCC_RV32 SDL_FOURCC('R', 'V', '3', '2')  // rgb0
#define SDL_FCC_RV24 SDL_FOURCC('R', 'V', '2', '4')  // rgb24
#define SDL_FCC_RV16 SDL_FOURCC('R', 'V', '1', '6')  // rgb565le
#define SDL_FCC__VDA SDL_FOURCC('_', 'V', 'D', 'A')  // uyvy422, one plane (planes reported as 3)
#define SDL_FCC_I4AL SDL_FOURCC('I', '4', 'A', 'L')  // yuv444p10le
#define SDL_FCC__ES2 SDL_FOURCC('_', 'E', 'S', '2')  // request only: I4AL for yuv444p10le frames, else I420
#define SDL_FCC__VTB SDL_FOURCC('_', 'V', 'T', 'B')  // platform hardware picture (none on this system)
#define SDL_FCC_NV12 SDL_FOURCC('N', 'V', '1', '2')  // Y plane + interleaved UV plane, 4:2:0

// Frame format value that marks a hardware-decoded frame handed to create_overlay.
#define SDL_FRAME_FORMAT_HW_MARKER 10002

typedef struct SDL_VoutOverlay_Opaque SDL_VoutOverlay_Opaque;
typedef struct SDL_VoutOverlay SDL_VoutOverlay;
struct SDL_VoutOverlay {
    int w;
    int h;
    Uint32 format;
    int planes;
    Uint16 *pitches;  // bytes per row of each plane
    Uint8 **pixels;   // start of each plane
    int is_private;   // 1 when the planes are not directly addressable
    int sar_num;
    int sar_den;

    SDL_Class *opaque_class;
    SDL_VoutOverlay_Opaque *opaque;

    void (*free_l)(SDL_VoutOverlay *overlay);
    int (*lock)(SDL_VoutOverlay *overlay);
    int (*unlock)(SDL_VoutOverlay *overlay);
    void (*unref)(SDL_VoutOverlay *overlay);
    // 0 on success; negative when the picture cannot be taken (the caller drops it).
    int (*func_fill_frame)(SDL_VoutOverlay *overlay, const struct AVFrame *frame);

    // Set by each fill: 1 when the YUV samples use the full (JPEG) range rather than the
    // limited video range; RGB overlays are always full range.
    int full_range;
    // Set by each fill: 1 when the YUV samples follow BT.709, 0 for BT.601.
    int color_space;
};

typedef struct SDL_Vout SDL_Vout;
struct SDL_Vout {
    SDL_mutex *mutex;
    SDL_Class *opaque_class;
    void *opaque;  // owned by whoever set free_l
    SDL_VoutOverlay *(*create_overlay)(int width, int height, int frame_format, SDL_Vout *vout);
    void (*free_l)(SDL_Vout *vout);
    int (*display_overlay)(SDL_Vout *vout, SDL_VoutOverlay *overlay);
    Uint32 overlay_format;
    // Called when the engine closes a stream, before it waits for its output thread: a
    // display_overlay that may block (a consumer's hand-off) must return promptly after it.
    void (*on_abort)(SDL_Vout *vout);
    // Optional: 0 while the consumer has not yet taken the last picture handed over. The
    // output then holds the next picture back, and drops it unhanded once its successor is
    // due, rather than replacing a picture that was never drawn.
    int (*ready)(SDL_Vout *vout);
};

// Calls on_abort when one is set.
void SDL_VoutAbort(SDL_Vout *vout);
// The ready callback's answer; 1 without a callback.
int SDL_VoutReady(SDL_Vout *vout);

// Allocates a zero-filled output with its mutex; NULL on failure.
SDL_Vout *SDL_Vout_Alloc(void);
// Calls free_l (which frees the object) or, without one, destroys the mutex and the object.
void SDL_VoutFree(SDL_Vout *vout);
void SDL_VoutFreeP(SDL_Vout **vout);
int SDL_VoutDisplayYUVOverlay(SDL_Vout *vout, SDL_VoutOverlay *overlay);
int SDL_VoutSetOverlayFormat(SDL_Vout *vout, Uint32 overlay_format);
SDL_VoutOverlay *SDL_Vout_CreateOverlay(int width, int height, int frame_format, SDL_Vout *vout);

int SDL_VoutLockYUVOverlay(SDL_VoutOverlay *overlay);
int SDL_VoutUnlockYUVOverlay(SDL_VoutOverlay *overlay);
void SDL_VoutFreeYUVOverlay(SDL_VoutOverlay *overlay);
void SDL_VoutUnrefYUVOverlay(SDL_VoutOverlay *overlay);
int SDL_VoutFillFrameYUVOverlay(SDL_VoutOverlay *overlay, const struct AVFrame *frame);

// This system has no platform pixel buffers: always NULL, with the "unsupported method" line
// for overlays of another kind.
void *SDL_VoutOverlayVideoToolBox_GetCVPixelBufferRef(SDL_VoutOverlay *overlay);

// Allocates a zero-filled overlay with the given private-data size; NULL on failure.
SDL_VoutOverlay *SDL_VoutOverlay_CreateInternal(size_t opaque_size);
void SDL_VoutOverlay_FreeInternal(SDL_VoutOverlay *overlay);
