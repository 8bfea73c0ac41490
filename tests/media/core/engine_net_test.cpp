// Streams from servers the test starts on 127.0.0.1: HTTP with byte ranges, HLS, a server
// that never answers and one that stops in the middle, and RTMP from an ffmpeg listener.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine_test_util.h"
#include "media/msg/ff_ffmsg.h"
#include "media/player/ff_engine.h"

using namespace enginetest;

namespace {

using Server = PortServer;

std::vector<std::string> http_server(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> a = {"python3", HALVION_TEST_SERVER, "--root", clip_dir(), "--lifetime", "90"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

std::string url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + "/" + path; }

std::string hls_playlist() {
    std::string dir = clip_dir() + "/hls";
    std::string list = dir + "/std.m3u8";
    if (access(list.c_str(), R_OK) == 0) return "hls/std.m3u8";
    std::string tmp = clip_dir() + "/hls-tmp-" + std::to_string(getpid());
    run("mkdir -p '" + tmp + "'");
    int st = 0;
    std::string out = run("ffmpeg -nostdin -y -loglevel error -i '" + standard_clip("ts") +
                              "' -c copy -f hls -hls_time 0.5 -hls_list_size 0 -hls_playlist_type vod '" + tmp +
                              "/std.m3u8' 2>&1",
                          &st);
    EXPECT_EQ(st, 0) << out;
    if (rename(tmp.c_str(), dir.c_str()) != 0) run("rm -rf '" + tmp + "'");  // another process won
    return "hls/std.m3u8";
}

}  // namespace

TEST(EngineNet, HttpWithRangesPlaysFfmpegsPicturesAndSeeks) {
    // moov at the end: the demuxer must jump there and back with range requests.
    std::string clip = standard_clip("mp4");
    Server srv(http_server());
    ASSERT_GT(srv.port(), 0);
    std::vector<std::string> ref = framemd5(clip);
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(url(srv.port(), "std.mp4")), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 20));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    ASSERT_EQ(hvmp_seek_to(r.mp, 1000), 0);
    ASSERT_EQ(hvmp_start(r.mp), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 20, 2));
    r.release();
    std::vector<std::string> got = md5s(r);
    if (dropped == 0) {
        ASSERT_GE(got.size(), ref.size());
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + ref.size()), ref);
    }
    // After the seek: ffmpeg's pictures from the key frame at 0.96 s on.
    std::vector<std::string> tail(got.begin() + ref.size(), got.end());
    std::vector<std::string> want(ref.begin() + 24, ref.end());
    EXPECT_EQ(tail, want);
}

TEST(EngineNet, HlsPlaysAndSeeksByTime) {
    std::string list = hls_playlist();
    Server srv(http_server());
    ASSERT_GT(srv.port(), 0);
    std::vector<std::string> ref = framemd5(clip_dir() + "/" + list);
    ASSERT_FALSE(ref.empty());
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(url(srv.port(), list)), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 25));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    size_t first_run;
    double first_pts;
    {
        std::lock_guard<std::mutex> lock(r.m);
        first_run = r.pictures.size();
        first_pts = r.pictures.front().pts;
    }
    if (dropped == 0) EXPECT_EQ(md5s(r), ref);
    // A time seek (never a byte seek) lands near the target and plays ffmpeg's pictures.
    ASSERT_EQ(hvmp_seek_to(r.mp, 1000), 0);
    ASSERT_EQ(hvmp_start(r.mp), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 25, 2));
    r.release();
    ASSERT_GT(r.pictures.size(), first_run);
    double landed = r.pictures[first_run].pts - first_pts;
    EXPECT_GE(landed, 0.45);
    EXPECT_LE(landed, 1.5);
    for (size_t i = first_run; i < r.pictures.size(); i++) {
        long idx = lround((r.pictures[i].pts - first_pts) * 25);
        ASSERT_LT((size_t)idx, ref.size());
        EXPECT_EQ(r.pictures[i].md5, ref[idx]);
    }
}

// A start after the end replays from the beginning, as the window does on every end. A fixed
// HLS playlist (with its end tag) has a duration and replays like a file, more than once; an
// input that cannot seek back ends in an error report, never in a replay that spins.
TEST(EngineNet, StartAfterTheEndReplaysOrReportsAnError) {
    std::string list = hls_playlist();
    Server srv(http_server());
    ASSERT_GT(srv.port(), 0);
    struct Row {
        const char* what;
        std::string url;
        std::vector<std::tuple<int, std::string, std::string>> opts;
        bool replays;
    };
    const Row rows[] = {
        {"HLS VOD", url(srv.port(), list), {}, true},
        {"HLS VOD, accurate seek", url(srv.port(), list), {{HVMP_OPT_CATEGORY_PLAYER, "enable-accurate-seek", "1"}},
         true},
        // Read once from a pipe: there is no going back.
        {"pipe", "pipe:" + std::to_string(0), {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        int saved_stdin = -1;
        if (!row.replays) {
            // The clip on this process's standard input, as "pipe:0" reads it.
            saved_stdin = dup(0);
            int fd = open(standard_clip("ts").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            dup2(fd, 0);
            close(fd);
        }
        Recorder r;
        r.create(row.opts);
        ASSERT_EQ(r.open(row.url), 0);
        ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 25));
        EXPECT_GT(hvmp_get_duration(r.mp), row.replays ? 1900 : -1);
        size_t first_run;
        {
            std::lock_guard<std::mutex> lock(r.m);
            first_run = r.pictures.size();
        }
        for (int replay = 1; replay <= (row.replays ? 2 : 1); replay++) {
            ASSERT_EQ(hvmp_start(r.mp), 0);
            if (row.replays) {
                ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 25, replay + 1)) << "replay " << replay << " never ended";
            } else {
                ASSERT_TRUE(r.wait_msg(FFP_MSG_ERROR, 10)) << "a restart that cannot seek must report";
            }
        }
        if (row.replays) {
            EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
            std::lock_guard<std::mutex> lock(r.m);
            ASSERT_GT(r.pictures.size(), first_run);
            EXPECT_NEAR(r.pictures[first_run].pts, r.pictures.front().pts, 0.05) << "the replay did not start at 0";
            EXPECT_GE(r.pictures.size(), 3 * first_run * 9 / 10);
        } else {
            // The end is not reported again: nothing replays it over and over.
            r.wait([] { return false; }, 0.5);
            EXPECT_EQ(r.count_msg(FFP_MSG_COMPLETED), 1);
            EXPECT_EQ(r.count_msg(FFP_MSG_ERROR), 1);
        }
        r.release();
        if (saved_stdin >= 0) {
            dup2(saved_stdin, 0);
            close(saved_stdin);
        }
    }
}

TEST(EngineNet, ServerThatNeverAnswersIsAnErrorWithinTheTimeOut) {
    Server srv(http_server({"--stall"}));
    ASSERT_GT(srv.port(), 0);
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_FORMAT, "rw_timeout", "1000000"}});
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(r.open(url(srv.port(), "std.mp4")), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_ERROR, 10));
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(s, 6.0);  // 1 s without an answer, a reconnect attempt, and the open's own deadline
    EXPECT_LT(r.release(), 1000);
}

TEST(EngineNet, ServerStoppingMidStreamEndsInAnError) {
    std::string clip = standard_clip("mp4-faststart");
    Server srv(http_server({"--stall-after", "40000"}));
    ASSERT_GT(srv.port(), 0);
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_FORMAT, "rw_timeout", "1000000"}});
    ASSERT_EQ(r.open(url(srv.port(), "std-faststart.mp4")), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_ERROR, 15)) << "buffered for ever instead of reporting";
    EXPECT_FALSE(r.has_msg(FFP_MSG_COMPLETED));
    EXPECT_LT(r.release(), 1000);
}

TEST(EngineNet, ReleaseWhileTheServerStallsIsPrompt) {
    Server srv(http_server({"--stall"}));
    ASSERT_GT(srv.port(), 0);
    Recorder r;
    r.create();  // default network time-out (10 s): release must not wait for it
    ASSERT_EQ(r.open(url(srv.port(), "std.mp4")), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_LT(r.release(), 1000);
}

TEST(EngineNet, RtmpFromAnFfmpegListener) {
    std::string clip = standard_clip("flv");
    // Find a free port, then let ffmpeg listen on it and push the clip to the first client.
    int port = 0;
    {
        Server probe({"python3", "-c",
                      "import socket;s=socket.socket();s.bind(('127.0.0.1',0));print('PORT',s.getsockname()[1])"});
        port = probe.port();
    }
    ASSERT_GT(port, 0);
    std::string rtmp = "rtmp://127.0.0.1:" + std::to_string(port) + "/live/clip";
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execlp("timeout", "timeout", "30", "ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-i", clip.c_str(), "-c",
               "copy", "-f", "flv", "-listen", "1", rtmp.c_str(), (char*)nullptr);
        _exit(127);
    }
    // Wait until ffmpeg listens, read from the kernel's socket table: a probing connection
    // would be taken as the one client ffmpeg serves.
    auto listening = [port] {
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        char want[16];
        std::snprintf(want, sizeof want, ":%04X ", port);
        while (std::getline(tcp, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state;
            fields >> sl >> local >> remote >> state;
            if (state == "0A" && (local + " ").find(want) != std::string::npos) return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!listening() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!listening()) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        FAIL() << "ffmpeg did not start listening on " << rtmp;
    }
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_FORMAT, "rw_timeout", "3000000"},
              {HVMP_OPT_CATEGORY_PLAYER, "packet-buffering", "0"}});
    ASSERT_EQ(r.open(rtmp), 0);
    bool ended = r.wait([&] {
        for (auto& m : r.msgs)
            if (m.what == FFP_MSG_COMPLETED || m.what == FFP_MSG_ERROR) return true;
        return false;
    }, 20);
    r.release();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(ended);
    // A live push: what arrives is ffmpeg's pictures, in order, from the start of the clip.
    std::vector<std::string> ref = framemd5(clip);
    std::vector<std::string> got = md5s(r);
    ASSERT_GE(got.size(), 25u);
    size_t j = 0;
    for (auto& h : got) {
        while (j < ref.size() && ref[j] != h) j++;
        ASSERT_LT(j, ref.size());
        j++;
    }
}

class RtspTest : public ::testing::TestWithParam<std::string> {};

TEST_P(RtspTest, PlaysPausesWithTheProtocolAndReleases) {
    if (system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gst-rtsp-server for Python is not installed";
    std::string clip = standard_clip("mp4");
    Server srv({"/usr/bin/python3", HALVION_TEST_RTSP_SERVER, "--file", clip, "--lifetime", "60"});
    ASSERT_GT(srv.port(), 0);
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_FORMAT, "rtsp_transport", GetParam()},
              {HVMP_OPT_CATEGORY_FORMAT, "rw_timeout", "3000000"},
              {HVMP_OPT_CATEGORY_PLAYER, "packet-buffering", "0"}});
    ASSERT_EQ(r.open("rtsp://127.0.0.1:" + std::to_string(srv.port()) + "/clip"), 0);
    ASSERT_TRUE(r.wait([&] { return r.pictures.size() >= 15; }, 15));
    ASSERT_EQ(hvmp_pause(r.mp), 0);
    const size_t n1 = r.expect_still(300, 700);
    ASSERT_EQ(hvmp_start(r.mp), 0);
    // Paused with the protocol's own pause, the server resumes where it stopped.
    EXPECT_TRUE(r.wait([&] { return r.pictures.size() >= 45; }, 15));
    EXPECT_LT(r.release(), 1500);
    std::vector<std::string> ref = framemd5(clip);
    std::vector<std::string> got = md5s(r);
    size_t j = 0;
    int concealed = 0;
    for (size_t i = 0; i < got.size(); i++) {
        const std::string& h = got[i];
        if (j > 0 && ref[j - 1] == h) continue;  // the server may send the picture at the pause point again
        size_t k = j;
        while (k < ref.size() && ref[k] != h) k++;
        if (k == ref.size()) {
            // After the pause the server may resume without the pictures the next ones refer to;
            // the decoder conceals until the next key frame. Before the pause: exact pictures only.
            ASSERT_GE(i, n1) << "picture " << i << " before the pause is not ffmpeg's";
            concealed++;
            continue;
        }
        j = k + 1;
    }
    EXPECT_LE(concealed, 12) << "more than one group of pictures was not ffmpeg's";
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspTest, ::testing::Values("tcp", "udp"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });
