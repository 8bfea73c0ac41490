#pragma once
// What to show and how the camera starts; built by the main window, copied by value.
#include <cstdint>
#include <string>
#include <vector>

namespace VexaPanoPlayer {

// Camera start values in degrees. Note the little-planet and fisheye groups store
// start, upper limit, lower limit (the perspective and curve groups start, min, max).
struct PanoNodeView {
    float hlookat = 90;
    float hlookatMin = -180;
    float hlookatMax = 180;
    float vlookat = 0;
    float vlookatMin = -90;
    float vlookatMax = 90;
    float fov = 0;  // filled in by the render set-up from the view mode's group
    float perspectiveFov = 60;
    float perspectiveFovMin = 40;
    float perspectiveFovMax = 110;
    float curvedFov = 45;
    float curvedFovMin = 20;
    float curvedFovMax = 120;
    float planetFov = 140;
    float planetFovMax = 160;
    float planetFovMin = 45;
    float fisheyeFov = 120;
    float fisheyeFovMax = 130;
    float fisheyeFovMin = 45;
    float vrEyeOffset = 0.2f;  // radians
    float vrFovMax = 90;
    int32_t viewMode = 1;  // PanoViewMode
};

enum PanoImageType : int32_t {
    PanoImageType_CUBE = 0,
    PanoImageType_SPHERE = 1,
    PanoImageType_VIDEO = 2,
};

struct PanoNodeImage {
    int32_t type = PanoImageType_SPHERE;
    std::vector<std::string> urls;  // plug-ins use the first entry
    int32_t modelCode = 0;          // render device id: 0, 11 or 2002 from the main window
    std::string calibration;
};

struct PanoramaData {
    PanoNodeView view;
    PanoNodeImage image;
};

// Option categories as the video plug-in hands them to the engine.
enum PlayerOptionType : int32_t {
    PlayerOptionType_CODEC = 0,
    PlayerOptionType_SCALER = 1,
    PlayerOptionType_PLAYER = 2,
    PlayerOptionType_FORMAT = 3,
};

struct PlayerOption {
    std::string key;
    std::string value;
    int32_t type = PlayerOptionType_CODEC;
    PlayerOption() = default;
    PlayerOption(std::string k, std::string v, int32_t t) : key(std::move(k)), value(std::move(v)), type(t) {}
};

using PlayerOptions = std::vector<PlayerOption>;

// Option keys with a meaning above the engine.
constexpr const char* kOptionBlockFrame = "vexa_block_frame";
constexpr const char* kOptionHwDecoder = "vexa_hw_decoder";

}  // namespace VexaPanoPlayer
