// The video plug-in through a fake listener: its pictures are ffmpeg's (framemd5), progress
// comes with the first picture and every tenth, a seek blanks the picture first, a replaced or
// closed medium's pictures and events never arrive afterwards, a stalled server ends in an
// error, and open/close cycles leave nothing behind.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include "../media/core/engine_test_util.h"
#include "media/decoder/hv_ff_decoder.h"
#include "panoplayer/video/video_plugin.h"

using namespace VexaPanoPlayer;
using enginetest::clip_dir;
using enginetest::count_fds;
using enginetest::count_threads;
using enginetest::framemd5;
using enginetest::make_clip;
using enginetest::run;

namespace {

const double kTimeout = 20.0;

// 320x240 25 fps 2 s with sound; a second, smaller clip to tell the media apart.
std::string clipA() {
    return make_clip("plugin-a.mp4",
                     "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -f lavfi -i sine=frequency=440:duration=2 "
                     "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 12 -bf 2 -c:a aac -shortest");
}
std::string clipB() {
    return make_clip("plugin-b.mp4",
                     "-f lavfi -i testsrc=size=160x120:rate=25:duration=3 -f lavfi -i sine=frequency=880:duration=3 "
                     "-c:v libx264 -preset veryfast -pix_fmt yuv420p -g 25 -c:a aac -shortest");
}

// MD5 of the planes packed without padding, as framemd5 computes it (I420 pictures).
std::string frameMd5(const PluginFrame& f) {
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    const int cw = (f.width + 1) / 2, ch = (f.height + 1) / 2;
    for (int p = 0; p < 3; p++) {
        const int w = p ? cw : f.width, h = p ? ch : f.height;
        for (int y = 0; y < h; y++) av_md5_update(md5, f.data[p] + size_t(y) * f.linesize[p], w);
    }
    uint8_t d[16];
    av_md5_final(md5, d);
    av_free(md5);
    char hex[33];
    for (int i = 0; i < 16; i++) snprintf(hex + 2 * i, 3, "%02x", d[i]);
    return hex;
}

long rssKb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return atol(line.c_str() + 6);
    return 0;
}

struct Event {
    enum Kind { STATE, FRAME, NULL_FRAME, PROGRESS } kind;
    int state = -1;
    int width = 0, height = 0, format = 0;
    std::string md5;
    long position = 0, duration = 0;
    int phase = 0;  // what the test had finished when the callback ran
    int frameIndex = 0;
};

class FakeListener : public PluginListener {
public:
    VideoPlugin* plugin = nullptr;
    bool hashFrames = false;
    std::atomic<int> phase{0};
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
    std::vector<PluginMetaData> prepared;  // metadata read on each "prepared", as the player does
    std::vector<PluginFrame> kept;  // copies, owner included
    bool keepOwners = false;
    int frames = 0;
    std::string lastError;  // the message of the last error report

    void onPluginStateChanged(PluginState state, std::string message) override {
        if (state == PluginState_ERROR) {
            std::lock_guard<std::mutex> lock(m);
            lastError = message;
        }
        Event e{Event::STATE};
        e.state = state;
        e.phase = phase;
        std::vector<PluginMetaData> metas;
        if (state == PluginState_PREPARED && plugin) metas = plugin->getPluginMetaDatas();
        std::lock_guard<std::mutex> lock(m);
        if (!metas.empty()) prepared.push_back(metas.front());
        events.push_back(e);
        cv.notify_all();
    }
    void onPluginGetFrames(PluginFrame* frame, int) override {
        Event e{frame ? Event::FRAME : Event::NULL_FRAME};
        e.phase = phase;
        if (frame) {
            e.width = frame->width;
            e.height = frame->height;
            e.format = frame->format;
            if (hashFrames) e.md5 = frameMd5(*frame);
        }
        std::lock_guard<std::mutex> lock(m);
        if (frame) {
            e.frameIndex = frames++;
            if (keepOwners) kept.push_back(*frame);
        }
        events.push_back(e);
        cv.notify_all();
    }
    void onPluginProgressChanged(long position, long, long duration) override {
        Event e{Event::PROGRESS};
        e.position = position;
        e.duration = duration;
        e.phase = phase;
        std::lock_guard<std::mutex> lock(m);
        e.frameIndex = frames - 1;
        events.push_back(e);
        cv.notify_all();
    }
    bool wait(const std::function<bool()>& pred, double seconds = kTimeout) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(seconds), pred);
    }
    int countState(int state) {
        int n = 0;
        for (auto& e : events) n += e.kind == Event::STATE && e.state == state;
        return n;
    }
    int countFrames() { return frames; }
};

PanoramaData videoData(const std::string& url) {
    PanoramaData d;
    d.image.type = PanoImageType_VIDEO;
    d.image.urls = {url};
    return d;
}

void play(VideoPlugin& p, FakeListener& l, const std::string& url, std::vector<PlayerOption> options = {}) {
    p.setOptions(options);
    p.setPluginListener(&l);
    p.setPanoData(videoData(url));
}

std::vector<PlayerOption> soft() { return {PlayerOption(kOptionHwDecoder, "soft", PlayerOptionType_CODEC)}; }

}  // namespace

// Every picture is ffmpeg's, in order (a picture may be missing only when the engine dropped
// it); "prepared" comes before the first picture, with the first picture's layout.
struct ChoiceCase {
    const char* name;
    std::vector<PlayerOption> options;
};

class VideoPluginPictures : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(VideoPluginPictures, AreFfmpegsFramesAndDescribeThemselves) {
    const std::string path = clipA();
    const std::vector<std::string> ref = framemd5(path);
    ASSERT_EQ(ref.size(), 50u);
    VideoPlugin p;
    FakeListener l;
    l.plugin = &p;
    l.hashFrames = true;
    play(p, l, path, GetParam().options);
    ASSERT_TRUE(l.wait([&] { return l.countState(PluginState_FINISHED) > 0; }));
    const int64_t dropped = p.droppedFrames();
    std::lock_guard<std::mutex> lock(l.m);
    std::vector<std::string> got;
    size_t firstFrame = l.events.size(), firstPrepared = l.events.size();
    for (size_t i = 0; i < l.events.size(); i++) {
        const Event& e = l.events[i];
        if (e.kind == Event::FRAME) {
            got.push_back(e.md5);
            firstFrame = std::min(firstFrame, i);
            EXPECT_EQ(e.format, PluginPixelFormat_YUV420P);
        }
        if (e.kind == Event::STATE && e.state == PluginState_PREPARED) firstPrepared = std::min(firstPrepared, i);
    }
    EXPECT_LT(firstPrepared, firstFrame);
    if (dropped == 0) {
        EXPECT_EQ(got, ref);
    } else {
        size_t j = 0;
        for (const std::string& g : got) {
            while (j < ref.size() && ref[j] != g) j++;
            ASSERT_LT(j, ref.size()) << "a picture that is not ffmpeg's, or out of order";
            j++;
        }
        EXPECT_LE(ref.size() - got.size(), size_t(dropped));
    }
    ASSERT_EQ(l.prepared.size(), 1u) << "one set-up for one layout";
    const PluginMetaData& m = l.prepared.front();
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.width, 320);
    EXPECT_EQ(m.height, 240);
    EXPECT_EQ(m.pixelFormat, PluginPixelFormat_YUV420P) << "the format of the pictures delivered";
    EXPECT_GE(m.linesize[0], 320);
    EXPECT_GE(m.linesize[1], 160);
    EXPECT_NEAR(m.fps, 25.0, 0.01);
    EXPECT_NEAR(double(m.duration), 2000.0, 100.0);
    EXPECT_GT(m.audioSampleRate, 0);
}

// Without a VA-API device the hardware choices decode in software and say so.
INSTANTIATE_TEST_SUITE_P(
    Choices, VideoPluginPictures,
    ::testing::Values(ChoiceCase{"soft", soft()}, ChoiceCase{"default", {}},
                      ChoiceCase{"qsv", {PlayerOption(kOptionHwDecoder, "qsv", PlayerOptionType_CODEC)}}),
    [](const ::testing::TestParamInfo<ChoiceCase>& i) { return std::string(i.param.name); });

TEST(VideoPlugin, ProgressWithTheFirstPictureAndEveryTenth) {
    VideoPlugin p;
    FakeListener l;
    play(p, l, clipA(), soft());
    ASSERT_TRUE(l.wait([&] { return l.countState(PluginState_FINISHED) > 0; }));
    std::lock_guard<std::mutex> lock(l.m);
    std::vector<int> at;
    for (const Event& e : l.events)
        if (e.kind == Event::PROGRESS) {
            at.push_back(e.frameIndex);
            EXPECT_NEAR(double(e.duration), 2000.0, 100.0);
            EXPECT_GE(e.position, 0);
        }
    ASSERT_GE(at.size(), 3u);
    for (size_t i = 0; i < at.size(); i++) EXPECT_EQ(at[i], int(i) * 10) << "report " << i;
}

TEST(VideoPlugin, SeekBlanksThePictureFirstThenCompletes) {
    VideoPlugin p;
    FakeListener l;
    play(p, l, clipB(), soft());
    ASSERT_TRUE(l.wait([&] { return l.countFrames() >= 5; }));
    size_t mark;
    {
        std::lock_guard<std::mutex> lock(l.m);
        mark = l.events.size();
    }
    p.seekTo(2000);
    ASSERT_TRUE(l.wait([&] { return l.countState(PluginState_SEEK_COMPLETE) > 0; }));
    std::lock_guard<std::mutex> lock(l.m);
    ASSERT_GT(l.events.size(), mark);
    EXPECT_EQ(l.events[mark].kind, Event::NULL_FRAME) << "the first thing after a seek is a blank picture";
    bool playing = false;
    for (size_t i = mark; i < l.events.size(); i++)
        playing |= l.events[i].kind == Event::STATE && l.events[i].state == PluginState_PLAYING;
    EXPECT_TRUE(playing) << "a seek while playing reports playing at once";
}

// open A → open B [→ close], with the second call at several moments: once a call has returned,
// nothing of A (pictures, "prepared", events) arrives, and after close nothing at all.
struct RaceCase {
    const char* name;
    int delayUs;      // between the two opens; -1: after A's first picture
    bool close;       // close after B
    int closeDelayUs;
};

class VideoPluginRaces : public ::testing::TestWithParam<RaceCase> {};

TEST_P(VideoPluginRaces, ReplacedDecodersNeverReachTheNewMedium) {
    const RaceCase c = GetParam();
    const std::string a = clipA(), b = clipB();
    for (int round = 0; round < 4; round++) {
        VideoPlugin p;
        FakeListener l;
        l.plugin = &p;
        play(p, l, a, soft());
        if (c.delayUs < 0)
            ASSERT_TRUE(l.wait([&] { return l.countFrames() >= 1; }));
        else if (c.delayUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(c.delayUs));  // a moment of the race, not a wait
        p.setPanoData(videoData(b));
        l.phase = 1;
        if (c.close) {
            if (c.closeDelayUs > 0) std::this_thread::sleep_for(std::chrono::microseconds(c.closeDelayUs));
            p.close();
            l.phase = 2;
            // Whatever B would still have sent: its first pictures come well within this.
            EXPECT_TRUE(p.waitReleased(int(kTimeout * 1000)));
        } else {
            ASSERT_TRUE(l.wait([&] {
                int n = 0;
                for (auto& e : l.events) n += e.kind == Event::FRAME && e.phase >= 1;
                return n >= 3;
            }));
        }
        p.stop();
        std::lock_guard<std::mutex> lock(l.m);
        for (const Event& e : l.events) {
            if (e.phase >= 1 && e.kind == Event::FRAME) EXPECT_EQ(e.width, 160) << "a picture of A after B was opened";
            if (e.phase >= 2) ADD_FAILURE() << "a callback after close (kind " << e.kind << ")";
        }
        if (!c.close) {
            ASSERT_FALSE(l.prepared.empty());
            EXPECT_EQ(l.prepared.back().width, 160) << "B was set up with A's layout";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Races, VideoPluginRaces,
                         ::testing::Values(RaceCase{"OpenOpenAtOnce", 0, false, 0},
                                           RaceCase{"OpenOpenWhileOpening", 20000, false, 0},
                                           RaceCase{"OpenOpenWhilePlaying", -1, false, 0},
                                           RaceCase{"OpenOpenCloseAtOnce", 0, true, 0},
                                           RaceCase{"OpenOpenCloseWhileOpening", 20000, true, 30000},
                                           RaceCase{"OpenOpenCloseWhilePlaying", -1, true, 100000}),
                         [](const ::testing::TestParamInfo<RaceCase>& i) { return std::string(i.param.name); });

// The player keeps drawing the last picture it took: its reference keeps the planes intact
// after the engine has moved on (and after the plug-in has gone).
TEST(VideoPlugin, HeldPicturesStayIntact) {
    std::vector<std::pair<PluginFrame, std::string>> held;
    {
        VideoPlugin p;
        FakeListener l;
        l.hashFrames = true;
        l.keepOwners = true;
        play(p, l, clipA(), soft());
        ASSERT_TRUE(l.wait([&] { return l.countFrames() >= 12; }));
        p.close();
        ASSERT_TRUE(p.waitReleased(int(kTimeout * 1000)));
        std::lock_guard<std::mutex> lock(l.m);
        size_t k = 0;
        for (const Event& e : l.events)
            if (e.kind == Event::FRAME && k < l.kept.size()) held.emplace_back(l.kept[k++], e.md5);
    }
    ASSERT_GE(held.size(), 12u);
    // The engine has decoded on and shut down since: the held planes are still the pictures.
    for (size_t i = 0; i < held.size(); i++) {
        ASSERT_TRUE(held[i].first.owner) << "picture " << i << " has no reference";
        EXPECT_EQ(frameMd5(held[i].first), held[i].second) << "picture " << i << " changed under its reference";
    }
}

// A server that accepts and never answers: the medium ends in an error within the time-out.
// What is shown flat, as recorded, instead of wrapped onto the sphere.
TEST(VideoPlugin, FlatMediumIsNeither360NorTwoToOne) {
    struct Row {
        const char* name;
        int width, height, rotation;
        bool spherical, camera, flat;
    } rows[] = {
        {"phone clip, upright as stored", 1080, 1920, 0, false, false, true},
        {"phone clip turned by its display matrix", 1920, 1080, 270, false, false, true},
        {"2:1 equirectangular", 3840, 1920, 0, false, false, false},
        {"2:1 but turned a quarter", 3840, 1920, 90, false, false, true},
        {"2:1 turned half way", 3840, 1920, 180, false, false, false},
        {"spherical metadata", 1920, 1080, 0, true, false, false},
        {"a camera's fisheye recording", 2880, 1440, 0, false, true, false},
        {"a camera's square fisheye", 1920, 1920, 0, false, true, false},
        {"nothing known yet", 0, 0, 0, false, false, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(VideoPlugin::isFlatMedium(r.width, r.height, r.rotation, r.spherical, r.camera), r.flat) << r.name;
    EXPECT_EQ(VideoPlugin::errorMessage(0), "");
    EXPECT_EQ(VideoPlugin::errorMessage(-111), "error=-111");
}

TEST(VideoPlugin, StalledServerEndsInAnError) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof(addr);
    getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/movie.mp4";
    VideoPlugin p;
    FakeListener l;
    std::vector<PlayerOption> options = soft();
    options.emplace_back("rw_timeout", "2000000", PlayerOptionType_FORMAT);
    const auto t0 = std::chrono::steady_clock::now();
    play(p, l, url, options);
    ASSERT_TRUE(l.wait([&] { return l.countState(PluginState_ERROR) > 0; }, 15.0)) << "no error for a stalled server";
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 12.0);
    EXPECT_EQ(l.countFrames(), 0);
    {
        // The cause travels with the report.
        std::lock_guard<std::mutex> lock(l.m);
        EXPECT_EQ(l.lastError, VideoPlugin::errorMessage(AVERROR(ETIMEDOUT)));
    }
    p.close();
    EXPECT_TRUE(p.waitReleased(10000));
    ::close(s);
}

// 50 media opened and closed through one plug-in: no thread, descriptor or memory stays.
TEST(VideoPlugin, OpenCloseCyclesLeaveNothingBehind) {
    const std::string path = clipB();
    const int threads0 = count_threads();
    const int fds0 = count_fds();
    long rss10 = 0;
    {
        VideoPlugin p;
        FakeListener l;
        for (int i = 0; i < 50; i++) {
            play(p, l, path, soft());
            if (i % 5 == 0) ASSERT_TRUE(l.wait([&] { return l.countFrames() >= 1; }));
            p.pause();
            p.stop();
            p.close();
            if (i == 9) {
                ASSERT_TRUE(p.waitReleased(int(kTimeout * 1000)));
                ASSERT_EQ(hvFfDecoder_waitShutdowns(int(kTimeout * 1000)), 0);
                rss10 = rssKb();
            }
        }
        ASSERT_TRUE(p.waitReleased(int(kTimeout * 1000)));
    }
    ASSERT_EQ(hvFfDecoder_waitShutdowns(int(kTimeout * 1000)), 0);
    // A message thread that dropped the last reference ends on its own, just after.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (count_threads() > threads0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling a count, with a limit
    EXPECT_EQ(count_threads(), threads0);
    EXPECT_LE(count_fds(), fds0);
#ifndef __SANITIZE_ADDRESS__
    // (AddressSanitizer holds freed memory back on purpose; its leak checker covers that build.)
    const long growth = rssKb() - rss10;
    EXPECT_LT(growth, 16 * 1024) << "40 more cycles grew the memory by " << growth << " kB";
#else
    (void)rss10;
#endif
}

// A stream that changes its picture size midway (as an HLS variant switch does): "prepared"
// again with the new layout before its first picture, so the renderer is set up anew.
TEST(VideoPlugin, LayoutChangeMidStreamPreparesAgain) {
    const std::string big = make_clip("plugin-part1.ts",
                                      "-f lavfi -i testsrc2=size=320x240:rate=25:duration=1 "
                                      "-c:v libx264 -preset veryfast -pix_fmt yuv420p -f mpegts");
    const std::string small = make_clip("plugin-part2.ts",
                                        "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 "
                                        "-c:v libx264 -preset veryfast -pix_fmt yuv420p -output_ts_offset 1 -f mpegts");
    const std::string joined = clip_dir() + "/plugin-joined.ts";
    if (access(joined.c_str(), R_OK) != 0) run("cat '" + big + "' '" + small + "' > '" + joined + "'");
    VideoPlugin p;
    FakeListener l;
    l.plugin = &p;
    play(p, l, joined, soft());
    ASSERT_TRUE(l.wait([&] {
        for (auto& e : l.events)
            if (e.kind == Event::FRAME && e.width == 160) return true;
        return l.countState(PluginState_FINISHED) > 0;
    }));
    std::lock_guard<std::mutex> lock(l.m);
    ASSERT_EQ(l.prepared.size(), 2u);
    EXPECT_EQ(l.prepared[0].width, 320);
    EXPECT_EQ(l.prepared[1].width, 160);
    EXPECT_EQ(l.prepared[1].height, 120);
    // Every picture comes after the "prepared" of its own layout.
    int layout = 0;
    for (const Event& e : l.events) {
        if (e.kind == Event::STATE && e.state == PluginState_PREPARED) layout = l.prepared.size() >= 2 && layout == 1 ? 2 : 1;
        if (e.kind == Event::FRAME) EXPECT_EQ(e.width, layout == 2 ? 160 : 320);
    }
}

// A medium without a URL is an error at once, and closing it returns (its decoder never opened).
TEST(VideoPlugin, MediumWithoutAUrlIsAnError) {
    VideoPlugin p;
    FakeListener l;
    play(p, l, "", soft());
    EXPECT_EQ(l.countState(PluginState_ERROR), 1);
    p.close();
    EXPECT_TRUE(p.waitReleased(1000));
    play(p, l, "", soft());
}

// A consumer that holds the picture hand-off (as the player does with one picture at a time)
// is released by stop, close and a new medium: none of them waits for it.
class BlockingListener : public FakeListener {
public:
    std::atomic<bool> blocked{false};
    std::atomic<bool> released{false};
    void onPluginGetFrames(PluginFrame* frame, int count) override {
        if (!frame) {
            {
                std::lock_guard<std::mutex> lock(gate);
                released = true;
            }
            gateCv.notify_all();
        }
        FakeListener::onPluginGetFrames(frame, count);
        if (frame && countFramesLocked() >= 3 && !released) {
            std::unique_lock<std::mutex> lock(gate);
            blocked = true;
            // Bounded so that a failing case ends; the cases expect the release long before.
            gateCv.wait_for(lock, std::chrono::seconds(30), [this] { return released.load(); });
        }
    }
    int countFramesLocked() {
        std::lock_guard<std::mutex> lock(m);
        return frames;
    }
    std::mutex gate;
    std::condition_variable gateCv;
};

class VideoPluginHandOff : public ::testing::TestWithParam<const char*> {};

TEST_P(VideoPluginHandOff, BlockedConsumerIsReleased) {
    const std::string action = GetParam();
    VideoPlugin p;
    BlockingListener l;
    play(p, l, clipA(), soft());
    ASSERT_TRUE(l.wait([&] { return l.frames >= 3; }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!l.blocked && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    ASSERT_TRUE(l.blocked);
    const auto t0 = std::chrono::steady_clock::now();
    if (action == "stop") p.stop();
    if (action == "close") p.close();
    if (action == "new_medium") p.setPanoData(videoData(clipB()));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(l.released);
    EXPECT_LT(took, 5.0) << action << " waited for the blocked consumer";
    p.close();
    EXPECT_TRUE(p.waitReleased(int(kTimeout * 1000)));
}

INSTANTIATE_TEST_SUITE_P(Actions, VideoPluginHandOff, ::testing::Values("stop", "close", "new_medium"));
