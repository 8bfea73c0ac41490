// RTSP while paused: a start after the end plays again (it is a seek), and a seek made while
// paused is taken, completes, and playing resumes at its target.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_test_util.h"
#include "media/msg/ff_ffmsg.h"

using namespace enginetest;

namespace {

// The test RTSP server, started for one case; it prints "PORT <n>" once listening.
class RtspServer : public PortServer {
public:
    // Construction blocks until the script prints its port line; port() stays unset if it never
    // does, which each case asserts against.
    explicit RtspServer(const std::string& clip)
        : PortServer({"/usr/bin/python3", HALVION_TEST_RTSP_SERVER, "--file", clip, "--lifetime", "60"}) {}
};

// A nonzero status, from missing Python bindings for GstRtspServer 1.0, makes the cases skip
// rather than fail.
bool have_rtsp_server() {
    return system("/usr/bin/python3 -c 'import gi; gi.require_version(\"GstRtspServer\", \"1.0\")' >/dev/null 2>&1") == 0;
}

// TCP transport, a 5 s read time-out and no packet buffering; the ASSERT inside this void helper
// returns only from the helper, so the caller carries on after a failed open.
void open_rtsp(Recorder& r, int port) {
    r.create({{HVMP_OPT_CATEGORY_FORMAT, "rtsp_transport", "tcp"},
              {HVMP_OPT_CATEGORY_FORMAT, "rw_timeout", "5000000"},
              {HVMP_OPT_CATEGORY_PLAYER, "packet-buffering", "0"}});
    ASSERT_EQ(r.open("rtsp://127.0.0.1:" + std::to_string(port) + "/clip"), 0);
}

}  // namespace

TEST(EngineRtspFaults, StartAfterTheEndPlaysAgain) {
    if (!have_rtsp_server()) GTEST_SKIP() << "gst-rtsp-server for Python is not installed";
    RtspServer srv(standard_clip("mp4"));
    ASSERT_GT(srv.port(), 0);
    Recorder r;
    open_rtsp(r, srv.port());
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 20));
    size_t n;
    {
        std::lock_guard<std::mutex> lock(r.m);
        n = r.pictures.size();
    }
    // At the end a start acts as a seek back, so at least 10 pictures beyond those counted at
    // completion must follow.
    ASSERT_EQ(hvmp_start(r.mp), 0);
    EXPECT_TRUE(r.wait([&] { return r.pictures.size() >= n + 10; }, 20)) << "no pictures after a start at the end";
}

TEST(EngineRtspFaults, SeekWhilePausedCompletesAndResumesThere) {
    if (!have_rtsp_server()) GTEST_SKIP() << "gst-rtsp-server for Python is not installed";
    RtspServer srv(standard_clip("mp4"));
    ASSERT_GT(srv.port(), 0);
    Recorder r;
    open_rtsp(r, srv.port());
    ASSERT_TRUE(r.wait([&] { return r.pictures.size() >= 5; }, 20));
    ASSERT_EQ(hvmp_pause(r.mp), 0);
    // The seek is issued only once the state reads paused, so the paused path is the one
    // exercised.
    ASSERT_TRUE(r.wait([&] { return hvmp_get_state(r.mp) == MP_STATE_PAUSED; }, 10));
    ASSERT_EQ(hvmp_seek_to(r.mp, 1200), 0);
    EXPECT_TRUE(r.wait_msg(FFP_MSG_SEEK_COMPLETE, 10)) << "a seek while paused was never taken";
    size_t n;
    {
        std::lock_guard<std::mutex> lock(r.m);
        n = r.pictures.size();
    }
    ASSERT_EQ(hvmp_start(r.mp), 0);
    ASSERT_TRUE(r.wait([&] { return r.pictures.size() >= n + 5; }, 20));
    std::lock_guard<std::mutex> lock(r.m);
    // The target is 1200 ms; after at least 5 more pictures the last must be at 1.1 s or later.
    EXPECT_GE(r.pictures.back().pts, 1.1) << "playing resumed elsewhere than at the seek";
}
