// The matrix a YUV picture is read with, by the player and the exporter alike.
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include "base/colour_rule.h"

// A tagged matrix is kept. An unspecified, reserved or unknown tag is chosen by picture size: the
// two smaller sizes get SMPTE170M and the larger ones get BT709.
TEST(ColourRule, TaggedPicturesKeepTheirMatrixUnmarkedOnesFollowTheirSize) {
    const struct {
        int tag, width, height, expect;
    } cases[] = {
        {AVCOL_SPC_UNSPECIFIED, 640, 320, AVCOL_SPC_SMPTE170M},
        {AVCOL_SPC_UNSPECIFIED, 720, 576, AVCOL_SPC_SMPTE170M},
        {AVCOL_SPC_UNSPECIFIED, 1280, 640, AVCOL_SPC_BT709},
        {AVCOL_SPC_UNSPECIFIED, 1024, 720, AVCOL_SPC_BT709},
        {AVCOL_SPC_RESERVED, 3840, 1920, AVCOL_SPC_BT709},
        {AVCOL_SPC_BT709, 640, 320, AVCOL_SPC_BT709},
        {AVCOL_SPC_BT470BG, 3840, 1920, AVCOL_SPC_BT470BG},
        {AVCOL_SPC_BT2020_NCL, 3840, 1920, AVCOL_SPC_BT2020_NCL},
        {9999, 640, 320, AVCOL_SPC_SMPTE170M},
    };
    for (const auto& c : cases)
        EXPECT_EQ(colourRule_yuvMatrix(c.tag, c.width, c.height), c.expect)
            << "tag " << c.tag << " " << c.width << "x" << c.height;
    // Both SMPTE170M and BT470BG count as BT.601, while BT709 does not.
    EXPECT_TRUE(colourRule_isBt601(AVCOL_SPC_SMPTE170M));
    EXPECT_TRUE(colourRule_isBt601(AVCOL_SPC_BT470BG));
    EXPECT_FALSE(colourRule_isBt601(AVCOL_SPC_BT709));
}
