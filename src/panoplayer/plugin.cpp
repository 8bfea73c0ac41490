/*
 * Plugin's shared state (data, options, listener) sits behind one mutex that every accessor here
 * locks; setters move their argument in.
 */
#include "panoplayer/plugin.h"

namespace VexaPanoPlayer {

void Plugin::setPanoData(PanoramaData data) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = std::move(data);
}

void Plugin::setOptions(std::vector<PlayerOption> options) {
    std::lock_guard<std::mutex> lock(mutex_);
    options_ = std::move(options);
}

std::vector<PlayerOption> Plugin::getOptions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller holds nothing that a later setOptions
    // could replace.
    return options_;
}

void Plugin::setPluginListener(PluginListener* listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listener_ = listener;
}

PluginListener* Plugin::getPluginListener() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return listener_;
}

PanoramaData Plugin::getPanoData() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
}

}  // namespace VexaPanoPlayer
