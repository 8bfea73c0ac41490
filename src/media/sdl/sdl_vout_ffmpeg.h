// Software overlays filled from FFmpeg frames (linked without copy or converted by swscale),
// and this system's video output.
#pragma once

#include "media/sdl/sdl_vout.h"

// Buffer width of the managed frame for an overlay format and picture width: the next power
// of two above the width for the planar YUV formats, the width rounded up to 4/8/16 for the
// packed ones; 0 for an unknown format.
int SDL_VoutFFmpeg_BufferWidth(Uint32 overlay_format, int width);
// "_ES2" resolved against the frame format; other codes unchanged.
Uint32 SDL_VoutFFmpeg_ResolveFormat(Uint32 overlay_format, int frame_format);
// FFmpeg pixel format of an overlay format (AV_PIX_FMT_NONE for an unknown one).
int SDL_VoutFFmpeg_PixelFormat(Uint32 overlay_format);
// MD5 of the overlay's planes packed without padding, as ffmpeg's framemd5 computes it, as 32
// hex digits and a NUL in hex. 0, or -1 (hex then holds "-") for an overlay it cannot read.
int SDL_VoutOverlay_Md5(const SDL_VoutOverlay* overlay, char hex[33]);

// A software overlay in vout->overlay_format; NULL (with a log line) for an unknown format
// or when allocation fails.
SDL_VoutOverlay *SDL_VoutFFmpeg_CreateOverlay(int width, int height, int frame_format, SDL_Vout *vout);
// Same, with an explicit overlay format (no output object needed).
SDL_VoutOverlay *SDL_VoutFFmpeg_CreateOverlayFormat(int width, int height, int frame_format, Uint32 overlay_format);

// The linked decoder frame of a software overlay, or NULL when it holds a converted copy.
const struct AVFrame *SDL_VoutFFmpeg_GetLinkedFrame(SDL_VoutOverlay *overlay);
// The managed frame (own buffer) of a software overlay; its width is the buffer width.
const struct AVFrame *SDL_VoutFFmpeg_GetManagedFrame(SDL_VoutOverlay *overlay);
int SDL_VoutFFmpeg_IsSoftwareOverlay(const SDL_VoutOverlay *overlay);
// A new reference to the memory of the picture the overlay holds now (the decoder's frame, or
// the converted buffer, which the overlay then leaves alone); NULL for other overlays.
// Released with av_frame_free.
struct AVFrame *SDL_VoutFFmpeg_RefPicture(SDL_VoutOverlay *overlay);

// The video output of this system: software overlays; its display only checks the overlay.
// The player controller replaces display_overlay, opaque and free_l.
SDL_Vout *SDL_VoutLinux_CreateForSoftware(void);
