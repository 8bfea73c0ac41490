// Overlays: the format table, linking without copies, and conversions checked against the
// ffmpeg command-line tool converting the same picture.
#include "media/sdl/sdl_vout.h"
#include "media/sdl/sdl_vout_ffmpeg.h"
#include "temp_dir.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
}

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Picture width used for every generated clip and frame; the matching height is 50, so 4:2:0
// chroma planes are 49×25.
const int W = 98;  // not a multiple of any alignment
const int H = 50;


// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, which callers
// then see as an empty result or a size mismatch.
std::vector<uint8_t> read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// True only when the shell reports exit status 0, so an ffmpeg error and an ffmpeg that cannot be
// started both give false.
bool run(const std::string &cmd)
{
    return system(cmd.c_str()) == 0;
}

// The test picture in a given pixel format, produced by ffmpeg itself.
std::string source_raw(const char *pix_fmt)
{
    std::string path = private_temp_dir("overlay") + "/src_" + pix_fmt + ".raw";
    // The raw file is kept in the private temp dir and reused while it is readable, so ffmpeg
    // renders each source format once. If generation fails, the empty string is returned and
    // reference() treats it as a failure.
    if (access(path.c_str(), R_OK) != 0) {
        // One testsrc2 frame at W×H, written as headerless rawvideo in the requested pixel format.
        std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(W) + "x" +
                          std::to_string(H) + ":rate=1 -frames:v 1 -pix_fmt " + pix_fmt + " -f rawvideo " + path;
        if (!run(cmd))
            return "";
    }
    return path;
}

// The reference conversion of the source by the ffmpeg tool (bilinear, same size).
std::vector<uint8_t> reference(const char *src_fmt, const char *dst_fmt)
{
    std::string src = source_raw(src_fmt);
    std::string out = private_temp_dir("overlay") + "/ref_" + src_fmt + "_" + dst_fmt + ".raw";
    // Both sides have the same size, so ffmpeg only changes the pixel format; -sws_flags bilinear
    // fixes the scaler used for the reference.
    std::string cmd = std::string("ffmpeg -v error -y -f rawvideo -pix_fmt ") + src_fmt + " -s " + std::to_string(W) +
                      "x" + std::to_string(H) + " -i " + src + " -sws_flags bilinear -pix_fmt " + dst_fmt +
                      " -f rawvideo " + out;
    // The source is generated before this check. An empty source path or a failed conversion both
    // yield an empty vector, which the conversion test rejects.
    if (src.empty() || !run(cmd))
        return {};
    return read_file(out);
}

// A reference-counted frame holding the raw source picture.
AVFrame *load_frame(const char *pix_fmt, int width = W, int height = H)
{
    std::vector<uint8_t> raw = read_file(source_raw(pix_fmt));
    AVPixelFormat fmt = av_get_pix_fmt(pix_fmt);
    AVFrame *f = av_frame_alloc();
    f->format = fmt;
    f->width = width;
    f->height = height;
    // With alignment 0, av_frame_get_buffer picks its own alignment, so with W = 98 the frame's
    // linesizes can be wider than the tightly packed raw rows.
    if (av_frame_get_buffer(f, 0) < 0)
        return nullptr;
    // Only a W×H frame receives the picture; other sizes keep the buffer as allocated.
    if (width == W && height == H) {
        uint8_t *src_data[4];
        int src_linesize[4];
        // Alignment 1 describes the raw file as packed planes. The size check refuses a file
        // shorter than one picture; for example, yuv420p needs 98*50 + 2*49*25 = 7350 bytes.
        if (av_image_fill_arrays(src_data, src_linesize, raw.data(), fmt, W, H, 1) < 0 ||
            raw.size() < (size_t)av_image_get_buffer_size(fmt, W, H, 1))
            return nullptr;
        // av_image_copy copies row by row, from the packed source pitch to the frame's padded
        // linesize.
        av_image_copy(f->data, f->linesize, (const uint8_t **)src_data, src_linesize, fmt, W, H);
    }
    return f;
}

// Packs the overlay's planes (rows of the picture width only) in the reference's layout.
std::vector<uint8_t> pack_overlay(SDL_VoutOverlay *o, AVPixelFormat layout, bool swap_uv)
{
    const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(layout);
    int linesize[4];
    // Linesizes of the reference layout at the overlay width, with no padding: 49 bytes for a
    // yuv420p chroma row, 98 for nv12's interleaved UV plane and 392 for rgb0.
    av_image_fill_linesizes(linesize, layout, o->w);
    std::vector<uint8_t> out;
    int nplanes = av_pix_fmt_count_planes(layout);
    for (int p = 0; p < nplanes; p++) {
        int src_plane = p;
        // YV12 stores V in overlay plane 1 and U in plane 2, so packed plane 1 (U) is read from
        // overlay plane 2 and the reverse.
        if (swap_uv && (p == 1 || p == 2))
            src_plane = 3 - p;
        // Planes 1 and 2 take the ceil-shifted chroma height, so 50 rows at 4:2:0 give 25. Packed
        // layouts such as rgb0 or uyvy422 have only plane 0.
        int rows = (p == 1 || p == 2) ? AV_CEIL_RSHIFT(o->h, desc->log2_chroma_h) : o->h;
        for (int y = 0; y < rows; y++) {
            const uint8_t *row = o->pixels[src_plane] + (size_t)y * o->pitches[src_plane];
            // Only the first linesize[p] bytes of each row are kept. This drops the overlay's
            // pitch padding, so the result lines up byte for byte with ffmpeg's packed output.
            out.insert(out.end(), row, row + linesize[p]);
        }
    }
    return out;
}

// Returns the largest difference between two equally long buffers. With rgb565, each little-endian
// 16-bit pixel is first split into its 5-6-5 fields, because one step in a field can move a byte
// by much more. Example: 0x07E0 and 0x07C0 differ by 1 in green (63 vs 62), but their low bytes
// differ by 32.
int max_abs_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, bool rgb565)
{
    int worst = 0;
    if (rgb565) {
        for (size_t i = 0; i + 1 < a.size(); i += 2) {
            int pa = a[i] | (a[i + 1] << 8), pb = b[i] | (b[i + 1] << 8);
            int d[3] = {abs((pa >> 11) - (pb >> 11)), abs(((pa >> 5) & 63) - ((pb >> 5) & 63)), abs((pa & 31) - (pb & 31))};
            for (int v : d)
                worst = std::max(worst, v);
        }
        return worst;
    }
    for (size_t i = 0; i < a.size(); i++) {
        int d = abs((int)a[i] - (int)b[i]);
        // Setting HV_DEBUG_DIFF prints each position where a new worst difference appears, which
        // helps locate the plane and row.
        if (d > worst && getenv("HV_DEBUG_DIFF"))
            fprintf(stderr, "diff at %zu: %d vs %d\n", i, a[i], b[i]);
        worst = std::max(worst, d);
    }
    return worst;
}

// The table fixes SDL_VoutFFmpeg_BufferWidth per format. For example, I420 at 1920 gives 2048 and
// RV32 at 1919 gives 1920, while VTB and width 0 give 0.
TEST(SdlOverlay, BufferWidthTable)
{
    struct Case {
        Uint32 fcc;
        int width;
        int expected;
    };
    const Case cases[] = {
        {SDL_FCC_I420, 1920, 2048}, {SDL_FCC_I420, 2048, 4096}, {SDL_FCC_YV12, 1, 2},     {SDL_FCC_I4AL, 1000, 1024},
        {SDL_FCC_NV12, 640, 1024},  {SDL_FCC_RV32, 1919, 1920}, {SDL_FCC_RV24, 1918, 1920}, {SDL_FCC_RV16, 1913, 1920},
        {SDL_FCC__VDA, 1921, 1936}, {SDL_FCC__VTB, 64, 0},      {SDL_FCC_I420, 0, 0},
    };
    for (const Case &c : cases) {
        // The FourCC's four bytes are printed as text, so a failing case names its format.
        SCOPED_TRACE(std::string((const char *)&c.fcc, 4) + " " + std::to_string(c.width));
        EXPECT_EQ(SDL_VoutFFmpeg_BufferWidth(c.fcc, c.width), c.expected);
    }
    // A created overlay reports the buffer width through its managed frame and pitches.
    SDL_VoutOverlay *o = SDL_VoutFFmpeg_CreateOverlayFormat(1920, 1080, AV_PIX_FMT_YUV420P, SDL_FCC_I420);
    ASSERT_NE(o, nullptr);
    // The managed frame is allocated at the buffer width while o->w keeps the requested 1920. The
    // chroma pitch is half the luma pitch because I420 chroma is half width.
    EXPECT_EQ(SDL_VoutFFmpeg_GetManagedFrame(o)->width, 2048);
    EXPECT_EQ(o->pitches[0], 2048);
    EXPECT_EQ(o->pitches[1], 1024);
    EXPECT_EQ(o->planes, 3);
    EXPECT_EQ(o->w, 1920);
    SDL_VoutFreeYUVOverlay(o);
}

TEST(SdlOverlay, CreationResolvesAndRejectsFormats)
{
    struct Case {
        Uint32 request;
        int frame_format;
        Uint32 expected;  // 0 = refused
        int planes;
    };
    // ES2 is resolved from the frame format: 10-bit 4:4:4 becomes I4AL and 4:2:0 becomes I420. The
    // other accepted codes are kept as requested, while an unknown code or VTB yields a null
    // overlay.
    const Case cases[] = {
        {SDL_FCC__ES2, AV_PIX_FMT_YUV444P10LE, SDL_FCC_I4AL, 3},
        {SDL_FCC__ES2, AV_PIX_FMT_YUV420P, SDL_FCC_I420, 3},
        {SDL_FCC__VDA, AV_PIX_FMT_YUV420P, SDL_FCC__VDA, 3},
        {SDL_FCC_NV12, AV_PIX_FMT_NV12, SDL_FCC_NV12, 2},
        {SDL_FCC_RV32, AV_PIX_FMT_YUV420P, SDL_FCC_RV32, 1},
        {SDL_FOURCC('A', 'B', 'C', 'D'), AV_PIX_FMT_YUV420P, 0, 0},
        {SDL_FCC__VTB, AV_PIX_FMT_YUV420P, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string((const char *)&c.request, 4));
        SDL_VoutOverlay *o = SDL_VoutFFmpeg_CreateOverlayFormat(W, H, c.frame_format, c.request);
        if (!c.expected) {
            EXPECT_EQ(o, nullptr);
            continue;
        }
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->format, c.expected);
        EXPECT_EQ(o->planes, c.planes);
        EXPECT_EQ(o->is_private, 0);
        SDL_VoutFreeYUVOverlay(o);
    }
    // A zero width or a negative height is refused for both a YUV and an RGB format.
    EXPECT_EQ(SDL_VoutFFmpeg_CreateOverlayFormat(0, H, AV_PIX_FMT_YUV420P, SDL_FCC_I420), nullptr);
    EXPECT_EQ(SDL_VoutFFmpeg_CreateOverlayFormat(W, -1, AV_PIX_FMT_YUV420P, SDL_FCC_RV32), nullptr);
}

TEST(SdlOverlay, MatchingLayoutsAreLinkedWithoutCopy)
{
    struct Case {
        Uint32 fcc;
        const char *pix_fmt;
        bool swap;
        int full_range;
    };
    // In each case the frame's planes already fit the overlay, so the fill links the frame instead
    // of converting it. YV12 takes the frame's planes 2 and 1 as its planes 1 and 2, and the
    // JPEG-range yuvj420p sets full_range.
    const Case cases[] = {
        {SDL_FCC_I420, "yuv420p", false, 0},
        {SDL_FCC_I420, "yuvj420p", false, 1},
        {SDL_FCC_YV12, "yuv420p", true, 0},
        {SDL_FCC_I4AL, "yuv444p10le", false, 0},
        {SDL_FCC_NV12, "nv12", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pix_fmt);
        AVFrame *f = load_frame(c.pix_fmt);
        ASSERT_NE(f, nullptr);
        SDL_VoutOverlay *o = SDL_VoutFFmpeg_CreateOverlayFormat(W, H, f->format, c.fcc);
        ASSERT_NE(o, nullptr);
        // The fill happens between lock and unlock, and each call must return 0.
        ASSERT_EQ(SDL_VoutLockYUVOverlay(o), 0);
        ASSERT_EQ(SDL_VoutFillFrameYUVOverlay(o, f), 0);
        ASSERT_EQ(SDL_VoutUnlockYUVOverlay(o), 0);
        // Equal pointers and pitches show that the overlay points into the frame's own buffers
        // rather than into a copy.
        EXPECT_EQ(o->pixels[0], f->data[0]);
        EXPECT_EQ(o->pitches[0], f->linesize[0]);
        EXPECT_EQ(o->pixels[1], f->data[c.swap ? 2 : 1]);
        if (o->planes == 3)
            EXPECT_EQ(o->pixels[2], f->data[c.swap ? 1 : 2]);
        EXPECT_EQ(o->full_range, c.full_range);
        ASSERT_NE(SDL_VoutFFmpeg_GetLinkedFrame(o), nullptr);
        // The overlay holds its own reference: the decoder may drop its frame.
        uint8_t first = f->data[0][0];
        // The byte is read through the overlay after the test's frame is freed, which only works
        // while the overlay still holds a reference to the buffer.
        av_frame_free(&f);
        EXPECT_EQ(o->pixels[0][0], first);
        // Unref drops the link, after which no linked frame is reported.
        SDL_VoutUnrefYUVOverlay(o);
        EXPECT_EQ(SDL_VoutFFmpeg_GetLinkedFrame(o), nullptr);
        SDL_VoutFreeYUVOverlay(o);
    }
}

TEST(SdlOverlay, ConversionsMatchTheFfmpegTool)
{
    struct Case {
        const char *src;
        Uint32 fcc;
        const char *ref_fmt;  // what the overlay holds
        bool swap_uv;         // YV12: overlay planes are Y, V, U
        int tolerance;
    };
    // Each source is converted both by the overlay and by ffmpeg into ref_fmt, the layout the
    // FourCC holds. Tolerances of 1 or 2 allow for rounding differences between the two
    // conversions.
    const Case cases[] = {
        {"yuv420p", SDL_FCC_RV32, "rgb0", false, 2},
        {"yuv420p", SDL_FCC_RV24, "rgb24", false, 2},
        {"yuv420p", SDL_FCC_RV16, "rgb565le", false, 1},
        {"yuv420p", SDL_FCC__VDA, "uyvy422", false, 1},
        {"yuv420p", SDL_FCC_I4AL, "yuv444p10le", false, 2},
        {"yuv422p", SDL_FCC_I420, "yuv420p", false, 1},
        {"yuv422p", SDL_FCC_YV12, "yuv420p", true, 1},
        {"nv12", SDL_FCC_I420, "yuv420p", false, 1},
        {"yuv420p", SDL_FCC_NV12, "nv12", false, 1},
        {"rgb24", SDL_FCC_I420, "yuv420p", false, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.src) + " -> " + std::string((const char *)&c.fcc, 4));
        std::vector<uint8_t> ref = reference(c.src, c.ref_fmt);
        ASSERT_FALSE(ref.empty()) << "ffmpeg reference missing";
        AVFrame *f = load_frame(c.src);
        ASSERT_NE(f, nullptr);
        SDL_VoutOverlay *o = SDL_VoutFFmpeg_CreateOverlayFormat(W, H, f->format, c.fcc);
        ASSERT_NE(o, nullptr);
        ASSERT_EQ(SDL_VoutFillFrameYUVOverlay(o, f), 0);
        // A converted overlay has no linked frame, and its pitch is that of its own managed frame.
        EXPECT_EQ(SDL_VoutFFmpeg_GetLinkedFrame(o), nullptr);
        EXPECT_EQ(o->pitches[0], SDL_VoutFFmpeg_GetManagedFrame(o)->linesize[0]);
        std::vector<uint8_t> got = pack_overlay(o, av_get_pix_fmt(c.ref_fmt), c.swap_uv);
        // Equal sizes confirm that pack_overlay rebuilt the reference layout before any byte is
        // compared.
        ASSERT_EQ(got.size(), ref.size());
        EXPECT_LE(max_abs_diff(got, ref, c.fcc == SDL_FCC_RV16), c.tolerance);
        // A second fill reuses the buffer.
        const Uint8 *buffer = o->pixels[0];
        ASSERT_EQ(SDL_VoutFillFrameYUVOverlay(o, f), 0);
        // The same pixel pointer after a second fill shows that the managed buffer was kept rather
        // than allocated again.
        EXPECT_EQ(o->pixels[0], buffer);
        av_frame_free(&f);
        SDL_VoutFreeYUVOverlay(o);
    }
}

// Guards g_log, since libav may call the log callback from any thread.
std::mutex g_log_mutex;
std::string g_log;

// Appends messages at AV_LOG_INFO or more severe (numerically lower levels) to g_log. vsnprintf
// cuts each message at 1023 characters.
void capture_log(void *, int level, const char *fmt, va_list vl)
{
    if (level > AV_LOG_INFO)
        return;
    char line[1024];
    vsnprintf(line, sizeof(line), fmt, vl);
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log += line;
}

TEST(SdlOverlay, UnfillablePicturesAreDroppedWithAnError)
{
    // Installed globally for this test and restored to the default at its end.
    av_log_set_callback(capture_log);
    SDL_VoutOverlay *o = SDL_VoutFFmpeg_CreateOverlayFormat(W, H, AV_PIX_FMT_YUV420P, SDL_FCC_RV32);
    ASSERT_NE(o, nullptr);

    // A freshly allocated frame has no format or data, so the fill must fail.
    AVFrame *empty = av_frame_alloc();
    EXPECT_LT(SDL_VoutFillFrameYUVOverlay(o, empty), 0);
    EXPECT_LT(SDL_VoutFillFrameYUVOverlay(o, nullptr), 0);

    // A hardware surface without a device to download from.
    AVFrame *hw = av_frame_alloc();
    // A VAAPI frame with a non-null dummy data pointer but no hardware frames context, so there is
    // nothing to download from.
    hw->format = AV_PIX_FMT_VAAPI;
    hw->width = W;
    hw->height = H;
    uint8_t dummy[16] = {0};
    hw->data[0] = dummy;
    EXPECT_LT(SDL_VoutFillFrameYUVOverlay(o, hw), 0);

    // A pixel format that cannot be converted.
    AVFrame *odd = av_frame_alloc();
    // A format value past AV_PIX_FMT_NB has no pixel format descriptor.
    odd->format = AV_PIX_FMT_NB + 5;
    odd->width = W;
    odd->height = H;
    odd->data[0] = dummy;
    EXPECT_LT(SDL_VoutFillFrameYUVOverlay(o, odd), 0);

    // The overlay still works afterwards.
    AVFrame *good = load_frame("yuv420p");
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(SDL_VoutFillFrameYUVOverlay(o, good), 0);
    // The RGB overlay reports full range after this fill.
    EXPECT_EQ(o->full_range, 1);  // RGB

    // A frame of another size than the overlay is converted to the overlay's size, not linked.
    SDL_VoutOverlay *i420 = SDL_VoutFFmpeg_CreateOverlayFormat(W / 2, H / 2, AV_PIX_FMT_YUV420P, SDL_FCC_I420);
    ASSERT_NE(i420, nullptr);
    // The W×H frame cannot be linked into a (W/2)×(H/2) overlay, so it is scaled and the linked
    // frame stays null.
    EXPECT_EQ(SDL_VoutFillFrameYUVOverlay(i420, good), 0);
    EXPECT_EQ(SDL_VoutFFmpeg_GetLinkedFrame(i420), nullptr);

    // No platform pixel buffers here: null, with the line naming the overlay kind.
    g_log.clear();
    EXPECT_EQ(SDL_VoutOverlayVideoToolBox_GetCVPixelBufferRef(o), nullptr);
    // The message has to reach the installed av_log callback to appear in g_log.
    EXPECT_NE(g_log.find("unsupported method"), std::string::npos) << g_log;
    EXPECT_EQ(SDL_VoutOverlayVideoToolBox_GetCVPixelBufferRef(nullptr), nullptr);

    av_frame_free(&empty);
    // The data pointers are cleared before freeing, so no frame keeps the address of the stack
    // array dummy.
    hw->data[0] = nullptr;
    av_frame_free(&hw);
    odd->data[0] = nullptr;
    av_frame_free(&odd);
    av_frame_free(&good);
    SDL_VoutFreeYUVOverlay(o);
    SDL_VoutFreeYUVOverlay(i420);
    // Puts libav's default logger back so later tests print normally.
    av_log_set_callback(av_log_default_callback);
}

TEST(SdlVout, OutputDispatchAndDisplayChecks)
{
    // A software Linux vout with I420 set as its overlay format; overlays created through it take
    // that format.
    SDL_Vout *vout = SDL_VoutLinux_CreateForSoftware();
    ASSERT_NE(vout, nullptr);
    EXPECT_EQ(SDL_VoutSetOverlayFormat(vout, SDL_FCC_I420), 0);
    SDL_VoutOverlay *o = SDL_Vout_CreateOverlay(W, H, AV_PIX_FMT_YUV420P, vout);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->format, SDL_FCC_I420);
    EXPECT_EQ(SDL_VoutDisplayYUVOverlay(vout, o), 0);
    // Display refuses a null overlay, and also one whose width has been set to 0.
    EXPECT_EQ(SDL_VoutDisplayYUVOverlay(vout, nullptr), -1);
    o->w = 0;
    EXPECT_EQ(SDL_VoutDisplayYUVOverlay(vout, o), -1);
    SDL_VoutFreeYUVOverlay(o);
    // A hardware-marked frame format still gets an addressable overlay.
    o = SDL_Vout_CreateOverlay(W, H, SDL_FRAME_FORMAT_HW_MARKER, vout);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->is_private, 0);
    SDL_VoutFreeYUVOverlay(o);
    SDL_VoutFree(vout);

    // Wrappers ignore null objects and missing operations.
    EXPECT_EQ(SDL_VoutDisplayYUVOverlay(nullptr, nullptr), -1);
    EXPECT_EQ(SDL_Vout_CreateOverlay(W, H, 0, nullptr), nullptr);
    EXPECT_EQ(SDL_VoutLockYUVOverlay(nullptr), -1);
    EXPECT_EQ(SDL_VoutFillFrameYUVOverlay(nullptr, nullptr), -1);
    SDL_VoutUnrefYUVOverlay(nullptr);
    SDL_VoutFreeYUVOverlay(nullptr);
    SDL_VoutFree(nullptr);
}

}  // namespace
