#pragma once
// The platform layer the engine core is written against: threads, locks, time,
// video and audio output, and the message queue.

#include "media/msg/ff_ffmsg.h"
#include "media/msg/ff_ffmsg_queue.h"
#include "media/sdl/sdl.h"

inline void ffp_vout_free_overlay(SDL_VoutOverlay** overlay) {
    if (overlay && *overlay) {
        SDL_VoutFreeYUVOverlay(*overlay);
        *overlay = nullptr;
    }
}

#include <string>
extern "C" {
#include <libavutil/error.h>
}

// av_err2str without the C compound literal.
inline std::string ffp_err2str(int err) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(err, buf, sizeof(buf));
    return std::string(buf);
}
