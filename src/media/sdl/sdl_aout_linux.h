// The sound output of this system: a pull thread that calls the engine's audio callback for
// fixed-size buffers and writes them to a sink (PulseAudio, a clocked null sink, or a WAV
// capture). The sink is chosen when audio is opened: an explicit choice at creation, else the
// environment variable HALVION_AUDIO_SINK ("pulse", "null" or "wav"; HALVION_AUDIO_WAV names
// the capture file), else the process-wide setting below, else "pulse". A sound server that
// does not answer falls back to the null sink with a log line.
#pragma once

#include "media/sdl/sdl_aout.h"

SDL_Aout *SDL_AoutLinux_Create(void);
// Same with an explicit sink ("pulse", "null", "wav") and capture path; NULL name = default rule.
SDL_Aout *SDL_AoutLinux_CreateWithSink(const char *sink_name, const char *wav_path);
// Process-wide preferred sink (a user setting); NULL restores "pulse".
void SDL_AoutLinux_SetPreferredSink(const char *sink_name, const char *wav_path);
// Name of the sink actually opened ("pulse", "null", "wav"), "" while closed.
const char *SDL_AoutLinux_GetSinkName(SDL_Aout *aout);
