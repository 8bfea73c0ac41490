// Audio output object and audio format record. The output pulls fixed-size buffers from the
// engine through its audio callback on its own thread.
#pragma once

#include "media/sdl/sdl_mutex.h"
#include "media/sdl/sdl_stdinc.h"

#define AUDIO_U8 0x0008
#define AUDIO_S8 0x8008
#define AUDIO_S16LSB 0x8010
#define AUDIO_S16SYS AUDIO_S16LSB
#define AUDIO_S16 AUDIO_S16LSB
#define SDL_AUDIO_BITSIZE(x) ((x) & 0xFF)

#define SDL_MIX_MAXVOLUME 128

typedef void (*SDL_AudioCallback)(void *userdata, Uint8 *stream, int len);

typedef struct SDL_AudioSpec {
    int freq;          // Hz
    Uint16 format;     // AUDIO_S16SYS is the only one used
    Uint8 channels;
    Uint8 silence;     // filler byte value
    Uint16 samples;    // frames per buffer
    Uint16 padding;
    Uint32 size;       // bytes per buffer
    SDL_AudioCallback callback;
    void *userdata;
} SDL_AudioSpec;

typedef struct SDL_Aout_Opaque SDL_Aout_Opaque;
typedef struct SDL_Aout SDL_Aout;
struct SDL_Aout {
    SDL_mutex *mutex;
    double default_latency_seconds;
    SDL_Class *opaque_class;
    SDL_Aout_Opaque *opaque;

    void (*free_l)(SDL_Aout *aout);
    int (*open_audio)(SDL_Aout *aout, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained);
    void (*pause_audio)(SDL_Aout *aout, int pause_on);
    void (*flush_audio)(SDL_Aout *aout);
    void (*set_volume)(SDL_Aout *aout, float left, float right);
    void (*close_audio)(SDL_Aout *aout);
    double (*func_get_latency_seconds)(SDL_Aout *aout);
    void (*func_set_default_latency_seconds)(SDL_Aout *aout, double latency);
    void (*func_set_playback_rate)(SDL_Aout *aout, float playback_rate);
    void (*func_set_playback_volume)(SDL_Aout *aout, float playback_volume);
    int (*func_get_audio_persecond_callbacks)(SDL_Aout *aout);
    int (*func_get_audio_session_id)(SDL_Aout *aout);
};

// Zero-filled object with its mutex; NULL on failure.
SDL_Aout *SDL_Aout_CreateInternal(size_t opaque_size);
void SDL_Aout_FreeInternal(SDL_Aout *aout);

// -1 when the object or operation is missing.
int SDL_AoutOpenAudio(SDL_Aout *aout, const SDL_AudioSpec *desired, SDL_AudioSpec *obtained);
void SDL_AoutPauseAudio(SDL_Aout *aout, int pause_on);
void SDL_AoutFlushAudio(SDL_Aout *aout);
void SDL_AoutSetStereoVolume(SDL_Aout *aout, float left_volume, float right_volume);
void SDL_AoutCloseAudio(SDL_Aout *aout);
// Without an operation: the stored default latency.
double SDL_AoutGetLatencySeconds(SDL_Aout *aout);
void SDL_AoutSetDefaultLatencySeconds(SDL_Aout *aout, double latency);
void SDL_AoutSetPlaybackRate(SDL_Aout *aout, float playback_rate);
// 1.0 is full level; any value in (0, 1) is a real gain on the samples.
void SDL_AoutSetPlaybackVolume(SDL_Aout *aout, float playback_volume);
// Without an operation: 30.
int SDL_AoutGetAudioPerSecondCallBacks(SDL_Aout *aout);
int SDL_AoutGetAudioSessionId(SDL_Aout *aout);
void SDL_AoutFree(SDL_Aout *aout);
void SDL_AoutFreeP(SDL_Aout **aout);

// silence = 0x80 for unsigned 8-bit, else 0; size = bytes per sample * channels * samples.
void SDL_CalculateAudioSpec(SDL_AudioSpec *spec);
// Adds src scaled by volume (0..SDL_MIX_MAXVOLUME) to dst, signed 16-bit samples with
// saturation; a volume below the maximum is audible at that level.
void SDL_MixAudio(Uint8 *dst, const Uint8 *src, Uint32 len, int volume);
