/*
 * Picks the YUV matrix a picture is read with from its FFmpeg tag and size, and tells whether a
 * tag is a BT.601 name.
 */
#include "base/colour_rule.h"

#include <libavutil/pixfmt.h>

extern "C" int colourRule_yuvMatrix(int colorspace, int width, int height) {
    switch (colorspace) {
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RGB:
    case AVCOL_SPC_RESERVED:
        return width >= 1280 || height > 576 ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    default:
        // A tag outside FFmpeg's enum range falls back to SMPTE170M.
        return colorspace >= 0 && colorspace < AVCOL_SPC_NB ? colorspace : AVCOL_SPC_SMPTE170M;
    }
}

extern "C" int colourRule_isBt601(int colorspace) {
    return colorspace == AVCOL_SPC_BT470BG || colorspace == AVCOL_SPC_SMPTE170M || colorspace == AVCOL_SPC_FCC;
}
