/*
 * Dispatches the generic output and overlay calls to the function pointers each implementation
 * installs, returning -1, NULL or a neutral answer when a pointer is missing. SDL_Vout_Alloc gives
 * a zeroed output with its mutex; an implementation then sets its callbacks, and SDL_VoutFree
 * hands destruction to free_l when one is set. SDL_VoutOverlay_CreateInternal and its matching
 * free provide the plain allocation that overlay implementations build on.
 */
#include "media/sdl/sdl_vout.h"

extern "C" {
#include <libavutil/log.h>
}

#include <stdlib.h>

SDL_Vout *SDL_Vout_Alloc(void)
{
    SDL_Vout *vout = (SDL_Vout *)calloc(1, sizeof(SDL_Vout));
    if (!vout)
        return NULL;
    vout->mutex = SDL_CreateMutex();
    if (!vout->mutex) {
        free(vout);
        return NULL;
    }
    return vout;
}

void SDL_VoutFree(SDL_Vout *vout)
{
    if (!vout)
        return;
    // free_l owns the whole release, mutex included, so nothing is touched here after it returns.
    if (vout->free_l) {
        vout->free_l(vout);
        return;
    }
    SDL_DestroyMutexP(&vout->mutex);
    free(vout);
}

void SDL_VoutFreeP(SDL_Vout **vout)
{
    if (!vout)
        return;
    SDL_VoutFree(*vout);
    *vout = NULL;
}

int SDL_VoutDisplayYUVOverlay(SDL_Vout *vout, SDL_VoutOverlay *overlay)
{
    if (vout && overlay && vout->display_overlay)
        return vout->display_overlay(vout, overlay);
    return -1;
}

void SDL_VoutAbort(SDL_Vout *vout)
{
    if (vout && vout->on_abort)
        vout->on_abort(vout);
}

int SDL_VoutReady(SDL_Vout *vout)
{
    if (vout && vout->ready)
        return vout->ready(vout);
    // Without a ready callback the consumer counts as ready, so no picture is ever held back.
    return 1;
}

int SDL_VoutSetOverlayFormat(SDL_Vout *vout, Uint32 overlay_format)
{
    if (!vout)
        return -1;
    // Only overlays created after this call use the new format; existing overlays keep the one
    // they were built with.
    vout->overlay_format = overlay_format;
    return 0;
}

SDL_VoutOverlay *SDL_Vout_CreateOverlay(int width, int height, int frame_format, SDL_Vout *vout)
{
    if (vout && vout->create_overlay)
        return vout->create_overlay(width, height, frame_format, vout);
    return NULL;
}

int SDL_VoutLockYUVOverlay(SDL_VoutOverlay *overlay)
{
    if (overlay && overlay->lock)
        return overlay->lock(overlay);
    return -1;
}

int SDL_VoutUnlockYUVOverlay(SDL_VoutOverlay *overlay)
{
    if (overlay && overlay->unlock)
        return overlay->unlock(overlay);
    return -1;
}

void SDL_VoutFreeYUVOverlay(SDL_VoutOverlay *overlay)
{
    if (!overlay)
        return;
    // Overlays without their own free_l release only the opaque block and the record itself.
    if (overlay->free_l)
        overlay->free_l(overlay);
    else
        SDL_VoutOverlay_FreeInternal(overlay);
}

void SDL_VoutUnrefYUVOverlay(SDL_VoutOverlay *overlay)
{
    if (overlay && overlay->unref)
        overlay->unref(overlay);
}

int SDL_VoutFillFrameYUVOverlay(SDL_VoutOverlay *overlay, const struct AVFrame *frame)
{
    if (!overlay || !overlay->func_fill_frame)
        return -1;
    return overlay->func_fill_frame(overlay, frame);
}

void *SDL_VoutOverlayVideoToolBox_GetCVPixelBufferRef(SDL_VoutOverlay *overlay)
{
    // NULL overlays and overlays without a class get only the invalid-pipeline line.
    if (!overlay || !overlay->opaque_class) {
        av_log(NULL, AV_LOG_ERROR, "%s: invalid pipeline\n", __func__);
        return NULL;
    }
    // No platform pixel buffers exist here; every overlay is addressable memory.
    av_log(NULL, AV_LOG_ERROR, "%s.%s: unsupported method\n", overlay->opaque_class->name, __func__);
    return NULL;
}

SDL_VoutOverlay *SDL_VoutOverlay_CreateInternal(size_t opaque_size)
{
    SDL_VoutOverlay *overlay = (SDL_VoutOverlay *)calloc(1, sizeof(SDL_VoutOverlay));
    if (!overlay)
        return NULL;
    // A size of 0 leaves opaque NULL; both blocks are zero-filled, so every callback and pointer
    // starts NULL.
    if (opaque_size > 0) {
        overlay->opaque = (SDL_VoutOverlay_Opaque *)calloc(1, opaque_size);
        if (!overlay->opaque) {
            free(overlay);
            return NULL;
        }
    }
    return overlay;
}

void SDL_VoutOverlay_FreeInternal(SDL_VoutOverlay *overlay)
{
    if (!overlay)
        return;
    free(overlay->opaque);
    free(overlay);
}
