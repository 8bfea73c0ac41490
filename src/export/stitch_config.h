#pragma once
// The description of one export job and the callbacks through which the job reports.
#include <cstdint>
#include <functional>
#include <string>

#include "base/media_layout.h"

// Source kinds (`deivceid`).
enum {
    STITCH_SOURCE_TWIN = 0,    // two fisheye circles side by side
    STITCH_SOURCE_SINGLE = 1,  // one fisheye circle looking up
    STITCH_SOURCE_FLAT = 2,    // already equirectangular: scaled only
};

// Largest output side, pixels: the limit `halvion export -s` enforces, and the default output
// size's too.
constexpr int kStitchMaxOutputSide = 16384;

// Error codes handed to `videoStitchError`.
enum {
    STITCH_ERROR_OPEN = -1,      // the source cannot be opened or has no picture
    STITCH_ERROR_ARGUMENT = -2,  // sizes, kind or calibration unusable
    STITCH_ERROR_DECODE = -3,    // the source is corrupt
    STITCH_ERROR_WRITE = -4,     // the output cannot be created or written
    STITCH_ERROR_STOPPED = -5,   // Stop() ended the job before it was complete
    STITCH_ERROR_BUSY = -6,      // a job is already running on this interface
};

struct Re_VideoStitchInterface_Config {
    std::string path;      // source movie or picture
    std::string savepath;  // output file
    int32_t panoSize_w = 0, panoSize_h = 0;  // equirectangular output, pixels
    int32_t viewSize_w = 0, viewSize_h = 0;  // render target; 0 means the panorama size
    int32_t deivceid = STITCH_SOURCE_TWIN;
    std::string offset;    // calibration string; "flat" or empty for flat sources
    // How a flat source lays the sphere out (its file's description, plain when it says
    // nothing); fisheye kinds ignore it. Two eyes come out top-bottom, a tile keeps its bounds,
    // and the initial view is written into the output's metadata.
    MediaLayout layout{};
    int32_t fps = 0;       // used only when the source names no frame rate
    int32_t bitrate = 0;   // kbit/s; 0 picks 20000
    // False: the output name is claimed only if it is still free when the output is complete;
    // a file that took it meanwhile is kept and the job fails.
    bool replaceOutput = true;
    // Progress: pictures written so far and the expected total (0 when unknown).
    std::function<void(int64_t frame, int32_t total)> videoStitchState;
    // Exactly one of these two ends every job that was started.
    std::function<void()> videoStitchEnd;
    std::function<void(int32_t code, const std::string& message)> videoStitchError;
    // Optional: asked for a single-lens calibration string when the one given has no usable
    // circle; writes it into `answer` (at most 1000 bytes with the terminating zero).
    std::function<void(const uint8_t* bgr, int32_t width, int32_t height, int32_t channels, char* answer)>
        videoStitch_FindCircle;
};
