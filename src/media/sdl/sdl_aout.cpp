/*
 * Generic audio output: a zero-filled record with a mutex, whose operations are function pointers
 * that a backend fills in. Each public wrapper checks the object and its pointer, then calls the
 * backend or falls back to a fixed result (-1, 0, 30 or the stored default latency) or does
 * nothing. Freeing goes through the backend's free_l when one is set; otherwise it releases the
 * opaque block, the mutex and the record. The file also holds the format helpers that size a
 * buffer and mix signed 16-bit samples.
 */
#include "media/sdl/sdl_aout.h"

#include <stdlib.h>
#include <string.h>

SDL_Aout *SDL_Aout_CreateInternal(size_t opaque_size)
{
    SDL_Aout *aout = (SDL_Aout *)calloc(1, sizeof(SDL_Aout));
    if (!aout)
        return NULL;
    // With an opaque_size of 0, opaque stays NULL from calloc, and the free paths' free(NULL) is
    // harmless.
    if (opaque_size > 0) {
        aout->opaque = (SDL_Aout_Opaque *)calloc(1, opaque_size);
        if (!aout->opaque) {
            free(aout);
            return NULL;
        }
    }
    aout->mutex = SDL_CreateMutex();
    if (!aout->mutex) {
        free(aout->opaque);
        free(aout);
        return NULL;
    }
    return aout;
}

void SDL_Aout_FreeInternal(SDL_Aout *aout)
{
    if (!aout)
        return;
    // The P variant takes the field's address so the mutex pointer is left cleared after
    // destruction.
    SDL_DestroyMutexP(&aout->mutex);
    free(aout->opaque);
    free(aout);
}

int SDL_AoutOpenAudio(SDL_Aout *aout, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained)
{
    if (aout && desired && aout->open_audio)
        return aout->open_audio(aout, desired, obtained);
    return -1;
}

void SDL_AoutPauseAudio(SDL_Aout *aout, int pause_on)
{
    if (aout && aout->pause_audio)
        aout->pause_audio(aout, pause_on);
}

void SDL_AoutFlushAudio(SDL_Aout *aout)
{
    if (aout && aout->flush_audio)
        aout->flush_audio(aout);
}

void SDL_AoutSetStereoVolume(SDL_Aout *aout, float left_volume, float right_volume)
{
    if (aout && aout->set_volume)
        aout->set_volume(aout, left_volume, right_volume);
}

void SDL_AoutCloseAudio(SDL_Aout *aout)
{
    if (aout && aout->close_audio)
        aout->close_audio(aout);
}

double SDL_AoutGetLatencySeconds(SDL_Aout *aout)
{
    if (!aout)
        return 0;
    if (aout->func_get_latency_seconds)
        return aout->func_get_latency_seconds(aout);
    return aout->default_latency_seconds;
}

// The backend hears the new value first, and the value is then stored, because the stored copy is
// what SDL_AoutGetLatencySeconds returns when the backend has no latency operation.
void SDL_AoutSetDefaultLatencySeconds(SDL_Aout *aout, double latency)
{
    if (!aout)
        return;
    if (aout->func_set_default_latency_seconds)
        aout->func_set_default_latency_seconds(aout, latency);
    aout->default_latency_seconds = latency;
}

void SDL_AoutSetPlaybackRate(SDL_Aout *aout, float playback_rate)
{
    if (aout && aout->func_set_playback_rate)
        aout->func_set_playback_rate(aout, playback_rate);
}

void SDL_AoutSetPlaybackVolume(SDL_Aout *aout, float playback_volume)
{
    if (aout && aout->func_set_playback_volume)
        aout->func_set_playback_volume(aout, playback_volume);
}

int SDL_AoutGetAudioPerSecondCallBacks(SDL_Aout *aout)
{
    if (aout && aout->func_get_audio_persecond_callbacks)
        return aout->func_get_audio_persecond_callbacks(aout);
    return 30;
}

int SDL_AoutGetAudioSessionId(SDL_Aout *aout)
{
    if (aout && aout->func_get_audio_session_id)
        return aout->func_get_audio_session_id(aout);
    return 0;
}

// A backend's free_l takes over the whole teardown, including the record itself, so the generic
// release is used only when none is installed.
void SDL_AoutFree(SDL_Aout *aout)
{
    if (!aout)
        return;
    if (aout->free_l)
        aout->free_l(aout);
    else
        SDL_Aout_FreeInternal(aout);
}

void SDL_AoutFreeP(SDL_Aout **aout)
{
    if (!aout)
        return;
    SDL_AoutFree(*aout);
    *aout = NULL;
}

void SDL_CalculateAudioSpec(SDL_AudioSpec *spec)
{
    if (!spec)
        return;
    spec->silence = spec->format == AUDIO_U8 ? 0x80 : 0x00;
    // For AUDIO_S16SYS the low byte is 0x10, i.e. 16 bits, so 2 bytes per sample; stereo with 1024
    // samples gives 2 * 2 * 1024 = 4096 bytes.
    spec->size = (Uint32)(SDL_AUDIO_BITSIZE(spec->format) / 8) * spec->channels * spec->samples;
}

void SDL_MixAudio(Uint8 *dst, const Uint8 *src, Uint32 len, int volume)
{
    if (!dst || !src || len == 0 || volume <= 0)
        return;
    if (volume > SDL_MIX_MAXVOLUME)
        volume = SDL_MIX_MAXVOLUME;
    Uint32 count = len / 2;
    for (Uint32 i = 0; i < count; i++) {
        Sint16 a, b;
        memcpy(&a, dst + 2 * i, 2);
        memcpy(&b, src + 2 * i, 2);
        // Integer scaling: with a = 1000, b = 2000 and volume 64, mixed = 1000 + 2000 * 64 / 128 =
        // 2000; a and b of 30000 at full volume give 60000, which is clamped to 32767.
        int mixed = (int)a + (int)b * volume / SDL_MIX_MAXVOLUME;
        if (mixed > 32767)
            mixed = 32767;
        else if (mixed < -32768)
            mixed = -32768;
        Sint16 out = (Sint16)mixed;
        memcpy(dst + 2 * i, &out, 2);
    }
}
