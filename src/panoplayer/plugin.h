#pragma once
// Base of the plug-ins that load or decode a medium for the player.
#include <mutex>
#include <string>
#include <vector>

#include "panoplayer/entity/panorama_data.h"
#include "panoplayer/entity/plugin_types.h"
#include "panoplayer/listeners.h"

namespace VexaPanoPlayer {

// One sound track of a medium: what a menu lists and what selectSoundTrack takes.
struct SoundTrack {
    int id = -1;
    bool playing = false;
    int channels = 0;
    int sampleRate = 0;
    std::string codec;
    std::string language;
    std::string title;
};

class Plugin {
public:
    virtual ~Plugin() = default;

    // Stores a copy; subclasses call this first and then start loading.
    virtual void setPanoData(PanoramaData data);
    virtual std::vector<PluginMetaData> getPluginMetaDatas() = 0;
    virtual std::string getDescription() = 0;

    // Playback control for plug-ins that play over time (video); still pictures ignore them.
    // The player pauses, stops and closes a playing plug-in before the next medium.
    virtual void pause() {}
    virtual void stop() {}
    virtual void close() {}
    // The window reaches these through PanoPlayer::getPlugin(); a still picture has no clock.
    virtual void start() {}
    virtual void seekTo(long /*ms*/) {}
    virtual void setVolume(float /*volume*/) {}
    virtual float getVolume() { return 0.f; }
    virtual bool isPlaying() { return false; }
    // How long a handed-over picture takes to reach the screen, as the player measures it;
    // a plug-in with a clock hands pictures over that much earlier.
    virtual void setPresentationLatency(double /*seconds*/) {}
    // The medium's sound tracks once it is prepared (none for a still picture).
    virtual std::vector<SoundTrack> soundTracks() { return {}; }
    // Plays another of soundTracks() from the current position on; false for an unknown id.
    virtual bool selectSoundTrack(int /*id*/) { return false; }
    // Playback speed, 1 = normal; kept for the rest of the medium.
    virtual void setPlaybackRate(float /*rate*/) {}

    void setOptions(std::vector<PlayerOption> options);
    std::vector<PlayerOption> getOptions() const;
    void setPluginListener(PluginListener* listener);
    PluginListener* getPluginListener() const;
    PanoramaData getPanoData() const;

private:
    mutable std::mutex mutex_;  // the listener is read on producer threads
    std::vector<PlayerOption> options_;
    PluginListener* listener_ = nullptr;
    PanoramaData data_;
};

}  // namespace VexaPanoPlayer
