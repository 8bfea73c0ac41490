#pragma once
// JPEG files decoded straight into the loader's picture layout: libjpeg writes 8-bit RGBA rows
// into the buffer that is handed on, so there is no intermediate picture, no colour
// conversion pass and no copy.
#include <cstdint>

namespace VexaPanoPlayer {

struct ImageInfo;

enum class JpegDecodeResult {
    Decoded,     // `info` holds the picture (free with imageInfo_free)
    NotHandled,  // not a JPEG, or one this path leaves to the general decoder (CMYK, too
                 // large to decode at full size, a decoding error): nothing was changed
    OutOfMemory,
};

// Decodes the JPEG file at `path` at its full size when neither side exceeds `maxSide`
// (0: no limit) and it has at most `maxPixels` pixels.
JpegDecodeResult jpegDecoder_decodeRgba(const char* path, int maxSide, int64_t maxPixels, ImageInfo* info);

}  // namespace VexaPanoPlayer
