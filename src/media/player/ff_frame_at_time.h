#pragma once
// Frame-at-time capture: PNG pictures of the video at chosen times ("get-frame-mode").

#include "media/player/ff_engine_def.h"

// Offers one decoded picture to a pending capture request (video decoder thread).
void ffp_frame_at_time_feed(FFEngine* ffp, FFStreamState* is, const AVFrame* frame);
void ffp_frame_at_time_reset(FFEngine* ffp);
