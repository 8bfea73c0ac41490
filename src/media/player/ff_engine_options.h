#pragma once
// Player option table (category 4).

#include "media/player/ff_engine_def.h"

// Defaults of every player option and of the demux cache control.
void ffp_options_reset(FFEngine* ffp);
// Defaults, then the values of the player dictionary (clamped to their ranges).
int ffp_options_apply(FFEngine* ffp, AVDictionary* opts);
uint32_t ffp_options_parse_fourcc(const char* value);
