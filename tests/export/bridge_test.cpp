// The Qt bridge of an export: every export it starts ends with one ExportFinished().
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "export/stitch_bridge.h"
#include "export_test_util.h"

namespace {

// Atomics because the export job's thread bumps these while the test thread reads them;
// lastPercent starts at -1 so a missing progress signal shows.
struct Counts {
    std::atomic<int> finished{0}, errors{0}, lastPercent{-1};
    std::mutex mutex;
    std::condition_variable cv;
};

// ExportFinished counts under the mutex before notifying, so waitFinished's predicate cannot miss
// a notification sent between its check and its wait.
void connectAll(MACVideoStitch& b, Counts& c) {
    QObject::connect(&b, &MACVideoStitch::ExportFinished, [&c] {
        std::lock_guard<std::mutex> l(c.mutex);
        ++c.finished;
        c.cv.notify_all();
    });
    QObject::connect(&b, &MACVideoStitch::ExportError, [&c](int, QString) { ++c.errors; });
    QObject::connect(&b, &MACVideoStitch::ExportState, [&c](int p) { c.lastPercent = p; });
}

// Returns false if no ExportFinished arrives within 240 seconds.
bool waitFinished(Counts& c) {
    // The job's thread emits directly (no event loop here).
    std::unique_lock<std::mutex> l(c.mutex);
    return c.cv.wait_for(l, std::chrono::seconds(240), [&] { return c.finished > 0; });
}

}  // namespace

TEST(ExportBridge, ProgressPercentAndCircleAnswer) {
    MACVideoStitch b;
    Counts c;
    connectAll(b, c);
    // 150 of 300 frames gives 50 percent.
    b.VideoStitchState(150, 300);
    EXPECT_EQ(c.lastPercent, 50);
    b.VideoStitchState(10, 0);  // unknown total: no division
    EXPECT_EQ(c.lastPercent, 0);
    char answer[1000] = {};
    // A static callback, called here with a null first argument; it writes its answer as text into
    // the caller's buffer.
    MACVideoStitch::VideoStitch_FindCircle_CallBack(nullptr, 3840, 1920, 3, answer);
    EXPECT_STREQ(answer, "5_960_1920_960_3840_1920_236_0_0_0");
    // Stopping with no export running must not emit ExportFinished.
    b.stopExport();  // nothing runs: no effect
    EXPECT_EQ(c.finished, 0);
}

// Each block uses its own bridge and counts, so signals from one export cannot count toward the
// other.
TEST(ExportBridge, EveryExportEndsWithOneFinished) {
    ext::TempDir tmp;
    {
        MACVideoStitch b;
        Counts c;
        connectAll(b, c);
        Re_VideoStitchInterface_Config cfg;
        cfg.path = tmp / "missing.jpg";
        cfg.savepath = tmp / "out.jpg";
        // A missing input fails inside StitchImage itself, so both signals have already been
        // emitted when it returns.
        b.StitchImage(cfg);
        EXPECT_EQ(c.errors, 1);
        EXPECT_EQ(c.finished, 1);
        EXPECT_FALSE(b.exportSucceeded());
    }
    {
        MACVideoStitch b;
        Counts c;
        connectAll(b, c);
        Re_VideoStitchInterface_Config cfg;
        cfg.path = ext::fixture("twin.mp4");
        cfg.savepath = tmp / "out.mp4";
        cfg.panoSize_w = cfg.viewSize_w = 640;
        cfg.panoSize_h = cfg.viewSize_h = 320;
        cfg.deivceid = STITCH_SOURCE_TWIN;
        cfg.offset = ext::kTwinCalibration;
        cfg.bitrate = 2000;
        b.StitchVideo(cfg);
        // The movie runs on the job's thread, so the test blocks until ExportFinished.
        ASSERT_TRUE(waitFinished(c));
        // A stop after the end must not add a second ExportFinished.
        b.stopExport();
        EXPECT_EQ(c.finished, 1);
        EXPECT_EQ(c.errors, 0);
        EXPECT_TRUE(b.exportSucceeded());
        EXPECT_EQ(c.lastPercent, 100);
    }
}
