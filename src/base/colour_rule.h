#pragma once
// The colour matrix a YUV picture is read with, shared by the player and the exporter so that
// an export looks as the player shows its source.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// `colorspace` is the picture's FFmpeg matrix tag (AVColorSpace). A tagged picture keeps its
// tag; an unmarked one (unspecified, or RGB/reserved values a YUV picture cannot carry)
// follows the usual convention: BT.709 from HD sizes up (1280 wide or more than 576 high),
// BT.601 (AVCOL_SPC_SMPTE170M) below.
int colourRule_yuvMatrix(int colorspace, int width, int height);

// Whether a matrix tag (as colourRule_yuvMatrix returns it) is one of BT.601's names.
int colourRule_isBt601(int colorspace);

#ifdef __cplusplus
}
#endif
