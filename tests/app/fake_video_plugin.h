/*
 * Stands in for the player's video plug-in so tests can drive the window without decoding
 * anything. Each control call appends a short tag such as "start" or "seek:1500" to calls_, and
 * tests read or reset that list through calls() and clearCalls(). One mutex guards calls_ and
 * layout_, so the window's threads and the test thread can call in at once. playing_ is atomic
 * because start, pause and stop set it, report changes it, and the window reads it back through
 * isPlaying. A test calls setLayout before the window asks for metadata so the layout is seen.
 */
#pragma once
// A video plug-in that plays nothing: it records what the window asks of it and reports
// states and progress from a thread of its own, as a decoder would.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panoplayer/plugin.h"

class FakeVideoPlugin : public VexaPanoPlayer::Plugin {
public:
    void setPanoData(VexaPanoPlayer::PanoramaData data) override {
        Plugin::setPanoData(data);
        record("open");
    }
    std::vector<VexaPanoPlayer::PluginMetaData> getPluginMetaDatas() override {
        // Always a single 64 by 32 YUV420P stream: the luma rows are 64 bytes and each half-width
        // chroma row is 32.
        VexaPanoPlayer::PluginMetaData m;
        m.width = 64;
        m.height = 32;
        m.pixelFormat = VexaPanoPlayer::PluginPixelFormat_YUV420P;
        m.linesize[0] = 64;
        m.linesize[1] = m.linesize[2] = 32;
        std::lock_guard<std::mutex> lock(mutex_);
        // An empty layout_ leaves m.layout as built, so the medium reports no layout.
        if (!layout_.empty()) mediaLayout_fromText(&m.layout, layout_.c_str());
        return {m};
    }
    // What the medium says of its layout, in mediaLayout_toText form ("" : nothing).
    void setLayout(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        layout_ = text;
    }
    std::string getDescription() override { return VexaPanoPlayer::kVideoPluginName; }
    void start() override { playing_ = true; record("start"); }
    void pause() override { playing_ = false; record("pause"); }
    void stop() override { playing_ = false; record("stop"); }
    void close() override { record("close"); }
    void seekTo(long ms) override { record("seek:" + std::to_string(ms)); }
    // The volume is truncated to a whole number, so 0.7 records "volume:0" and 100.0 records
    // "volume:100".
    void setVolume(float v) override { record("volume:" + std::to_string(int(v))); }
    bool isPlaying() override { return playing_; }

    // Reports from another thread, like the engine's output and message threads.
    void report(VexaPanoPlayer::PluginState state, const std::string& message = "fake") {
        // playing_ changes before the listener runs, so a listener that asks isPlaying sees the
        // new state; other states leave it as it was.
        if (state == VexaPanoPlayer::PluginState_PLAYING) playing_ = true;
        if (state == VexaPanoPlayer::PluginState_FINISHED || state == VexaPanoPlayer::PluginState_PAUSED) playing_ = false;
        // join makes report return only after the listener has finished, so the call comes from a
        // foreign thread yet the test can check its effect at once; with no listener nothing is
        // called.
        std::thread([this, state, message] {
            if (VexaPanoPlayer::PluginListener* l = getPluginListener()) l->onPluginStateChanged(state, message);
        }).join();
    }
    void progress(long position, long duration) {
        std::thread([this, position, duration] {
            // The middle argument is always 0.
            if (VexaPanoPlayer::PluginListener* l = getPluginListener()) l->onPluginProgressChanged(position, 0, duration);
        }).join();
    }
    // Returns a copy taken under the lock, so later calls do not change what the test holds.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    void clearCalls() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

private:
    void record(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(what);
    }
    std::mutex mutex_;
    std::string layout_;
    std::vector<std::string> calls_;
    std::atomic<bool> playing_{false};
};
