#pragma once
// Helpers of the engine core tests: generated clips, ffmpeg/ffprobe references, and a
// recorder that drives one player handle and keeps every picture and message.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "media/player/hvmediaplayer.h"

namespace enginetest {

// Runs a shell command, returns its standard output ("" on failure; *status gets the code).
std::string run(const std::string& cmd, int* status = nullptr);
// Directory of generated clips, shared by the test processes (files appear atomically).
std::string clip_dir();
// Generates name in clip_dir() with the ffmpeg arguments (input and codec part) unless it exists.
std::string make_clip(const std::string& name, const std::string& ffmpeg_args);
// The standard clip: 320x240, 25 fps, 2 s, key frame every 12 pictures, 440 Hz sine.
std::string standard_clip(const std::string& ext);
// Video MD5s of ffmpeg's framemd5 for the first video stream.
std::vector<std::string> framemd5(const std::string& url);
// Key-frame times of the first video stream (ffprobe).
std::vector<double> keyframe_times(const std::string& url);
int count_threads();
int count_fds();

struct Msg {
    int what;
    int arg1;
    int arg2;
    std::string obj;
};

struct Picture {
    double pts;
    double t;  // seconds since start
    int w;
    int h;
    std::string fmt;
    int full_range;
    std::string md5;
};

class Recorder {
public:
    Recorder();
    ~Recorder();
    HvMediaPlayer* mp = nullptr;
    // Creates the handle (I420 pictures, loop 1) and applies the extra options (category, key, value).
    void create(const std::vector<std::tuple<int, std::string, std::string>>& opts = {});
    int open(const std::string& url);
    // Waits until pred (called under the lock) holds; false on time-out.
    bool wait(const std::function<bool()>& pred, double seconds);
    bool wait_msg(int what, double seconds, int count = 1);
    int count_msg(int what);
    bool has_msg(int what) { return count_msg(what) > 0; }
    // Paused playback stands still: after settle_ms, neither the picture count nor the position
    // moves for watch_ms (checked with EXPECT). Returns the picture count it held at.
    size_t expect_still(int settle_ms, int watch_ms);
    // stop + shutdown + release; returns the ms it took.
    double release();
    // Display callback slow-down (ms per picture).
    int slow_display_ms = 0;
    // While held, the message loop takes nothing off the queue, so the handle state that
    // messages change (a pending seek, say) stays as it is. release() lets go.
    void hold_messages(bool on);
    bool held = false;

    std::mutex m;
    std::condition_variable cv;
    std::vector<Msg> msgs;
    std::vector<Picture> pictures;
    std::chrono::steady_clock::time_point t0;

    static int msg_loop(HvMediaPlayer* mp);
    static int display(SDL_Vout* vout, SDL_VoutOverlay* overlay);
};

// Picture MD5s in display order.
std::vector<std::string> md5s(const Recorder& r);

// A child process whose first stdout line is "PORT <n>" (the test servers print it once they
// listen); its stderr goes to /dev/null. Killed and reaped on destruction.
class PortServer {
public:
    explicit PortServer(const std::vector<std::string>& args);
    ~PortServer();
    PortServer(const PortServer&) = delete;
    PortServer& operator=(const PortServer&) = delete;
    int port() const { return port_; }

private:
    int pid_ = -1;
    int port_ = 0;
};

}  // namespace enginetest
