// Life of an export job: exactly one end-or-error callback on every path, a prompt stop, and
// nothing under the output name after a failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "export/picture_io.h"
#include "export/video_stitch.h"
#include "export_test_util.h"

namespace {

// Counts every callback a job makes. The lambdas bound below update the counts under the mutex and
// then notify, and the test thread blocks in waitFor until a predicate over the counts holds.
struct Outcome {
    std::mutex mutex;
    std::condition_variable cv;
    int ends = 0, errors = 0, progress = 0;
    int code = 0;
    std::string message;

    // Each lambda captures this, so the Outcome must outlive every job it is bound to. That is why
    // each test declares it before the job.
    void bind(Re_VideoStitchInterface_Config& c) {
        c.videoStitchEnd = [this] {
            std::lock_guard<std::mutex> l(mutex);
            ++ends;
            cv.notify_all();
        };
        // Only the last code and message are kept, while errors counts every report, so a second
        // error still shows.
        c.videoStitchError = [this](int32_t k, const std::string& m) {
            std::lock_guard<std::mutex> l(mutex);
            ++errors;
            code = k;
            message = m;
            cv.notify_all();
        };
        c.videoStitchState = [this](int64_t, int32_t) {
            std::lock_guard<std::mutex> l(mutex);
            ++progress;
            cv.notify_all();
        };
    }
    // Returns false if the predicate is still false after the timeout (240 s by default). The
    // predicate runs with the mutex held, so it reads the fields directly.
    template <class P>
    bool waitFor(P pred, int seconds = 240) {
        std::unique_lock<std::mutex> l(mutex);
        return cv.wait_for(l, std::chrono::seconds(seconds), [&] { return pred(*this); });
    }
};

// A 640 x 320 twin-fisheye movie job with the fixture calibration and equal view and panorama
// sizes. Tests change fields after this call and before init.
Re_VideoStitchInterface_Config movieConfig(const std::string& in, const std::string& out) {
    Re_VideoStitchInterface_Config c;
    c.path = in;
    c.savepath = out;
    c.panoSize_w = c.viewSize_w = 640;
    c.panoSize_h = c.viewSize_h = 320;
    c.deivceid = STITCH_SOURCE_TWIN;
    c.offset = ext::kTwinCalibration;
    c.bitrate = 4000;
    return c;
}

// One failing export, with the error code its single error callback must carry.
struct FailCase {
    const char* name;
    std::string source;  // fixture name or a path made by the case
    std::string output;  // relative to the temp dir
    int code;
};

}  // namespace

// A successful movie must give exactly one end, no error, at least one progress report and an
// output file.
TEST(ExportJob, MovieEndsOnceAndLeavesTheOutput) {
    ext::TempDir tmp;
    Outcome o;
    auto c = movieConfig(ext::fixture("twin.mp4"), tmp / "out.mp4");
    o.bind(c);
    {
        Re_VideoStitchInterface job;
        job.init(c);
        ASSERT_TRUE(job.InitGLES2());
        ASSERT_TRUE(job.Stitch());
        ASSERT_TRUE(o.waitFor([](Outcome& s) { return s.ends + s.errors > 0; }));
    }  // the destructor joins the job's thread: no callback may follow
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.errors, 0) << o.message;
    EXPECT_GT(o.progress, 0);
    EXPECT_TRUE(ext::exists(tmp / "out.mp4"));
}

// Stitch is expected to return true even for a doomed job: every failure arrives through the error
// callback, never an end.
TEST(ExportJob, EveryFailureReportsOneErrorAndLeavesNothing) {
    ext::TempDir tmp;
    // A corrupt movie: the first half of a real one, so the index is missing.
    const std::string corrupt = tmp / "corrupt.mp4";
    {
        std::ifstream in(ext::fixture("twin.mp4"), std::ios::binary);
        std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Writes only the first half of the bytes, so the file exists but is cut short.
        std::ofstream(corrupt, std::ios::binary).write(data.data(), static_cast<long>(data.size() / 2));
    }
    const std::string garbage = tmp / "garbage.mp4";
    // 5000 bytes of 'x', with no container header at all.
    std::ofstream(garbage) << std::string(5000, 'x');
    ::mkdir((tmp / "folder.mp4").c_str(), 0755);
    const FailCase cases[] = {
        {"missing source", tmp / "nope.mp4", "out.mp4", STITCH_ERROR_OPEN},
        {"truncated movie", corrupt, "out.mp4", STITCH_ERROR_OPEN},
        {"not a movie", garbage, "out.mp4", STITCH_ERROR_OPEN},
        {"folder missing", ext::fixture("twin.mp4"), "no/such/folder/out.mp4", STITCH_ERROR_WRITE},
        {"output is a folder", ext::fixture("twin.mp4"), "folder.mp4", STITCH_ERROR_WRITE},
    };
    for (const FailCase& fc : cases) {
        SCOPED_TRACE(fc.name);
        Outcome o;
        auto c = movieConfig(fc.source, tmp / fc.output);
        o.bind(c);
        {
            Re_VideoStitchInterface job;
            job.init(c);
            job.InitGLES2();
            ASSERT_TRUE(job.Stitch());
            ASSERT_TRUE(o.waitFor([](Outcome& s) { return s.ends + s.errors > 0; }));
        }
        EXPECT_EQ(o.ends, 0);
        EXPECT_EQ(o.errors, 1);
        EXPECT_EQ(o.code, fc.code) << o.message;
        // The absence check covers the out.mp4 cases only. The folder case must instead find its
        // directory still in place.
        if (fc.output == "out.mp4") EXPECT_FALSE(ext::exists(tmp / fc.output));
        struct stat st;
        if (fc.output == "folder.mp4") EXPECT_TRUE(::stat((tmp / fc.output).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    }
    // Only what the cases made is left in the folder.
    std::string listing;
    ext::run("ls -A " + ext::quote(tmp.path), &listing);
    // ls -A prints the entries sorted, one per line, so any leftover partial or temporary file
    // from the job breaks this comparison.
    EXPECT_EQ(listing, "corrupt.mp4\nfolder.mp4\ngarbage.mp4\n");
}

// Stitch's return value is ignored here. Whether the bad setting is caught at start or on the
// job's thread, exactly one error callback must follow.
TEST(ExportJob, BadCalibrationAndSizesAreErrors) {
    ext::TempDir tmp;
    struct Case {
        const char* name;
        int kind;
        const char* calibration;
        int w, h;
    } cases[] = {
        {"twin kind with a single-lens string", STITCH_SOURCE_TWIN, ext::kSingleCalibration, 640, 320},
        {"empty calibration", STITCH_SOURCE_SINGLE, "", 640, 320},
        {"odd size", STITCH_SOURCE_TWIN, ext::kTwinCalibration, 641, 320},
        {"unknown kind", 7, ext::kTwinCalibration, 640, 320},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Outcome o;
        auto c = movieConfig(ext::fixture("twin.mp4"), tmp / "out.mp4");
        c.deivceid = k.kind;
        c.offset = k.calibration;
        c.panoSize_w = k.w;
        c.panoSize_h = k.h;
        o.bind(c);
        {
            Re_VideoStitchInterface job;
            job.init(c);
            job.InitGLES2();
            job.Stitch();
            ASSERT_TRUE(o.waitFor([](Outcome& s) { return s.ends + s.errors > 0; }));
        }
        // Checking the sum as well rules out a job that reports both an end and an error.
        EXPECT_EQ(o.ends + o.errors, 1);
        EXPECT_EQ(o.errors, 1);
        EXPECT_FALSE(ext::exists(tmp / "out.mp4"));
    }
}

// Stop on a running job must finish within 20 s, report one STITCH_ERROR_STOPPED, and leave no
// output.
TEST(ExportJob, StopMidwayIsPromptAndReportsOnce) {
    ext::TempDir tmp;
    Outcome o;
    auto c = movieConfig(ext::fixture("long.mp4"), tmp / "out.mp4");
    o.bind(c);
    Re_VideoStitchInterface job;
    job.init(c);
    job.InitGLES2();
    ASSERT_TRUE(job.Stitch());
    // Five progress reports into the 12 s clip means the job is mid-way, not just starting.
    ASSERT_TRUE(o.waitFor([](Outcome& s) { return s.progress >= 5 || s.ends + s.errors > 0; }));
    ASSERT_EQ(o.ends + o.errors, 0) << "the clip ended before it could be stopped";
    const auto t0 = std::chrono::steady_clock::now();
    job.Stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(seconds, 20.0);  // a few pictures' work at most; generous for a loaded machine
    // These counts are read without waiting, so the stopped error must already have been delivered
    // when Stop returns.
    EXPECT_EQ(o.ends, 0);
    EXPECT_EQ(o.errors, 1);
    EXPECT_EQ(o.code, STITCH_ERROR_STOPPED);
    EXPECT_FALSE(ext::exists(tmp / "out.mp4"));
    // A second Stop with no job running must report nothing more.
    job.Stop();  // again, with nothing running
    EXPECT_EQ(o.errors, 1);
}

// The end callback calls Stop from the job's own thread, so Stop must not join that thread or it
// would wait on itself.
TEST(ExportJob, StopFromTheEndCallbackDoesNotJoinItself) {
    ext::TempDir tmp;
    Outcome o;
    auto c = movieConfig(ext::fixture("twin.mp4"), tmp / "out.mp4");
    o.bind(c);
    Re_VideoStitchInterface job;
    // This replaces the end lambda bind installed. It is set before init so the job receives it.
    c.videoStitchEnd = [&] {
        job.Stop();  // what the bridge does when the end arrives
        std::lock_guard<std::mutex> l(o.mutex);
        ++o.ends;
        o.cv.notify_all();
    };
    job.init(c);
    job.InitGLES2();
    ASSERT_TRUE(job.Stitch());
    ASSERT_TRUE(o.waitFor([](Outcome& s) { return s.ends + s.errors > 0; }));
    // A later Stop from the test thread must still return and add no error.
    job.Stop();
    EXPECT_EQ(o.ends, 1);
    EXPECT_EQ(o.errors, 0) << o.message;
}

// StitchImage reports before it returns: the counts are checked right away with no waitFor.
TEST(ExportJob, PictureEndsOnceOrFailsOnce) {
    ext::TempDir tmp;
    QImage picture;
    ASSERT_TRUE(pictureSource_read(ext::fixture("twin.png"), picture, nullptr));
    {
        Outcome o;
        // The path stays empty because the picture is handed over directly.
        auto c = movieConfig("", tmp / "out.jpg");
        o.bind(c);
        Re_VideoStitchInterface job;
        job.init(c);
        job.InitGLES2();
        EXPECT_TRUE(job.StitchImage(picture));
        EXPECT_EQ(o.ends, 1);
        EXPECT_EQ(o.errors, 0) << o.message;
    }
    {
        Outcome o;
        auto c = movieConfig("", tmp / "missing/out.jpg");
        o.bind(c);
        Re_VideoStitchInterface job;
        job.init(c);
        job.InitGLES2();
        EXPECT_FALSE(job.StitchImage(picture));
        EXPECT_EQ(o.ends, 0);
        EXPECT_EQ(o.errors, 1);
        // An empty QImage is refused with a second error on the same job.
        EXPECT_FALSE(job.StitchImage(QImage()));
        EXPECT_EQ(o.errors, 2);
    }
}
