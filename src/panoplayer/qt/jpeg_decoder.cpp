#include "panoplayer/qt/jpeg_decoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "panoplayer/qt/image_loader.h"

namespace VexaPanoPlayer {

namespace {

struct ErrorTrap {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void onFatal(j_common_ptr c) { std::longjmp(reinterpret_cast<ErrorTrap*>(c->err)->jump, 1); }
// Warnings (a truncated file, corrupt entropy data) leave the rest of the picture grey, as the
// general decoder does; they are not printed.
void onMessage(j_common_ptr) {}

bool isJpeg(std::FILE* file) {
    unsigned char magic[3] = {};
    const bool yes = std::fread(magic, 1, 3, file) == 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF;
    std::rewind(file);
    return yes;
}

}  // namespace

JpegDecodeResult jpegDecoder_decodeRgba(const char* path, int maxSide, int64_t maxPixels, ImageInfo* info) {
    if (!path || !info) return JpegDecodeResult::NotHandled;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return JpegDecodeResult::NotHandled;
    if (!isJpeg(file)) {
        std::fclose(file);
        return JpegDecodeResult::NotHandled;
    }
    jpeg_decompress_struct cinfo;
    ErrorTrap trap;
    cinfo.err = jpeg_std_error(&trap.pub);
    trap.pub.error_exit = onFatal;
    trap.pub.output_message = onMessage;
    uint8_t* volatile pixels = nullptr;
    if (setjmp(trap.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        std::free(pixels);
        return JpegDecodeResult::NotHandled;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, file);
    jpeg_read_header(&cinfo, TRUE);
    const int64_t w = cinfo.image_width, h = cinfo.image_height;
    const bool colours = cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_GRAYSCALE ||
                         cinfo.jpeg_color_space == JCS_RGB;
    // A picture beyond the limits is decoded scaled down by the general decoder; the header
    // alone decides, so no buffer is made for a size a small file merely claims.
    if (!colours || w <= 0 || h <= 0 || (maxSide > 0 && (w > maxSide || h > maxSide)) || w * h > maxPixels) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        return JpegDecodeResult::NotHandled;
    }
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    const size_t row = size_t(cinfo.output_width) * 4;
    if (cinfo.output_components != 4 || cinfo.output_width != JDIMENSION(w) || cinfo.output_height != JDIMENSION(h)) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        return JpegDecodeResult::NotHandled;
    }
    pixels = static_cast<uint8_t*>(std::malloc(row * size_t(h)));
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(file);
        return JpegDecodeResult::OutOfMemory;
    }
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION left = cinfo.output_height - cinfo.output_scanline;
        const JDIMENSION n = left < 16 ? left : 16;
        for (JDIMENSION i = 0; i < n; ++i) rows[i] = pixels + size_t(cinfo.output_scanline + i) * row;
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0) break;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(file);
    info->data = pixels;
    info->size = int64_t(row) * h;
    info->width = int32_t(w);
    info->height = int32_t(h);
    // As the general decoder reports a JPEG: a 32-bit picture, not 24-bit RGB.
    info->format = 0;
    return JpegDecodeResult::Decoded;
}

}  // namespace VexaPanoPlayer
