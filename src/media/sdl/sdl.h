// The engine's platform layer in one include.
#pragma once

#include "media/sdl/sdl_aout.h"
#include "media/sdl/sdl_aout_linux.h"
#include "media/sdl/sdl_mutex.h"
#include "media/sdl/sdl_stdinc.h"
#include "media/sdl/sdl_thread.h"
#include "media/sdl/sdl_timer.h"
#include "media/sdl/sdl_vout.h"
#include "media/sdl/sdl_vout_ffmpeg.h"
