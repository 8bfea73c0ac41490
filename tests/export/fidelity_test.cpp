// Reprojection against an independent tool: an equirectangular picture turned into fisheye
// frames by ffmpeg's v360 and exported back must match the original where the lenses see it.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "export/lens_remap.h"
#include "export/picture_io.h"
#include "export/video_stitch.h"
#include "export_test_util.h"

namespace {

struct Diff {
    double mean = 0;
    double over8 = 0;  // share of compared pixels off by more than 8 grey levels
    int compared = 0;
};

// Grey-level difference over the pixels `keep` accepts (x, y in pixels of a w x h picture).
template <class Keep>
Diff compare(const cv::Mat& a, const cv::Mat& b, Keep keep) {
    cv::Mat ga, gb;
    cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
    Diff d;
    int64_t sum = 0, over = 0;
    for (int y = 0; y < ga.rows; ++y)
        for (int x = 0; x < ga.cols; ++x) {
            if (!keep(x, y, ga.cols, ga.rows)) continue;
            const int e = std::abs(ga.at<uint8_t>(y, x) - gb.at<uint8_t>(y, x));
            sum += e;
            over += e > 8;
            ++d.compared;
        }
    if (d.compared) {
        d.mean = static_cast<double>(sum) / d.compared;
        d.over8 = static_cast<double>(over) / d.compared;
    }
    return d;
}

cv::Mat exportPicture(const std::string& source, int kind, const char* calibration, const std::string& out) {
    Re_VideoStitchInterface_Config c;
    c.path = source;
    c.savepath = out;
    c.panoSize_w = 640;
    c.panoSize_h = 320;
    c.deivceid = kind;
    c.offset = calibration;
    Re_VideoStitchInterface job;
    job.init(c);
    job.InitGLES2();
    if (!job.StitchImageFile()) return {};
    return cv::imread(out, cv::IMREAD_COLOR);
}

}  // namespace

TEST(ExportFidelity, TwinFisheyeFromV360MatchesTheOriginal) {
    ext::TempDir tmp;
    const cv::Mat original = cv::imread(ext::fixture("equi.png"), cv::IMREAD_COLOR);
    const cv::Mat back = exportPicture(ext::fixture("twin.png"), STITCH_SOURCE_TWIN, ext::kTwinCalibration,
                                       tmp / "back.jpg");
    ASSERT_FALSE(original.empty());
    ASSERT_EQ(back.size(), original.size());
    // Masked: the seam bands (the lenses' outer rims, where the blend mixes two samples), the
    // polar caps (where the blend widens) and the outer columns.
    const Diff d = compare(original, back, [](int x, int y, int w, int h) {
        const double deg = 360.0 * (x + 0.5) / w;
        if (std::fabs(deg - 90) < 12 || std::fabs(deg - 270) < 12) return false;
        if (y < h / 8 || y >= h - h / 10) return false;
        return x > 2 && x < w - 3;
    });
    EXPECT_GT(d.compared, 100000);
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LT(d.over8, 0.01);
    // Without the seam mask the blend zone is still close.
    const Diff all = compare(original, back, [](int, int y, int, int h) { return y >= h / 8 && y < h - h / 10; });
    EXPECT_LT(all.mean, 4.0);
}

TEST(ExportFidelity, SingleFisheyeFromV360MatchesTheOriginal) {
    ext::TempDir tmp;
    const cv::Mat original = cv::imread(ext::fixture("equi.png"), cv::IMREAD_COLOR);
    const cv::Mat back = exportPicture(ext::fixture("single.png"), STITCH_SOURCE_SINGLE, ext::kSingleCalibration,
                                       tmp / "back.jpg");
    ASSERT_FALSE(original.empty());
    ASSERT_EQ(back.size(), original.size());
    // The lens sees 100 degrees from the zenith; the pole itself is a single point of the lens.
    const Diff d = compare(original, back, [](int x, int y, int w, int h) {
        const double polar = 180.0 * (y + 0.5) / h;
        return polar > 20 && polar < 95 && x > 2 && x < w - 3;
    });
    EXPECT_GT(d.compared, 50000);
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LT(d.over8, 0.01);
    // Beyond the lens the picture is black.
    cv::Mat grey;
    cv::cvtColor(back.rowRange(back.rows * 100 / 180 + 2, back.rows), grey, cv::COLOR_BGR2GRAY);
    EXPECT_LT(cv::mean(grey)[0], 3.0);
}

TEST(ExportFidelity, FlatSourceKeepsColoursAndOrientation) {
    // A flat picture scaled to the same size comes back unchanged apart from the JPEG.
    ext::TempDir tmp;
    const cv::Mat original = cv::imread(ext::fixture("equi.png"), cv::IMREAD_COLOR);
    const cv::Mat back = exportPicture(ext::fixture("equi.png"), STITCH_SOURCE_FLAT, "", tmp / "back.jpg");
    ASSERT_EQ(back.size(), original.size());
    const Diff d = compare(original, back, [](int, int, int, int) { return true; });
    EXPECT_LT(d.mean, 1.5);
    // Colour, not just grey: the mean of each channel stays.
    const cv::Scalar mo = cv::mean(original), mb = cv::mean(back);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mo[k], mb[k], 2.0) << "channel " << k;
}

TEST(ExportFidelity, YuvPlanesAndBgrPicturesUseTheSameTable) {
    // The 4:2:0 path (movies) and the BGR path (pictures) sample the same places: the luma of a
    // grey picture remapped as a plane equals the remapped BGR picture's channels.
    const cv::Mat original = cv::imread(ext::fixture("twin.png"), cv::IMREAD_GRAYSCALE);
    ASSERT_FALSE(original.empty());
    int rc = 0;
    LensRemap* remap = lensRemap_create(STITCH_SOURCE_TWIN, ext::kTwinCalibration, original.cols, original.rows, 640,
                                        320, &rc);
    ASSERT_NE(remap, nullptr) << lensRemap_errorString(rc);
    cv::Mat bgr;
    cv::cvtColor(original, bgr, cv::COLOR_GRAY2BGR);
    cv::Mat outBgr(320, 640, CV_8UC3), outY(320, 640, CV_8UC1);
    lensRemap_applyBgr(remap, bgr.data, static_cast<int>(bgr.step), outBgr.data, static_cast<int>(outBgr.step), 2);
    const uint8_t fill = 0;
    remapTable_apply(&remap->luma, original.data, static_cast<int>(original.step), outY.data,
                     static_cast<int>(outY.step), 1, &fill, 0, 320);
    cv::Mat channels[3];
    cv::split(outBgr, channels);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(cv::norm(channels[k], outY, cv::NORM_INF), 0) << "channel " << k;
    lensRemap_delete(remap);
}

// The export is what the player shows: the bundled twin-lens sample exported with the
// calibration it carries, against the player's own flat view of the same frame (`halvion
// render`, the player's upload and models), and the export's middle, viewed through
// ffmpeg's v360, against the view the player opens with.
TEST(ExportFidelity, SampleExportMatchesThePlayersViews) {
    ext::TempDir tmp;
    const std::string cli = HALVION_CLI;
    const std::string sample = std::string(HALVION_TEST_SOURCE_DIR) + "/assets/sample/sample_twin_fisheye.mp4";
    const std::string cal = "2_320_320_320_180_0_0_320_960_320_0_0_0_1280_640_0_0_200_200";  // its tag
    std::string log;
    ASSERT_EQ(ext::run(cli + " export -q -s 1024x512 " + sample + " " + tmp / "out.mp4", &log), 0) << log;
    ASSERT_EQ(ext::run("ffmpeg -nostdin -v error -y -i " + tmp / "out.mp4" + " -frames:v 1 " + tmp / "export.png"), 0);
    const struct {
        const char* name;
        std::string player;     // halvion render arguments
        std::string fromExport; // the same view made from the exported frame
        double maxMean;
    } views[] = {
        {"flat view", "--mode 6 --size 1024x512", "null", 3.0},
        {"first view", "--mode 1 --fov 90 --size 512x512", "v360=input=e:output=flat:h_fov=90:v_fov=90:w=512:h=512", 4.0},
    };
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        ASSERT_EQ(ext::run(cli + " render --device 2002 --calibration " + cal + " --time 0 " + v.player + " -o " +
                               tmp / "player.png" + " " + sample, &log),
                  0)
            << log;
        ASSERT_EQ(ext::run("ffmpeg -nostdin -v error -y -i " + tmp / "export.png" + " -vf " + v.fromExport + " " +
                           tmp / "ref.png"),
                  0);
        const cv::Mat player = cv::imread(tmp / "player.png", cv::IMREAD_COLOR);
        const cv::Mat ref = cv::imread(tmp / "ref.png", cv::IMREAD_COLOR);
        ASSERT_FALSE(player.empty());
        ASSERT_EQ(player.size(), ref.size());
        // Away from the poles, where the frame holds few pixels.
        const Diff d = compare(player, ref, [](int, int y, int, int h) { return y >= h / 8 && y < h - h / 8; });
        EXPECT_GT(d.compared, 100000);
        EXPECT_LT(d.mean, v.maxMean);
    }
}
