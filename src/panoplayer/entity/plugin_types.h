#pragma once
// The contract between the player, its plug-ins and the window.
#include <cstdint>
#include <memory>
#include <string>

#include "base/media_layout.h"

namespace VexaPanoPlayer {

// One entry per picture stream, produced by a plug-in once prepared.
struct PluginMetaData {
    int32_t kind = 0;  // 0 video, 1 image
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelFormat = 0;  // texture format code of the render layer
    int32_t linesize[3] = {0, 0, 0};
    int32_t videoBitrate = 0;
    float fps = 0;
    int64_t duration = 0;  // milliseconds
    int32_t audioBitrate = 0;
    int32_t audioSampleRate = 0;
    std::string name;
    // Camera information the medium itself carries (for movies and streams read from the
    // player's opened input): calibration, serial, camera id and the render layer's device
    // model code (0 none, 11 single lens, 2002 twin lens).
    std::string calibration;
    std::string serialNumber;
    int32_t cameraId = 0;
    int32_t modelCode = 0;
    // Degrees clockwise that turn the picture upright (its display matrix).
    int32_t rotation = 0;
    // Not 360-degree media (no camera, no spherical metadata, not 2:1): shown flat, as recorded.
    bool flat = false;
    // What the medium says of its layout: projection, stereo packing, covered part, initial view.
    MediaLayout layout{};
};

// Texture format codes the player hands to the render layer.
enum PluginPixelFormat : int32_t {
    PluginPixelFormat_RGBA = 0,
    PluginPixelFormat_RGB = 4,
    PluginPixelFormat_YUV420P = 6,
    PluginPixelFormat_NV12 = 8,
    PluginPixelFormat_YUV422_PACKED = 10,
};

// One decoded picture. The planes stay valid while `owner` (or, without one, the plug-in)
// keeps them: a consumer that keeps drawing from a picture keeps a copy of `owner`.
struct PluginFrame {
    uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int32_t linesize[4] = {0, 0, 0, 0};
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    int32_t fullRange = 0;   // 1: JPEG (full) range YUV, 0: limited range
    int32_t colorSpace = 0;  // 0: BT.601, 1: BT.709
    std::shared_ptr<const void> owner;
};

// RGBA, top row first; owned by the player and valid until the next screenshot.
struct ScreenShot {
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* data = nullptr;
};

enum PanoPluginStatus : int32_t {
    PanoPluginStatus_PREPARED = 0,
    PanoPluginStatus_PLAYING = 1,
    PanoPluginStatus_PAUSE = 2,
    PanoPluginStatus_STOP = 3,
    PanoPluginStatus_FINISH = 4,
    PanoPluginStatus_HW_TO_AVCODEC = 5,
    PanoPluginStatus_ERROR = 6,
};

enum PluginState : int32_t {
    PluginState_PREPARED = 0,
    PluginState_PLAYING = 1,
    PluginState_PAUSED = 2,
    PluginState_STOPPED = 3,
    PluginState_SEEK_COMPLETE = 4,
    PluginState_FINISHED = 5,
    PluginState_ERROR = 6,
    PluginState_CODEC_CHANGED = 7,
};

enum PanoPlayerErrorCode : int32_t {
    PanoPlayerErrorCode_NONE = 0,
    PanoPlayerErrorCode_UNKNOWN = -1,
};

enum PanoPlayerPlatform : int32_t {
    PanoPlayerPlatform_DEFAULT = 3,
};

// Plug-in names, also the keys of the player's plug-in cache.
constexpr const char* kCubePluginName = "cube_plugin";
constexpr const char* kSpherePluginName = "sphere_plugin";
constexpr const char* kVideoPluginName = "video_plugin";

}  // namespace VexaPanoPlayer
