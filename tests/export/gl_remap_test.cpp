// The GL pass and the CPU tables produce the same picture.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "export/gl_remap.h"
#include "export/lens_remap.h"
#include "export/stitch_config.h"
#include "export_test_util.h"

// Each case turns a fixture into an I420 frame, remaps it with the CPU tables and again with the
// GL pass built from the same LensRemap, then requires all three planes to agree. The 480 x 240
// case runs the twin tables at a second output size, and the flat case uses an empty calibration.
TEST(ExportGlPass, MatchesTheCpuTablesForEveryKind) {
    struct Case {
        const char* name;
        int kind;
        const char* fixture;
        const char* calibration;
        int outW, outH;
    } cases[] = {
        {"twin", STITCH_SOURCE_TWIN, "twin.png", ext::kTwinCalibration, 640, 320},
        {"twin, other output size", STITCH_SOURCE_TWIN, "twin.png", ext::kTwinCalibration, 480, 240},
        {"single", STITCH_SOURCE_SINGLE, "single.png", ext::kSingleCalibration, 640, 320},
        {"flat", STITCH_SOURCE_FLAT, "equi.png", "", 320, 160},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat bgr = cv::imread(ext::fixture(c.fixture), cv::IMREAD_COLOR);
        ASSERT_FALSE(bgr.empty());
        cv::Mat i420;
        cv::cvtColor(bgr, i420, cv::COLOR_BGR2YUV_I420);
        const int w = bgr.cols, h = bgr.rows;
        // Plane starts in the contiguous buffer cvtColor makes: Y takes w*h bytes, then U and V
        // take (w/2)*(h/2) each. For 640 x 320 that is 204800 bytes, then 51200 each. The fixtures
        // have even sides, so the halves are exact.
        const uint8_t* src[3] = {i420.data, i420.data + w * h, i420.data + w * h + (w / 2) * (h / 2)};
        const int srcStride[3] = {w, w / 2, w / 2};
        int rc = 0;
        LensRemap* remap = lensRemap_create(c.kind, c.calibration, w, h, c.outW, c.outH, &rc);
        ASSERT_NE(remap, nullptr) << lensRemap_errorString(rc);
        // The chroma outputs are half width and half height, to match the 4:2:0 layout the remap
        // writes.
        cv::Mat cpu[3] = {cv::Mat(c.outH, c.outW, CV_8UC1), cv::Mat(c.outH / 2, c.outW / 2, CV_8UC1),
                          cv::Mat(c.outH / 2, c.outW / 2, CV_8UC1)};
        // The GL luma starts at 7 rather than uninitialised memory, so a pixel the GL pass leaves
        // unwritten is unlikely to match the CPU result by chance.
        cv::Mat gpu[3] = {cv::Mat(c.outH, c.outW, CV_8UC1, cv::Scalar(7)), cv::Mat(c.outH / 2, c.outW / 2, CV_8UC1),
                          cv::Mat(c.outH / 2, c.outW / 2, CV_8UC1)};
        uint8_t* cpuP[3] = {cpu[0].data, cpu[1].data, cpu[2].data};
        uint8_t* gpuP[3] = {gpu[0].data, gpu[1].data, gpu[2].data};
        // Freshly allocated single-channel Mats are continuous, so each output stride equals that
        // plane's width.
        const int dstStride[3] = {c.outW, c.outW / 2, c.outW / 2};
        lensRemap_applyYuv420(remap, src, srcStride, cpuP, dstStride, 2);
        std::string err;
        // The GL pass is made from the same remap object, so both paths sample from identical
        // tables. On failure err carries the reason.
        GlRemap* gl = glRemap_create(remap, &err);
        ASSERT_NE(gl, nullptr) << err;
        ASSERT_TRUE(glRemap_applyYuv420(gl, src, srcStride, gpuP, dstStride));
        // The GL object is released before the LensRemap it was built from.
        glRemap_delete(gl);
        for (int p = 0; p < 3; ++p) {
            cv::Mat diff;
            cv::absdiff(cpu[p], gpu[p], diff);
            double maxDiff = 0;
            cv::minMaxLoc(diff, nullptr, &maxDiff);
            // At most one level apart anywhere, and a mean under 0.1, so only scattered off-by-one
            // pixels can pass.
            EXPECT_LE(maxDiff, 1) << "plane " << p;
            EXPECT_LT(cv::mean(diff)[0], 0.1) << "plane " << p;
        }
        lensRemap_delete(remap);
    }
}
