// halvion render: one view of a panorama rendered off-screen to a picture, through the
// same upload, conversion and render core the player uses.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "base/atomic_file.h"
#include "base/colour_rule.h"
#include "base/cli_text.h"
#include "cli_diagnose.h"
#include "commands.h"
#include "mediameta/ffmpeg_utils.h"
#include "mediameta/layout_read.h"
#include "render/compat/pano_render_compat.h"
#include "render/core/pano_types.h"
#include "render/headless/headless_gl.h"
#include "render/model/calibration.h"

namespace {

// The help goes to stdout for -h and --help, and to stderr when the arguments are unusable.
void printHelp(FILE* out) {
    std::fprintf(out,
        "Usage: halvion render -o OUTPUT [options] [--] INPUT\n"
        "Renders one view of a panorama picture (JPEG/PNG) or of one movie frame.\n\n"
        "  -o, --output FILE      PNG or JPEG file to write (by extension: .png, .jpg, .jpeg).\n"
        "                         An existing regular file is replaced whole once the picture\n"
        "                         is complete; a symbolic link is followed. A folder, device or\n"
        "                         FIFO is refused, and so is the input itself.\n"
        "  --device ID            0 equirectangular (default), 1/11 single lens, 2002 twin lens\n"
        "  --calibration STRING   lens calibration string; required for devices 1, 11, 2002\n"
        "  --mode N               1 perspective (default), 2 fisheye, 3/4 VR, 5 as recorded,\n"
        "                         6 flat, 7 little planet, 8 curve\n"
        "  --yaw DEG              horizontal look-at as in the player (0 = picture centre,\n"
        "                         positive turns left; default: the file's initial view)\n"
        "  --pitch DEG            vertical look-at, positive up (mode 7 defaults to -90;\n"
        "                         the file's initial view turns it)\n"
        "  --fov DEG              vertical field of view (default: the file's, else the\n"
        "                         mode's start value)\n"
        "  --layout TEXT          the picture's layout instead of what the file says, as\n"
        "                         key=value pairs separated by ';': projection (0 equirect-\n"
        "                         angular, 1 cube map, 2 equi-angular cube map), stereo (0 mono,\n"
        "                         1 top-bottom, 2 left-right), left/top/right/bottom (bounds as\n"
        "                         fractions), padding (pixels), yaw/pitch/roll/fov (degrees)\n"
        "  --eye E                eye of a stereo picture: left (default), right, anaglyph\n"
        "  --size WxH             output size (default 1024x512; at most 8192 a side and\n"
        "                         8192x4096 pixels in all)\n"
        "  --time SECONDS         movie position of the frame to render (default 0; within\n"
        "                         the movie)\n"
        "  --format N             upload layout: 6 planar 4:2:0 (default, as for stills), 0 RGBA,\n"
        "                         7 YV12, 8 NV12, 9 NV21, 10 packed 4:2:2\n"
        "  --pad BYTES            extra bytes at the end of every picture line (stride tests)\n"
        "  --quality N            JPEG quality 1-100 (default 92)\n"
        "  -v, --verbose          the renderer's set-up lines on standard error\n");
}

// The has* flags tell a given value from the default, because 0 is a valid yaw, pitch or fov and
// could not mark "not given".
struct Options {
    std::string input, output, calibration, layoutText;
    bool hasLayout = false;
    int eye = MEDIA_EYE_LEFT;
    int device = 0, mode = 1, width = 1024, height = 512, format = 6, pad = 0, quality = 92;
    double time = 0;
    bool hasYaw = false, hasPitch = false, hasFov = false, verbose = false;
    double yaw = 0, pitch = 0, fov = 0;
};

// The render layer reports its set-up on standard output; here that output is the user's, so
// while the renderer works its lines go to standard error with -v and nowhere otherwise.
class RendererOutput {
public:
    // stdout is flushed first so earlier buffered text reaches the real output. If saving the
    // descriptor or opening the target fails, stdout is left untouched and end() has nothing to
    // restore.
    explicit RendererOutput(bool verbose) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int to = verbose ? dup(STDERR_FILENO) : open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && to >= 0) dup2(to, STDOUT_FILENO);
        if (to >= 0) close(to);
    }
    ~RendererOutput() { end(); }
    RendererOutput(const RendererOutput&) = delete;
    RendererOutput& operator=(const RendererOutput&) = delete;
    // Can be called more than once. The flush pushes the renderer's buffered lines into the
    // redirected target before the original descriptor returns.
    void end() {
        if (saved_ < 0) return;
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
    }

private:
    // -1 means stdout is not redirected.
    int saved_ = -1;
};

// Largest picture: both sides and the whole area, so that the read-back and encoding
// buffers stay under 1 GB (a 16384x16384 picture needed more than 4 GB).
constexpr int kMaxSide = 8192;
// 8192 × 4096 is 33,554,432 pixels, so the RGBA read-back buffer is at most 134,217,728 bytes.
constexpr long long kMaxPixels = 8192LL * 4096;
constexpr double kMaxTime = 1e9;  // seconds; anything above is no movie position

// These ranges only keep the parse in bounds; each option's own limits are checked in parseArgs.
bool parseNumber(const char* s, double* v) { return cliText_parseDouble(s, -1e9, 1e9, v); }

bool parseInt(const char* s, int* v) { return cliText_parseInt(s, -1000000000, 1000000000, v); }

// The accepted spellings are exactly the names mediaLayout_eyeName gives for the three eyes.
bool parseEye(const char* s, int* eye) {
    for (int e : {MEDIA_EYE_LEFT, MEDIA_EYE_RIGHT, MEDIA_EYE_ANAGLYPH})
        if (std::strcmp(s, mediaLayout_eyeName(e)) == 0) {
            *eye = e;
            return true;
        }
    return false;
}

// The encoder by the output's extension; "" for one that is neither PNG nor JPEG.
std::string encoderExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png") return ".png";
    if (ext == ".jpg" || ext == ".jpeg") return ".jpg";
    return "";
}

// Encodes in memory, then writes through the atomic-write helper: the picture appears under
// its name only when complete, whatever stops the process (a signal, a full disk).
bool writePicture(const std::string& path, const QImage& rgb, int quality) {
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        // The buffer and writer go out of scope before encoded is read, so every byte has been
        // written into it.
        buffer.open(QIODevice::WriteOnly);
        const bool jpeg = encoderExtension(path) == ".jpg";
        QImageWriter writer(&buffer, jpeg ? "jpeg" : "png");
        if (jpeg) writer.setQuality(quality);
        if (!writer.write(rgb)) {
            std::fprintf(stderr, "halvion render: cannot encode the picture: %s\n",
                         cliText_escape(writer.errorString().toStdString()).c_str());
            return false;
        }
    }
    if (encoded.isEmpty()) {
        std::fprintf(stderr, "halvion render: cannot encode the picture\n");
        return false;
    }
    // Cleared so that a failure that sets no errno is reported as EIO.
    errno = 0;
    // 0666 is the mode handed to the helper for a file it creates.
    const int rc = atomicFile_writeAll(path.c_str(), encoded.constData(), static_cast<size_t>(encoded.size()), 0666);
    if (rc == ATOMIC_FILE_OK) return true;
    if (rc == ATOMIC_FILE_NOT_REGULAR)
        std::fprintf(stderr, "halvion render: cannot write %s: not a regular file\n", cliText_escape(path).c_str());
    else
        std::fprintf(stderr, "halvion render: cannot write %s: %s\n", cliText_escape(path).c_str(),
                     std::strerror(errno ? errno : EIO));
    return false;
}

// "1920x1080" gives 2,073,600 pixels and passes. "8192x8192" has valid sides but 67,108,864
// pixels, so it is refused.
bool parseSize(const char* text, int* width, int* height) {
    const char* x = std::strchr(text, 'x');
    if (!x) return false;
    const std::string w(text, x);
    int ww = 0, hh = 0;
    if (!cliText_parseInt(w.c_str(), 1, kMaxSide, &ww) || !cliText_parseInt(x + 1, 1, kMaxSide, &hh)) return false;
    if (static_cast<long long>(ww) * hh > kMaxPixels) return false;
    *width = ww;
    *height = hh;
    return true;
}

// Returns -1 when the command should go on, 0 after --help, and 2 on a usage error. cmd_render
// proceeds only on a negative value.
int parseArgs(int argc, char** argv, Options* o) {
    bool endOfOptions = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (endOfOptions) {
            if (o->input.empty()) {
                o->input = a;
                continue;
            }
            std::fprintf(stderr, "halvion render: more than one input given\n");
            return 2;
        }
        if (a == "-h" || a == "--help") {
            printHelp(stdout);
            return 0;
        }
        auto value = [&](const char** out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "halvion render: %s needs a value\n", a.c_str());
                return false;
            }
            *out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        bool ok = true;
        // The comma expressions store the value and yield true, so ok is false only when the value
        // is missing. For --yaw, --pitch and --fov the has* flag is set only after a successful
        // parse.
        if (a == "-o" || a == "--output") ok = value(&v) && (o->output = v, true);
        else if (a == "-v" || a == "--verbose") o->verbose = true;
        else if (a == "--calibration") ok = value(&v) && (o->calibration = v, true);
        else if (a == "--layout") ok = value(&v) && (o->layoutText = v, o->hasLayout = true);
        else if (a == "--eye") ok = value(&v) && parseEye(v, &o->eye);
        else if (a == "--device") ok = value(&v) && parseInt(v, &o->device);
        else if (a == "--mode") ok = value(&v) && parseInt(v, &o->mode) && o->mode >= 1 && o->mode <= 8;
        else if (a == "--yaw") ok = value(&v) && parseNumber(v, &o->yaw) && (o->hasYaw = true);
        else if (a == "--pitch") ok = value(&v) && parseNumber(v, &o->pitch) && (o->hasPitch = true);
        else if (a == "--fov") ok = value(&v) && parseNumber(v, &o->fov) && (o->hasFov = true);
        else if (a == "--time") ok = value(&v) && cliText_parseDouble(v, 0, kMaxTime, &o->time);
        else if (a == "--format") ok = value(&v) && parseInt(v, &o->format);
        else if (a == "--pad") ok = value(&v) && parseInt(v, &o->pad) && o->pad >= 0 && o->pad <= 4096;
        else if (a == "--quality") ok = value(&v) && parseInt(v, &o->quality) && o->quality >= 1 && o->quality <= 100;
        else if (a == "--size") {
            // --size gives its own message with the limits and returns at once. A missing value
            // leaves v null and falls through to the generic message below.
            ok = value(&v) && parseSize(v, &o->width, &o->height);
            if (!ok && v) {
                std::fprintf(stderr, "halvion render: --size %s: give WxH, each side 1 to %d, at most %lld pixels\n",
                             cliText_escape(v).c_str(), kMaxSide, kMaxPixels);
                return 2;
            }
        } else if (a == "--" && !endOfOptions) {
            endOfOptions = true;
        } else if (!endOfOptions && a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "halvion render: unknown option %s\n", cliText_escape(a).c_str());
            return 2;
        } else if (o->input.empty()) {
            o->input = a;
        } else {
            std::fprintf(stderr, "halvion render: more than one input given\n");
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "halvion render: bad value for %s\n", cliText_escape(a).c_str());
            return 2;
        }
    }
    if (o->input.empty() || o->output.empty()) {
        printHelp(stderr);
        return 2;
    }
    if (encoderExtension(o->output).empty()) {
        std::fprintf(stderr, "halvion render: %s: the output name must end in .png, .jpg or .jpeg\n",
                     cliText_escape(o->output).c_str());
        return 2;
    }
    const int f = o->format;
    // The accepted set is exactly what avFormatFor maps to a pixel format.
    if (!(f == 0 || (f >= 6 && f <= 10))) {
        std::fprintf(stderr, "halvion render: unsupported --format %d\n", f);
        return 2;
    }
    // Padding must keep whole pixels (and whole chroma pairs), or the frame is refused by
    // the upload and the picture would come out black.
    const int unit = f == 0 ? 4 : (f >= 8 ? 2 : 1);
    if (o->pad % unit != 0) {
        std::fprintf(stderr, "halvion render: --pad must be a multiple of %d for --format %d\n",
                     unit, f);
        return 2;
    }
    return -1;
}

// A decoded picture in the layout the renderer uploads.
struct Picture {
    int width = 0, height = 0, format = 6;
    int colorSpace = 0;  // of YUV planes: 0 BT.601, 1 BT.709
    // Unused planes stay empty with linesize 0. For format 7, entries 1 and 2 hold V then U.
    std::vector<uint8_t> planes[3];
    int linesizes[3] = {};
};

// Returns AV_PIX_FMT_NONE for any other value; parseArgs never lets one through.
AVPixelFormat avFormatFor(int format) {
    switch (format) {
        case 0: return AV_PIX_FMT_RGBA;
        case 7:  // same planes as 6, U and V swapped below
        case 6: return AV_PIX_FMT_YUV420P;
        case 8: return AV_PIX_FMT_NV12;
        case 9: return AV_PIX_FMT_NV21;
        case 10: return AV_PIX_FMT_UYVY422;
        default: return AV_PIX_FMT_NONE;
    }
}

// Changes only the pixel format, not the size. Each line is padded by pad bytes, and the planes
// are copied into out as the renderer uploads them.
bool convertFrame(const AVFrame* src, int format, int pad, Picture* out) {
    const AVPixelFormat dst = avFormatFor(format);
    const int w = src->width, h = src->height;
    SwsContext* sws = sws_getContext(w, h, static_cast<AVPixelFormat>(src->format), w, h, dst,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return false;
    uint8_t* data[4] = {};
    int lines[4] = {};
    // Tight lines (alignment 1) as the still-image plug-in makes them, plus the padding.
    if (av_image_fill_linesizes(lines, dst, w) < 0) {
        sws_freeContext(sws);
        return false;
    }
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(dst);
    for (int k = 0; k < 3; ++k) {
        // A linesize of 0 marks a plane the format lacks: RGBA and packed 4:2:2 have one plane,
        // NV12 and NV21 have two.
        if (!lines[k]) continue;
        lines[k] += pad;
        // Chroma rows round up: with h=5 and log2_chroma_h=1 the chroma planes get 3 rows.
        const int rows = (k == 0 || !d) ? h : AV_CEIL_RSHIFT(h, d->log2_chroma_h);
        // Zero-filled, so the padding bytes that sws_scale leaves untouched are defined.
        out->planes[k].assign(static_cast<size_t>(lines[k]) * rows, 0);
        data[k] = out->planes[k].data();
    }
    sws_scale(sws, src->data, src->linesize, 0, h, data, lines);
    sws_freeContext(sws);
    out->width = w;
    out->height = h;
    out->format = format;
    // YUV keeps the source's matrix through the conversion, read as the player reads it; RGB
    // becomes BT.601, the scaler's default.
    const AVPixFmtDescriptor* sd = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(src->format));
    const bool rgbSource = sd && (sd->flags & AV_PIX_FMT_FLAG_RGB);
    // Set to 1 only for a YUV source whose matrix colourRule_yuvMatrix reads as BT.709; everything
    // else uploads as 0.
    out->colorSpace = !rgbSource && colourRule_yuvMatrix(src->colorspace, w, h) == AVCOL_SPC_BT709 ? 1 : 0;
    for (int k = 0; k < 3; ++k) out->linesizes[k] = lines[k];
    // Format 7 was scaled as 4:2:0 with U before V; swapping the planes gives the V-first order.
    if (format == 7) {
        std::swap(out->planes[1], out->planes[2]);
        std::swap(out->linesizes[1], out->linesizes[2]);
    }
    return true;
}

std::string avErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Decodes the frame at `seconds` (the first at or after it; a still has just one).
bool decodePicture(const Options& o, Picture* out, std::string* err) {
    AVFormatContext* fmt = nullptr;
    const int opened = ffmpegUtils_openInput(&fmt, o.input.c_str(), nullptr);
    if (opened < 0) {
        *err = "cannot open " + cliText_escape(o.input) + ": " + avErrorText(opened);
        return false;
    }
    bool ok = false;
    AVCodecContext* dec = nullptr;
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    do {
        if (avformat_find_stream_info(fmt, nullptr) < 0) {
            *err = cliText_escape(o.input) + " is not a picture or movie that can be read";
            break;
        }
        const AVCodec* codec = nullptr;
        const int si = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
        if (si < 0 || !codec) { *err = "no picture stream in " + cliText_escape(o.input); break; }
        AVStream* st = fmt->streams[si];
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, st->codecpar) < 0 ||
            avcodec_open2(dec, codec, nullptr) < 0) { *err = "cannot open the decoder"; break; }
        // The target is in the stream's time base. AV_NOPTS_VALUE means the first decoded frame is
        // taken.
        int64_t target = AV_NOPTS_VALUE;
        if (o.time > 0) {
            // With a 10 s movie, --time 12 stops here with a message that gives the length.
            if (fmt->duration != AV_NOPTS_VALUE && o.time * AV_TIME_BASE > double(fmt->duration)) {
                char when[96];
                std::snprintf(when, sizeof when, "--time %.3f is past the end of the movie (%.3f s)", o.time,
                              double(fmt->duration) / AV_TIME_BASE);
                *err = when;
                break;
            }
            // With a time base of 1/90000, --time 2.5 gives 225,000 ticks; the stream's start time
            // is then added.
            const double ticks = o.time / av_q2d(st->time_base);
            // 9e18 is just under the int64 limit; the negated test also refuses a NaN.
            if (!(ticks < 9e18)) { *err = "--time is beyond what the movie can address"; break; }
            target = static_cast<int64_t>(ticks);
            if (st->start_time != AV_NOPTS_VALUE) target += st->start_time;
            // The seek lands on a frame at or before the target, and the decode loop below
            // discards frames that come before it.
            av_seek_frame(fmt, si, target, AVSEEK_FLAG_BACKWARD);
        }
        bool got = false, draining = false;
        while (!got) {
            if (!draining) {
                const int r = av_read_frame(fmt, pkt);
                if (r < 0) {
                    draining = true;
                    // At the end of input, a null packet switches the decoder into draining so it
                    // hands out the frames it still holds.
                    avcodec_send_packet(dec, nullptr);
                } else {
                    // Packets of other streams are dropped; only the chosen video stream is
                    // decoded.
                    if (pkt->stream_index == si) avcodec_send_packet(dec, pkt);
                    av_packet_unref(pkt);
                }
            }
            for (;;) {
                const int r = avcodec_receive_frame(dec, frame);
                if (r < 0) break;
                const int64_t pts = frame->best_effort_timestamp;
                // While draining, the first remaining frame is accepted even if it comes before
                // the target, so a time near the end still yields a picture.
                if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target ||
                    draining) {
                    got = true;
                    break;
                }
                av_frame_unref(frame);
            }
            // Draining with nothing left to receive means no frame will ever come.
            if (draining && !got) break;
        }
        if (!got) { *err = "no picture could be decoded from " + cliText_escape(o.input); break; }
        if (!convertFrame(frame, o.format, o.pad, out)) { *err = "cannot convert the picture"; break; }
        ok = true;
    } while (false);
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&dec);
    avformat_close_input(&fmt);
    return ok;
}

// yaw and pitch are in radians, as cmd_render converts them; fov is passed through unconverted.
struct Camera {
    float yaw, pitch, fov;
};

// Called by the renderer with owner set to the Camera given to setRenderCallBack. Scale and
// offsets are reset for every view; flat views return before the angles are applied.
void cameraCallback(void* owner, PanoViewEuler* e, bool flat) {
    const Camera* c = static_cast<const Camera*>(owner);
    e->scale = 1.0f;
    e->offsetX = e->offsetY = 0.0f;
    e->interacting = 1;
    if (flat) return;
    e->yaw = c->yaw;
    e->pitch = c->pitch;
    e->fov = c->fov;
    e->roll = 0.0f;
}

// Modes 2, 7 and 8 have their own start value; every other mode uses the perspective one.
float startFov(const PanoViewSettings& s, int mode) {
    switch (mode) {
        case 2: return s.fisheyeFov;
        case 7: return s.planetFov;
        case 8: return s.curvedFov;
        default: return s.perspectiveFov;
    }
}

}  // namespace

// Checks the arguments, the output and the calibration, and works out the layout. It then decodes
// one picture, renders it off-screen through the player's render core, reads it back and writes it
// atomically, returning 0 on success.
int cmd_render(int argc, char** argv) {
    Options o;
    const int parsed = parseArgs(argc, argv, &o);
    if (parsed >= 0) return parsed;
    if (cliDiagnose_refuseEngineName("render", o.input.c_str())) return 1;
    // Decoder and scaler warnings (deprecated pixel formats) are no news to a user; errors stay.
    av_log_set_level(AV_LOG_ERROR);

    // The output is checked before any work: never a folder, device or FIFO (writing into a
    // device is refused rather than done as cp does, so that no system file is ever at
    // stake), and never the input itself.
    const std::string outName = cliText_escape(o.output);
    const std::string inPath = cliText_localPath(o.input.c_str());
    // Checked before any decoding, so a refused target costs no work.
    if (atomicFile_checkTarget(o.output.c_str()) == ATOMIC_FILE_NOT_REGULAR) {
        std::fprintf(stderr, "halvion render: cannot write %s: not a regular file\n", outName.c_str());
        return 1;
    }
    // inPath is empty for input that is not a local file, and the same-file check is then skipped.
    if (!inPath.empty() && atomicFile_isSameFile(inPath.c_str(), o.output.c_str())) {
        std::fprintf(stderr, "halvion render: %s is the input; choose another output name\n", outName.c_str());
        return 1;
    }
    // From here until end() or return, the renderer's stdout lines go to stderr or nowhere.
    RendererOutput rendererOutput(o.verbose);
    // A fisheye device is drawn from its calibration: without a usable one the picture would
    // be wrong, not just approximate.
    if (o.device == 1 || o.device == 11 || o.device == 2002) {
        CalibrationInfo info;
        const int rc = o.calibration.empty() ? CALIBRATION_ERR_FORM : calibration_parse(o.calibration.c_str(), &info);
        // Device 2002 needs a twin-lens string; devices 1 and 11 need a single-lens one.
        const int lenses = o.device == 2002 ? 2 : 1;
        if (o.calibration.empty()) {
            std::fprintf(stderr, "halvion render: device %d needs its lens calibration (--calibration)\n", o.device);
            return 1;
        }
        if (rc != CALIBRATION_OK || info.lensCount != lenses) {
            std::fprintf(stderr, "halvion render: the calibration string is not usable for device %d: %s\n",
                         o.device,
                         rc != CALIBRATION_OK ? calibration_errorString(rc)
                                              : (lenses == 2 ? "a twin-lens device needs a twin-lens string"
                                                             : "a single-lens device needs a single-lens string"));
            return 1;
        }
    }

    // The picture's layout: given, else what the file says (an equirectangular device only;
    // a fisheye camera is drawn from its calibration).
    MediaLayout layout;
    mediaLayout_init(&layout);
    if (o.hasLayout && mediaLayout_fromText(&layout, o.layoutText.c_str()) < 0) {
        std::fprintf(stderr, "halvion render: --layout %s is not a usable layout\n", cliText_escape(o.layoutText).c_str());
        return 2;
    }
    // Only an equirectangular device reads the file's layout. If that fails, the note is printed
    // and the whole-sphere layout from mediaLayout_init stays.
    if (!o.hasLayout && o.device == 0) {
        char note[256] = {};
        if (mediaMetaReadLayout(o.input.c_str(), &layout, note, sizeof note) < 0)
            std::fprintf(stderr, "halvion render: the file's layout is not used (%s); drawn as a whole sphere\n",
                         cliText_escape(note).c_str());
    }
    // A fisheye device drops any layout, even one given with --layout.
    if (o.device != 0) mediaLayout_init(&layout);

    Picture pic;
    std::string err;
    if (!decodePicture(o, &pic, &err)) {
        std::fprintf(stderr, "halvion render: %s\n", err.c_str());
        return 1;
    }
    char reason[128] = {};
    if (mediaLayout_validate(&layout, pic.width, pic.height, reason, sizeof reason) < 0) {
        std::fprintf(stderr, "halvion render: the layout does not fit a %dx%d picture (%s)\n", pic.width, pic.height,
                     reason);
        // A layout given by the user is a usage error (2); one read from the file is a failure of
        // the input (1).
        return o.hasLayout ? 2 : 1;
    }

    char glErr[256] = {};
    HeadlessGL* gl = headlessGL_create(o.width, o.height, glErr, sizeof glErr);
    if (!gl) {
        std::fprintf(stderr, "halvion render: no OpenGL context: %s\n", glErr);
        return 1;
    }

    PanoViewSettings settings;
    panoViewSettings_setDefaults(&settings);
    // The renderer draws into the headless context's framebuffer instead of a window's.
    settings.defaultFramebuffer = static_cast<int32_t>(headlessGL_framebuffer(gl));
    settings.viewMode = o.mode;
    // The window's start (picture centre, level; looking down in mode 7), turned to the
    // file's initial view; given values win.
    settings.hlookat = 0.0f;
    settings.vlookat = o.mode == 7 ? -90.0f : 0.0f;
    panoViewSettings_applyLayout(&settings, &layout);
    if (o.hasYaw) settings.hlookat = static_cast<float>(o.yaw);
    if (o.hasPitch) settings.vlookat = static_cast<float>(o.pitch);
    settings.fov = startFov(settings, o.mode);

    PanoSourceDesc src;
    std::memset(&src, 0, sizeof src);
    src.deviceId = o.device;
    src.kind = 1;
    std::snprintf(src.calibration, sizeof src.calibration, "%s", o.calibration.c_str());
    src.inputs[0].width = pic.width;
    src.inputs[0].height = pic.height;
    // Stride in pixels for RGBA, in bytes otherwise (as the player's metadata gives it).
    src.inputs[0].stride = pic.format == 0 ? pic.linesizes[0] / 4 : pic.linesizes[0];
    src.inputs[0].stride1 = pic.linesizes[1];
    src.inputs[0].stride2 = pic.linesizes[2];
    src.inputs[0].format = pic.format;
    // The third and fourth entries become 1; the first two stay 0 from the memset.
    src.rects[0][2] = src.rects[0][3] = 1.0f;
    src.flag = 1;
    src.layout = layout;
    src.eye = o.eye;

    Camera cam;
    // The angle is shifted by 90° before conversion: hlookat 0 becomes π/2 ≈ 1.5708 rad. A pitch
    // of -90 in mode 7 becomes -π/2.
    cam.yaw = static_cast<float>((90.0 + settings.hlookat) * M_PI / 180.0);
    cam.pitch = static_cast<float>(settings.vlookat * M_PI / 180.0);
    // A given --fov wins; otherwise the mode's start value from startFov is used.
    cam.fov = o.hasFov ? static_cast<float>(o.fov) : settings.fov;

    int rc = 1;
    PanoRenderWithCompatibility* r = panoRenderWithCompatibility_new();
    panoRenderWithCompatibility_setRenderCallBack(r, &cam, cameraCallback);
    if (!r || !panoRenderWithCompatibility_setup(r, &src, &settings)) {
        std::fprintf(stderr, "halvion render: the renderer cannot show this source (device %d)\n",
                     o.device);
    } else {
        panoRenderWithCompatibility_setViewport(r, o.width, o.height);
        panoRenderWithCompatibility_switchViewMode(r, o.mode);
        FramePlanes fp;
        std::memset(&fp, 0, sizeof fp);
        for (int k = 0; k < 3; ++k) {
            fp.planes[k] = pic.planes[k].empty() ? nullptr : pic.planes[k].data();
            fp.linesizes[k] = pic.linesizes[k];
        }
        fp.width = pic.width;
        fp.height = pic.height;
        fp.format = pic.format;
        fp.colorSpace = pic.colorSpace;
        // The first frame applies the mode switch and lays out the geometry.
        panoRenderWithCompatibility_draw(r, &fp);
        // The second draw produces the picture that is read back.
        panoRenderWithCompatibility_draw(r, &fp);
        // Waits until drawing has finished, so the read-back sees the complete frame.
        glFinish();
        // Four bytes per pixel: the default 1024x512 needs 2,097,152 bytes.
        std::vector<uint8_t> rgba(static_cast<size_t>(o.width) * o.height * 4);
        if (!headlessGL_readPixels(gl, rgba.data())) {
            std::fprintf(stderr, "halvion render: cannot read the picture back\n");
        } else {
            // The QImage first wraps rgba without copying. convertToFormat makes an independent
            // RGB image, so rgba can be freed right after.
            const QImage rgb = QImage(rgba.data(), o.width, o.height, o.width * 4, QImage::Format_RGBA8888)
                                   .convertToFormat(QImage::Format_RGB888);
            rgba.clear();
            rgba.shrink_to_fit();
            // stdout is back in place before the file is written; the redirection covers only the
            // renderer's work.
            rendererOutput.end();
            if (!rgb.isNull() && writePicture(o.output, rgb, o.quality)) rc = 0;
        }
    }
    // Cleanup runs in the reverse order of creation, after both success and failure.
    panoRenderWithCompatibility_delete(r);
    headlessGL_delete(gl);
    return rc;
}
