/*
 * Turns decoded frames into software overlays and provides this system's video output. Creating an
 * overlay resolves the requested format, describes a managed frame whose rows are widened by
 * SDL_VoutFFmpeg_BufferWidth, and fixes its pitches. Each fill then either references the
 * decoder's frame directly, when pixel format, size and planes allow it, or converts it with
 * swscale into the managed buffer, downloading hardware surfaces first. SDL_VoutFFmpeg_RefPicture
 * hands a consumer its own reference, and a buffer still held that way makes the next conversion
 * allocate a fresh one.
 */
#include "media/sdl/sdl_vout_ffmpeg.h"

#include "base/colour_rule.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/md5.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Size of the opaque pixel and pitch arrays; at most three planes are pointed at, and four are
// copied into referenced pictures.
#define SW_OVERLAY_MAX_PLANES 8

// Per-overlay state behind overlay->opaque; overlay->pixels and overlay->pitches alias its arrays,
// so every repoint is visible through the overlay.
struct SDL_VoutOverlay_Opaque {
    SDL_mutex *mutex;
    AVFrame *managed_frame;     // own buffer, allocated on the first conversion
    AVBufferRef *frame_buffer;  // backing store of managed_frame
    AVFrame *linked_frame;      // reference to the decoder's frame when no copy is needed
    // Copied from overlay->planes at creation; frame_linkable and overlay_point_at iterate over
    // it.
    int planes;
    // Pitches are 16-bit, so any plane whose linesize exceeds 0xFFFF is refused rather than
    // truncated.
    Uint16 pitches[SW_OVERLAY_MAX_PLANES];
    Uint8 *pixels[SW_OVERLAY_MAX_PLANES];
    // Reused across fills: sws_getCachedContext rebuilds it only when sizes or formats change.
    struct SwsContext *img_convert_ctx;
    // Set after the first conversion so the conversion line is logged once per overlay.
    int convert_logged;
};

// Compared by address to recognise overlays made here.
static SDL_Class g_vout_overlay_ffmpeg_class = {"FFmpegVoutOverlay"};

// Returns the smallest power of two strictly above width, capped at 2^30: 1920 gives 2048, and
// 1024 also gives 2048 because 1024 >> 10 is still nonzero.
static int next_pow2_above(int width)
{
    int bits = 0;
    while (bits < 30 && (width >> bits) != 0)
        bits++;
    return 1 << bits;
}

// Rounds up to a multiple of alignment: align_up(1918, 8) is 1920.
static int align_up(int value, int alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Width in pixels of the managed buffer; 0 for an unknown format or a non-positive width, which
// overlay creation treats as invalid. Planar YUV and NV12 use the power of two above the width, so
// 1280 gives 2048.
int SDL_VoutFFmpeg_BufferWidth(Uint32 overlay_format, int width)
{
    if (width <= 0)
        return 0;
    switch (overlay_format) {
    case SDL_FCC_I420:
    case SDL_FCC_YV12:
    case SDL_FCC_I4AL:
    case SDL_FCC_NV12:
        return next_pow2_above(width);
    // swscale's vector RGB writers convert rows in steps of 8 pixels and skip the last step
    // when the row pitch cannot hold it, which left the right-most pixels unconverted; the
    // packed RGB buffers are therefore at least a multiple of 8 pixels wide.
    case SDL_FCC_RV32:
        return align_up(width, 8);
    case SDL_FCC_RV24:
        return align_up(width, 8);
    case SDL_FCC_RV16:
        return align_up(width, 8);
    // UYVY rows are widened to a multiple of 16 pixels, e.g. 1918 becomes 1920.
    case SDL_FCC__VDA:
        return align_up(width, 16);
    default:
        return 0;
    }
}

// _ES2 resolves to I4AL for 10-bit 4:4:4 frames and to I420 for any other frame; every other
// format is returned unchanged.
Uint32 SDL_VoutFFmpeg_ResolveFormat(Uint32 overlay_format, int frame_format)
{
    if (overlay_format == SDL_FCC__ES2)
        return frame_format == AV_PIX_FMT_YUV444P10LE ? SDL_FCC_I4AL : SDL_FCC_I420;
    return overlay_format;
}

// I420 and YV12 share YUV420P because the YV12 chroma order is produced by swapping plane
// pointers, not by another layout.
int SDL_VoutFFmpeg_PixelFormat(Uint32 overlay_format)
{
    switch (overlay_format) {
    case SDL_FCC_I420:
    case SDL_FCC_YV12:
        return AV_PIX_FMT_YUV420P;
    case SDL_FCC_RV32:
        return AV_PIX_FMT_RGB0;
    case SDL_FCC_RV24:
        return AV_PIX_FMT_RGB24;
    case SDL_FCC_RV16:
        return AV_PIX_FMT_RGB565LE;
    case SDL_FCC__VDA:
        return AV_PIX_FMT_UYVY422;
    case SDL_FCC_I4AL:
        return AV_PIX_FMT_YUV444P10LE;
    case SDL_FCC_NV12:
        return AV_PIX_FMT_NV12;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// Packed RGB formats fall to the default of one plane.
static int overlay_planes_for(Uint32 format)
{
    switch (format) {
    case SDL_FCC_I420:
    case SDL_FCC_YV12:
    case SDL_FCC_I4AL:
    case SDL_FCC__VDA:  // reported as 3, only the first is valid
        return 3;
    case SDL_FCC_NV12:
        return 2;
    default:
        return 1;
    }
}

// Only overlays built here pass, so fill, unref and the frame accessors ignore overlays of any
// other kind.
static int is_software_overlay(const SDL_VoutOverlay *overlay)
{
    return overlay && overlay->opaque && overlay->opaque_class == &g_vout_overlay_ffmpeg_class;
}

int SDL_VoutFFmpeg_IsSoftwareOverlay(const SDL_VoutOverlay *overlay)
{
    return is_software_overlay(overlay);
}

// Points the overlay's planes at a frame's planes, in overlay order.
static int overlay_point_at(SDL_VoutOverlay *overlay, uint8_t *const data[], const int linesize[])
{
    SDL_VoutOverlay_Opaque *opaque = overlay->opaque;
    int planes = opaque->planes;
    // Every slot is cleared first, so planes beyond those set below never keep pointers from an
    // earlier frame.
    for (int i = 0; i < SW_OVERLAY_MAX_PLANES; i++) {
        opaque->pixels[i] = NULL;
        opaque->pitches[i] = 0;
    }
    // UYVY is one packed plane though three are reported, so only the first is pointed at.
    int valid_planes = overlay->format == SDL_FCC__VDA ? 1 : planes;
    for (int i = 0; i < valid_planes && i < AV_NUM_DATA_POINTERS; i++) {
        // A negative or over-16-bit linesize cannot be stored in the pitches; the call fails,
        // leaving earlier planes set and later ones NULL.
        if (linesize[i] < 0 || linesize[i] > 0xFFFF)
            return -1;
        opaque->pixels[i] = data[i];
        opaque->pitches[i] = (Uint16)linesize[i];
    }
    // Frame planes arrive as Y, U, V, while YV12 overlays expose Y, V, U, so the chroma pointers
    // and pitches are exchanged.
    if (overlay->format == SDL_FCC_YV12) {
        Uint8 *p = opaque->pixels[1];
        opaque->pixels[1] = opaque->pixels[2];
        opaque->pixels[2] = p;
        Uint16 s = opaque->pitches[1];
        opaque->pitches[1] = opaque->pitches[2];
        opaque->pitches[2] = s;
    }
    return 0;
}

// Lock and unlock use the per-overlay mutex and return -1 for an overlay without opaque data.
static int sw_overlay_lock(SDL_VoutOverlay *overlay)
{
    if (!overlay || !overlay->opaque)
        return -1;
    return SDL_LockMutex(overlay->opaque->mutex);
}

static int sw_overlay_unlock(SDL_VoutOverlay *overlay)
{
    if (!overlay || !overlay->opaque)
        return -1;
    return SDL_UnlockMutex(overlay->opaque->mutex);
}

// Drops only the reference to the decoder's frame; a managed buffer stays allocated for reuse.
static void sw_overlay_unref(SDL_VoutOverlay *overlay)
{
    if (!is_software_overlay(overlay))
        return;
    if (overlay->opaque->linked_frame)
        av_frame_unref(overlay->opaque->linked_frame);
}

// Also used on partly built overlays, so every release here accepts members that were never
// created.
static void sw_overlay_free_l(SDL_VoutOverlay *overlay)
{
    if (!overlay)
        return;
    SDL_VoutOverlay_Opaque *opaque = overlay->opaque;
    if (opaque) {
        av_frame_free(&opaque->linked_frame);
        av_frame_free(&opaque->managed_frame);
        av_buffer_unref(&opaque->frame_buffer);
        sws_freeContext(opaque->img_convert_ctx);
        opaque->img_convert_ctx = NULL;
        SDL_DestroyMutexP(&opaque->mutex);
    }
    SDL_VoutOverlay_FreeInternal(overlay);
}

// Pixel formats an overlay can use in place. YUVJ420P qualifies for I420 and YV12 because only its
// range differs, and full_range records that. Packed RGB formats never qualify.
static int pixel_format_linkable(Uint32 overlay_format, int frame_format)
{
    switch (overlay_format) {
    case SDL_FCC_I420:
    case SDL_FCC_YV12:
        return frame_format == AV_PIX_FMT_YUV420P || frame_format == AV_PIX_FMT_YUVJ420P;
    case SDL_FCC_I4AL:
        return frame_format == AV_PIX_FMT_YUV444P10LE;
    case SDL_FCC_NV12:
        return frame_format == AV_PIX_FMT_NV12;
    default:
        return 0;
    }
}

// A frame is referenced instead of converted only when every check passes; any failure sends it to
// convert_into_managed.
static int frame_linkable(const SDL_VoutOverlay *overlay, const AVFrame *frame)
{
    if (!pixel_format_linkable(overlay->format, frame->format))
        return 0;
    // A frame of another size than the overlay would be read out of bounds downstream.
    if (frame->width != overlay->w || frame->height != overlay->h)
        return 0;
    if (!frame->buf[0])
        return 0;  // not reference-counted: copy instead of pointing into memory we cannot hold
    // Each plane the overlay uses must exist and have a pitch that fits in 16 bits.
    for (int i = 0; i < overlay->opaque->planes; i++) {
        if (!frame->data[i] || frame->linesize[i] <= 0 || frame->linesize[i] > 0xFFFF)
            return 0;
    }
    return 1;
}

// Full range when the frame says JPEG range, or when it uses a YUVJ format, which implies full
// range even when color_range is unset.
static int frame_is_full_range(const AVFrame *frame)
{
    if (frame->color_range == AVCOL_RANGE_JPEG)
        return 1;
    switch (frame->format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return 1;
    default:
        return 0;
    }
}

// Formats without a descriptor count as not RGB.
static int pix_fmt_is_rgb(int format)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get((AVPixelFormat)format);
    return desc && (desc->flags & AV_PIX_FMT_FLAG_RGB);
}

// Gives the managed frame a backing buffer, reusing the current one when nothing else references
// it.
static int ensure_managed_buffer(SDL_VoutOverlay *overlay)
{
    SDL_VoutOverlay_Opaque *opaque = overlay->opaque;
    AVFrame *managed = opaque->managed_frame;
    // A consumer still holds the last picture (SDL_VoutFFmpeg_RefPicture): the next one goes
    // into a fresh buffer instead of over the picture being drawn.
    if (opaque->frame_buffer && !av_buffer_is_writable(opaque->frame_buffer))
        av_buffer_unref(&opaque->frame_buffer);
    // A buffer that passed the writability check is reused as is; the managed planes already point
    // into it.
    if (opaque->frame_buffer)
        return 0;
    // Sized for the widened buffer width, not the overlay width, so the plane pitches match those
    // set at creation.
    int size = av_image_get_buffer_size((AVPixelFormat)managed->format, managed->width, managed->height, 1);
    if (size <= 0)
        return -1;
    // swscale's vector paths may write a little past the last row.
    opaque->frame_buffer = av_buffer_allocz((size_t)size + 64);
    if (!opaque->frame_buffer) {
        av_log(NULL, AV_LOG_ERROR, "overlay->opaque->frame allocation failed\n");
        return -1;
    }
    // Repoints the managed planes into the new buffer; on failure the buffer is dropped so the
    // next call tries again.
    if (av_image_fill_arrays(managed->data, managed->linesize, opaque->frame_buffer->data,
                             (AVPixelFormat)managed->format, managed->width, managed->height, 1) < 0) {
        av_buffer_unref(&opaque->frame_buffer);
        return -1;
    }
    return 0;
}

// Converts a frame, scaled to the overlay size, into the managed buffer with swscale, then points
// the overlay at the managed planes.
static int convert_into_managed(SDL_VoutOverlay *overlay, const AVFrame *frame)
{
    SDL_VoutOverlay_Opaque *opaque = overlay->opaque;
    int dst_format = SDL_VoutFFmpeg_PixelFormat(overlay->format);
    if (dst_format == AV_PIX_FMT_NONE) {
        char name[5] = {0};
        memcpy(name, &overlay->format, 4);
        av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_ConvertPicture: unexpected overlay format %s(%d)\n", name,
               (int)overlay->format);
        return -1;
    }
    if (ensure_managed_buffer(overlay) < 0)
        return -1;

    if (!opaque->convert_logged) {
        opaque->convert_logged = 1;
        const char *src_name = av_get_pix_fmt_name((AVPixelFormat)frame->format);
        const char *dst_name = av_get_pix_fmt_name((AVPixelFormat)dst_format);
        av_log(NULL, AV_LOG_INFO, "non-neon image convert %s -> %s\n", src_name ? src_name : "?",
               dst_name ? dst_name : "?");
    }

    // The scaler writes overlay->w pixels per row into rows whose pitch comes from the widened
    // buffer width.
    opaque->img_convert_ctx = sws_getCachedContext(opaque->img_convert_ctx, frame->width, frame->height,
                                                   (AVPixelFormat)frame->format, overlay->w, overlay->h,
                                                   (AVPixelFormat)dst_format, SWS_BILINEAR, NULL, NULL, NULL);
    if (!opaque->img_convert_ctx) {
        av_log(NULL, AV_LOG_ERROR, "sws_getCachedContext failed\n");
        return -1;
    }

    // Honour the frame's matrix and range: YUV stays in its own range (the overlay says which),
    // RGB is produced full range.
    int src_full = frame_is_full_range(frame);
    // RGB output is always full range; YUV output keeps the source range, so a limited-range frame
    // stays limited.
    int dst_full = pix_fmt_is_rgb(dst_format) ? 1 : src_full;
    if (!pix_fmt_is_rgb(frame->format)) {
        // The matrix from colourRule_yuvMatrix is used for both the source and destination tables.
        int cs = colourRule_yuvMatrix(frame->colorspace, frame->width, frame->height);
        const int *coefficients = sws_getCoefficients(cs);
        int *inv_table = NULL, *table = NULL;
        int src_range = 0, dst_range = 0, brightness = 0, contrast = 0, saturation = 0;
        // Brightness, contrast and saturation are read back so that only the matrix and ranges
        // change; if they cannot be read, the scaler keeps its own settings.
        if (sws_getColorspaceDetails(opaque->img_convert_ctx, &inv_table, &src_range, &table, &dst_range,
                                     &brightness, &contrast, &saturation) >= 0) {
            sws_setColorspaceDetails(opaque->img_convert_ctx, coefficients, src_full, coefficients, dst_full,
                                     brightness, contrast, saturation);
        }
    }
    overlay->full_range = dst_full;

    AVFrame *managed = opaque->managed_frame;
    uint8_t *dst_data[4] = {managed->data[0], managed->data[1], managed->data[2], managed->data[3]};
    int dst_linesize[4] = {managed->linesize[0], managed->linesize[1], managed->linesize[2], managed->linesize[3]};
    if (overlay->format == SDL_FCC_YV12) {
        // The managed planes are kept in overlay order (Y, V, U).
        uint8_t *p = dst_data[1];
        dst_data[1] = dst_data[2];
        dst_data[2] = p;
        int s = dst_linesize[1];
        dst_linesize[1] = dst_linesize[2];
        dst_linesize[2] = s;
    }
    // Converts the whole frame in one slice, rows 0 to frame->height; a result of 0 or less means
    // nothing was written.
    int rows = sws_scale(opaque->img_convert_ctx, (const uint8_t *const *)frame->data, frame->linesize, 0,
                         frame->height, dst_data, dst_linesize);
    if (rows <= 0) {
        av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_ConvertPicture: sws_scale failed (%d)\n", rows);
        return -1;
    }
    // Managed planes are already in overlay order: point at them without the YV12 swap.
    Uint32 format = overlay->format;
    // Setting I420 for the call makes overlay_point_at skip its YV12 swap; the real format is
    // restored right after, whatever the result.
    overlay->format = SDL_FCC_I420;
    int rc = overlay_point_at(overlay, managed->data, managed->linesize);
    overlay->format = format;
    return rc;
}

// Any earlier linked reference is dropped first, so after a failed fill the overlay holds no
// decoder frame.
static int sw_overlay_fill_frame(SDL_VoutOverlay *overlay, const AVFrame *frame)
{
    if (!is_software_overlay(overlay))
        return -1;
    SDL_VoutOverlay_Opaque *opaque = overlay->opaque;
    if (opaque->linked_frame)
        av_frame_unref(opaque->linked_frame);

    // A frame with no size, no format or no first plane is refused before any work.
    if (!frame || frame->width <= 0 || frame->height <= 0 || frame->format < 0 || !frame->data[0]) {
        av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_FillFrame: invalid frame\n");
        return -1;
    }

    AVFrame *sw_frame = NULL;
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get((AVPixelFormat)frame->format);
    if (!desc) {
        av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_FillFrame: unknown pixel format %d\n", frame->format);
        return -1;
    }
    if (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) {
        // Hardware surfaces are downloaded once here so that every overlay is plain memory.
        if (!frame->hw_frames_ctx) {
            av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_FillFrame: hardware frame without a device\n");
            return -1;
        }
        // The downloaded copy is freed at the end; a linked overlay keeps its own reference to the
        // downloaded data.
        sw_frame = av_frame_alloc();
        if (!sw_frame || av_hwframe_transfer_data(sw_frame, frame, 0) < 0) {
            av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_FillFrame: hardware frame transfer failed\n");
            av_frame_free(&sw_frame);
            return -1;
        }
        frame = sw_frame;
    }

    // Set before the path is chosen, so both paths report the same matrix flag.
    overlay->color_space = colourRule_yuvMatrix(frame->colorspace, frame->width, frame->height) == AVCOL_SPC_BT709;

    int rc;
    if (frame_linkable(overlay, frame)) {
        rc = av_frame_ref(opaque->linked_frame, frame);
        // On the linked path full_range comes straight from the frame, since no conversion changes
        // it.
        overlay->full_range = frame_is_full_range(frame);
        if (rc >= 0)
            rc = overlay_point_at(overlay, opaque->linked_frame->data, opaque->linked_frame->linesize);
        // A failed repoint releases the reference so the overlay does not hold a frame it does not
        // show.
        if (rc < 0)
            av_frame_unref(opaque->linked_frame);
    } else {
        rc = convert_into_managed(overlay, frame);
    }
    av_frame_free(&sw_frame);
    // Every error, whatever its code, becomes -1.
    return rc < 0 ? -1 : 0;
}

// Example: a request for RV32 at 1918x1080 gives a managed RGB0 frame 1920 pixels wide with a
// pitch of 7680 bytes, and pixels stay NULL until the first conversion.
SDL_VoutOverlay *SDL_VoutFFmpeg_CreateOverlayFormat(int width, int height, int frame_format, Uint32 overlay_format)
{
    Uint32 format = SDL_VoutFFmpeg_ResolveFormat(overlay_format, frame_format);
    av_log(NULL, AV_LOG_DEBUG, "SDL_VoutFFmpeg_CreateOverlay(w=%d, h=%d, fmt=%.4s(0x%x, dp=%p)\n", width, height,
           (const char *)&format, format, (void *)NULL);

    int pix_fmt = SDL_VoutFFmpeg_PixelFormat(format);
    int buffer_width = SDL_VoutFFmpeg_BufferWidth(format, width);
    if (pix_fmt == AV_PIX_FMT_NONE) {
        av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_CreateOverlay(...): unknown format %.4s(0x%x)\n",
               (const char *)&format, format);
        return NULL;
    }
    // buffer_width is 0 only for a non-positive width or an unknown format, so this check also
    // covers it.
    if (width <= 0 || height <= 0 || buffer_width <= 0) {
        av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_CreateOverlay: invalid size %dx%d\n", width, height);
        return NULL;
    }

    SDL_VoutOverlay *overlay = SDL_VoutOverlay_CreateInternal(sizeof(SDL_VoutOverlay_Opaque));
    if (!overlay) {
        av_log(NULL, AV_LOG_ERROR, "overlay allocation failed\n");
        return NULL;
    }
    SDL_VoutOverlay_Opaque *opaque = overlay->opaque;
    overlay->opaque_class = &g_vout_overlay_ffmpeg_class;
    overlay->w = width;
    overlay->h = height;
    overlay->format = format;
    overlay->planes = overlay_planes_for(format);
    // The public arrays alias the opaque ones, so each repoint needs no copying.
    overlay->pitches = opaque->pitches;
    overlay->pixels = opaque->pixels;
    overlay->is_private = 0;
    overlay->sar_num = 0;
    overlay->sar_den = 1;
    overlay->free_l = sw_overlay_free_l;
    overlay->lock = sw_overlay_lock;
    overlay->unlock = sw_overlay_unlock;
    overlay->unref = sw_overlay_unref;
    overlay->func_fill_frame = sw_overlay_fill_frame;
    opaque->planes = overlay->planes;

    opaque->mutex = SDL_CreateMutex();
    opaque->linked_frame = av_frame_alloc();
    opaque->managed_frame = av_frame_alloc();
    if (!opaque->mutex || !opaque->linked_frame || !opaque->managed_frame) {
        av_log(NULL, AV_LOG_ERROR, "overlay->opaque->frame allocation failed\n");
        // sw_overlay_free_l copes with whichever members were created.
        sw_overlay_free_l(overlay);
        return NULL;
    }
    AVFrame *managed = opaque->managed_frame;
    managed->format = pix_fmt;
    managed->width = buffer_width;
    managed->height = height;
    // Pitches are known before the buffer exists; pixels stay NULL until the first conversion.
    if (av_image_fill_linesizes(managed->linesize, (AVPixelFormat)pix_fmt, buffer_width) < 0) {
        av_log(NULL, AV_LOG_ERROR, "overlay->opaque->frame allocation failed\n");
        sw_overlay_free_l(overlay);
        return NULL;
    }
    Uint32 saved = overlay->format;
    overlay->format = SDL_FCC_I420;  // managed planes are in overlay order already
    int rc = overlay_point_at(overlay, managed->data, managed->linesize);
    overlay->format = saved;
    // Fails when a row pitch exceeds 0xFFFF bytes, e.g. RV32 at 16384 pixels needs 65536.
    if (rc < 0) {
        av_log(NULL, AV_LOG_ERROR, "SDL_VoutFFmpeg_CreateOverlay: row pitch too large for %dx%d\n", width, height);
        sw_overlay_free_l(overlay);
        return NULL;
    }
    return overlay;
}

SDL_VoutOverlay *SDL_VoutFFmpeg_CreateOverlay(int width, int height, int frame_format, SDL_Vout *vout)
{
    if (!vout)
        return NULL;
    // Reads vout->overlay_format directly; a NULL output gives NULL.
    return SDL_VoutFFmpeg_CreateOverlayFormat(width, height, frame_format, vout->overlay_format);
}

// NULL when the last fill converted instead of linking, or after an unref.
const AVFrame *SDL_VoutFFmpeg_GetLinkedFrame(SDL_VoutOverlay *overlay)
{
    if (!is_software_overlay(overlay) || !overlay->opaque->linked_frame || !overlay->opaque->linked_frame->buf[0])
        return NULL;
    return overlay->opaque->linked_frame;
}

// The managed frame exists from creation on, but its planes stay NULL until the first conversion.
const AVFrame *SDL_VoutFFmpeg_GetManagedFrame(SDL_VoutOverlay *overlay)
{
    if (!is_software_overlay(overlay))
        return NULL;
    return overlay->opaque->managed_frame;
}

// Returns a new frame the caller owns, holding a reference to the current picture, or NULL when
// there is none.
AVFrame *SDL_VoutFFmpeg_RefPicture(SDL_VoutOverlay *overlay)
{
    if (!is_software_overlay(overlay))
        return NULL;
    SDL_VoutOverlay_Opaque *opaque = overlay->opaque;
    AVFrame *ref = av_frame_alloc();
    if (!ref)
        return NULL;
    // A linked picture is shared by referencing the decoder's frame; a failed reference returns
    // NULL.
    if (opaque->linked_frame && opaque->linked_frame->buf[0]) {
        if (av_frame_ref(ref, opaque->linked_frame) < 0)
            av_frame_free(&ref);
        return ref;
    }
    // With neither a linked frame nor a managed buffer, nothing has been converted yet.
    if (!opaque->frame_buffer) {
        av_frame_free(&ref);
        return NULL;
    }
    // Referencing the managed buffer makes it non-writable, so the next conversion allocates a
    // fresh one instead of overwriting this picture.
    ref->buf[0] = av_buffer_ref(opaque->frame_buffer);
    if (!ref->buf[0]) {
        av_frame_free(&ref);
        return NULL;
    }
    ref->format = opaque->managed_frame->format;
    // The picture carries the overlay size, not the widened buffer width; planes and pitches are
    // copied from the overlay in overlay order.
    ref->width = overlay->w;
    ref->height = overlay->h;
    for (int i = 0; i < 4 && i < SW_OVERLAY_MAX_PLANES; i++) {
        ref->data[i] = opaque->pixels[i];
        ref->linesize[i] = opaque->pitches[i];
    }
    return ref;
}

// ---- the video output of this system ----

static SDL_Class g_vout_linux_class = {"LinuxVout"};

// Only validates the overlay; nothing is drawn here, and 0 means the picture was accepted.
static int vout_display_overlay(SDL_Vout *vout, SDL_VoutOverlay *overlay)
{
    (void)vout;
    if (!overlay) {
        av_log(NULL, AV_LOG_ERROR, "vout_display_overlay_l: NULL overlay\n");
        return -1;
    }
    if (overlay->w <= 0 || overlay->h <= 0) {
        av_log(NULL, AV_LOG_ERROR, "vout_display_overlay_l: invalid overlay dimensions(%d, %d)\n", overlay->w,
               overlay->h);
        return -1;
    }
    return 0;
}

// SDL_VoutFree calls this instead of its own release; it frees the mutex and the object.
static void vout_free_l(SDL_Vout *vout)
{
    if (!vout)
        return;
    SDL_DestroyMutexP(&vout->mutex);
    free(vout);
}

// Reads the format under the output's mutex and builds the overlay outside it.
static SDL_VoutOverlay *vout_create_overlay(int width, int height, int frame_format, SDL_Vout *vout)
{
    // Hardware-marked frames get a software overlay too: filling downloads the surface.
    SDL_LockMutex(vout->mutex);
    Uint32 format = vout->overlay_format;
    SDL_UnlockMutex(vout->mutex);
    return SDL_VoutFFmpeg_CreateOverlayFormat(width, height, frame_format, format);
}

// Defaults to RV32 overlays; with no on_abort or ready set, SDL_VoutReady always answers 1 for
// this output.
SDL_Vout *SDL_VoutLinux_CreateForSoftware(void)
{
    SDL_Vout *vout = SDL_Vout_Alloc();
    if (!vout)
        return NULL;
    vout->opaque_class = &g_vout_linux_class;
    vout->create_overlay = vout_create_overlay;
    vout->display_overlay = vout_display_overlay;
    vout->free_l = vout_free_l;
    vout->overlay_format = SDL_FCC_RV32;
    return vout;
}

// Writes the MD5 of the visible pixels as 32 hex digits plus NUL and returns 0; any failure
// returns -1 and leaves "-" when hex was given.
int SDL_VoutOverlay_Md5(const SDL_VoutOverlay* o, char hex[33])
{
    if (!hex) return -1;
    strcpy(hex, "-");
    if (!o || !o->pixels || !o->pitches) return -1;
    AVPixelFormat fmt = (AVPixelFormat)SDL_VoutFFmpeg_PixelFormat(o->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(fmt);
    int linesizes[4] = {0};
    // Row lengths come from the overlay width, not the pitch, so padding from the widened buffer
    // stays out of the hash.
    if (!desc || av_image_fill_linesizes(linesizes, fmt, o->w) < 0) return -1;
    AVMD5* md5 = av_md5_alloc();
    if (!md5) return -1;
    av_md5_init(md5);
    const int nplanes = av_pix_fmt_count_planes(fmt);
    // Stops at the fewer of the format's real planes and the reported ones: UYVY reports 3 but
    // hashes one.
    for (int p = 0; p < nplanes && p < o->planes; p++) {
        // Chroma planes have fewer rows: for 4:2:0 with h = 1081, AV_CEIL_RSHIFT gives 541.
        const int h = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(o->h, desc->log2_chroma_h) : o->h;
        const uint8_t* row = o->pixels[p];
        // A missing plane ends the hash early rather than failing it.
        if (!row) break;
        for (int y = 0; y < h; y++) av_md5_update(md5, row + (size_t)y * o->pitches[p], linesizes[p]);
    }
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    // Each byte becomes two lowercase digits; the size of 3 leaves room for the terminator, which
    // the next pair overwrites.
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return 0;
}
