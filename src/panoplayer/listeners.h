#pragma once
// Listener interfaces between the player, its plug-ins, the surface widget and the window.
#include <cstdint>
#include <string>

#include "panoplayer/entity/plugin_types.h"

namespace VexaPanoPlayer {

// Same layout as the render core's camera state; the gestures fill it once per frame.
struct GestureData {
    float pitch;  // radians
    float yaw;    // radians
    float roll;   // radians
    float fov;    // degrees
    float scale;
    float offsetX;
    float offsetY;
    int32_t interacting;
};

class IGestureListener {
public:
    virtual ~IGestureListener() = default;
    // flat: the view is the flat plane, so gestures drive scale and offsets instead of angles.
    virtual void onGestureRequestData(GestureData* data, bool flat) = 0;
};

class PluginListener {
public:
    virtual ~PluginListener() = default;
    virtual void onPluginStateChanged(PluginState state, std::string message) = 0;
    virtual void onPluginGetFrames(PluginFrame* frame, int count) = 0;
    virtual void onPluginProgressChanged(long position, long buffered, long duration) = 0;
    // Whether a picture handed over now would be drawn: false while the last one still waits
    // for its draw. A producer with pictures to spare holds the next one back meanwhile.
    virtual bool onPluginReadyForFrame() { return true; }
};

class IPanoPlayerListener {
public:
    virtual ~IPanoPlayerListener() = default;
    virtual void onPanoPlayerLoading() = 0;
    virtual void onPanoPlayerLoaded() = 0;
    virtual void onPanoPlayerError(PanoPlayerErrorCode code) = 0;
};

class IPanoPlayerPluginListener {
public:
    virtual ~IPanoPlayerPluginListener() = default;
    virtual void onPanoPlayerPluginStatusChanged(PanoPluginStatus status, std::string message) = 0;
    virtual void onPanoPlayerPluginProgressChanged(long position, long buffered, long duration) = 0;
};

class ScreenShotListener {
public:
    virtual ~ScreenShotListener() = default;
    virtual void onScreenShotFinished(ScreenShot* shot) = 0;
};

class IPanoPlayerRenderEventListener {
public:
    virtual ~IPanoPlayerRenderEventListener() = default;
    virtual void onPanoPlayerRenderBefore() = 0;
    virtual void onPanoPlayerRenderAfter() = 0;
};

}  // namespace VexaPanoPlayer
