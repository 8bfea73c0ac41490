// halvion info FILE|URL: camera information of a medium, the layout the player reads from it,
// and for a movie the spherical boxes as our own box reader sees them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <chrono>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "base/cli_text.h"
#include "cli_diagnose.h"
#include "commands.h"
#include "mediameta/ffmpeg_utils.h"
#include "mediameta/layout_read.h"
#include "mediameta/media_meta.h"
#include "mpeg/spherical_info.h"

namespace {

// 10,000,000 microseconds: the wait given to the live read, and the "10 s" named in the timeout
// message.
constexpr int64_t kStreamTimeoutUs = 10000000;

const char* mediaTypeName(int t) {
    switch (t) {
        case MEDIA_TYPE_PICTURE: return "picture";
        case MEDIA_TYPE_MOVIE: return "movie";
        default: return "other";
    }
}

// A URL counts as a stream only when cliText_localPath finds no local path in it. A URL naming a
// local file goes the file way.
bool isStreamUrl(const char* s) { return cliText_isUrl(s) && cliText_localPath(s).empty(); }

// A picture is only a picture when FFmpeg finds a picture of some size in it: a folder, an
// empty file or text named .jpg is not.
std::string pictureProblem(const char* path) {
    // A cause found by cliDiagnose_source comes first. After that, the result is cleared as soon
    // as any one video stream has a positive width and height.
    const std::string problem = cliDiagnose_source(path);
    if (!problem.empty()) return problem;
    AVFormatContext* fmt = nullptr;
    if (ffmpegUtils_openInput(&fmt, path, nullptr) < 0) return "not a picture that can be read";
    std::string result = "not a picture that can be read";
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVCodecParameters* par = fmt->streams[i]->codecpar;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && par->width > 0 && par->height > 0) result.clear();
        }
    }
    avformat_close_input(&fmt);
    return result;
}

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: halvion info [--] FILE|URL\n"
                 "Prints the camera information of a picture (JPEG), a movie (MP4, MOV) or a live\n"
                 "stream: model, serial number, calibration string, camera id, device model code,\n"
                 "size and duration; the layout the player reads from the file (projection,\n"
                 "stereo packing, covered part, initial view); for movies also their spherical\n"
                 "boxes as read by the MP4 box reader.\n");
}

// Tags come from the file or the server: no control character reaches the terminal.
void printText(const char* key, const char* value) { std::printf("%s: %s\n", key, cliText_escape(value).c_str()); }

void printCamera(const CameraMediaInfo& info, bool identified) {
    std::printf("camera id: %d%s\n", info.cameraId, identified ? "" : " (no known camera)");
    std::printf("device model code: %d\n", identified ? mediaMetaDeviceModelForCameraId(info.cameraId) : 0);
    if (info.width > 0 && info.height > 0) std::printf("size: %dx%d\n", info.width, info.height);
}

int infoStream(const char* url) {
    static CameraLiveMediaInfo live;
    const auto start = std::chrono::steady_clock::now();
    if (!mediaMetaGetLiveMetaInfo(url, kStreamTimeoutUs, &live)) {
        // Lateness is judged by elapsed time. A failure at or after the timeout reads as "no
        // stream information", an earlier one as an unreadable answer, unless cliDiagnose_source
        // names a cause first.
        const bool late = std::chrono::steady_clock::now() - start >= std::chrono::microseconds(kStreamTimeoutUs);
        std::string why = cliDiagnose_source(url);
        if (why.empty())
            why = late ? "no stream information within " + std::to_string(kStreamTimeoutUs / 1000000) + " s"
                       : "the server's answer is not a stream that can be read";
        std::fprintf(stderr, "halvion info: cannot read the stream %s: %s\n", cliText_escape(url).c_str(),
                     why.c_str());
        return 1;
    }
    std::printf("url: %s\nmedia type: live stream\n", cliText_escape(url).c_str());
    printText("serial number", live.media.serialNumber);
    printText("calibration", live.media.calibration);
    printText("cdn address", live.cdnIp);
    // Starts as a copy of the stream's values, so fields the calibration lookup does not set keep
    // them.
    CameraMediaInfo byCalibration = live.media;
    bool identified = mediaMetaGetCameraMediaInfoByCalibration(live.media.calibration, live.media.serialNumber,
                                                               &byCalibration);
    // When the calibration names no known camera, a nonzero camera id sent by the stream still
    // counts as identified.
    if (!identified && live.media.cameraId) {
        byCalibration.cameraId = live.media.cameraId;
        identified = true;
    }
    printCamera(byCalibration, identified);
    return 0;
}

}  // namespace

int cmd_info(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        usage(stdout);
        return 0;
    }
    const bool dashes = argc == 3 && !std::strcmp(argv[1], "--");
    // Only "info NAME" or "info -- NAME" is accepted. An empty NAME, or a first argument starting
    // with a dash (other than "-" alone) without "--" before it, is a usage error.
    if (!(argc == 2 || dashes) || !argv[argc - 1][0] || (!dashes && argv[1][0] == '-' && argv[1][1])) {
        usage(stderr);
        return 2;
    }
    // Failures are named in this command's own words; FFmpeg's probing notes would only bury them.
    av_log_set_level(AV_LOG_QUIET);
    const char* arg = argv[argc - 1];
    if (cliDiagnose_refuseEngineName("info", arg)) return 1;
    // Stream URLs are handled entirely by infoStream; the local-file path below is never reached
    // for them.
    if (isStreamUrl(arg)) return infoStream(arg);
    const std::string localPath = cliText_localPath(arg);
    const char* path = localPath.c_str();
    const std::string name = cliText_escape(path);

    const int type = mediaUtilGetMediaType(path);
    static CameraMediaInfo info, raw;
    static char model[MEDIA_META_TEXT_SIZE];
    model[0] = 0;
    std::memset(&raw, 0, sizeof raw);
    // -1 keeps the size line out of printCamera unless the tags set a positive size.
    raw.width = raw.height = -1;
    bool read = false;
    if (type == MEDIA_TYPE_PICTURE) {
        // A picture without Exif data is still a picture, just not from a known camera.
        const std::string problem = pictureProblem(path);
        if (!problem.empty()) {
            std::fprintf(stderr, "halvion info: %s: %s\n", name.c_str(), problem.c_str());
            return 1;
        }
        // A picture with no Exif data leaves read false. It is shown later as "exif: none", not as
        // a failure.
        read = mediaMetaReadPictureTags(path, raw.calibration, raw.serialNumber, model);
    } else if (type == MEDIA_TYPE_MOVIE) {
        read = mediaMetaReadMovieTags(path, &raw);
        // Unlike a picture, a movie whose tags cannot be read ends the command with status 1.
        if (!read) {
            std::fprintf(stderr, "halvion info: %s: %s\n", name.c_str(),
                         cliDiagnose_sourceOr(path, "not a movie that can be read").c_str());
            return 1;
        }
    } else {
        std::fprintf(stderr, "halvion info: %s is neither a picture (.jpg, .jpeg, .png) nor a movie (.mp4, .mov)\n",
                     name.c_str());
        return 1;
    }
    info.duration = 0;
    const bool identified = mediaMetaGetCameraMediaInfo(path, &info);

    std::printf("file: %s\nmedia type: %s\n", name.c_str(), mediaTypeName(type));
    if (type == MEDIA_TYPE_PICTURE && !read) std::printf("exif: none\n");
    if (model[0]) printText("model", model);
    printText("serial number", raw.serialNumber);
    printText("calibration", raw.calibration);
    // For a movie from no known camera, the raw tag values, including their size, are printed. A
    // picture always prints info.
    printCamera(type == MEDIA_TYPE_MOVIE ? (identified ? info : raw) : info, identified);
    if (type == MEDIA_TYPE_MOVIE) {
        // Example: 12345678 microseconds prints as "12.345 s".
        const int64_t us = raw.duration;
        std::printf("duration: %lld.%03lld s\n", static_cast<long long>(us / 1000000),
                    static_cast<long long>((us % 1000000) / 1000));
    }
    // The layout as the player reads it: the same conversion the engine and the image loader use.
    {
        static MediaLayout layout;
        char note[128] = "", text[1024] = "";
        // A refused layout is reported only when the reader left a note. The layout is described
        // in either case.
        if (mediaMetaReadLayout(path, &layout, note, sizeof note) < 0 && note[0])
            std::printf("layout refused: %s\n", cliText_escape(note).c_str());
        if (mediaLayout_describe(&layout, text, sizeof text) > 0) std::printf("%s", text);
        // The player draws a camera's recording by its lens model, whatever the layout says.
        if (identified && layout.described) std::printf("layout ignored: the camera's lens model draws this medium\n");
    }
    if (type == MEDIA_TYPE_MOVIE) {
        std::fflush(stdout);
        std::printf("spherical metadata:\n");
        std::fflush(stdout);
        // Box contents are outside text as well: printed line by line, escaped.
        char* text = nullptr;
        size_t size = 0;
        // open_memstream collects everything sphericalInfo_print writes into one growing buffer.
        // After fclose, text and size hold all of it, and the buffer is released with free.
        FILE* ms = open_memstream(&text, &size);
        const int rc = ms ? sphericalInfo_print(path, ms) : -1;
        if (ms) std::fclose(ms);
        if (text) {
            std::string line;
            for (size_t i = 0; i < size; ++i) {
                // Splitting at each '\n' escapes every line on its own while keeping the line
                // breaks. A last line with no newline is printed too.
                if (text[i] == '\n') {
                    std::printf("%s\n", cliText_escape(line).c_str());
                    line.clear();
                } else {
                    line += text[i];
                }
            }
            if (!line.empty()) std::printf("%s\n", cliText_escape(line).c_str());
            std::free(text);
        }
        // A zero result means no spherical boxes and a negative one means unreadable, including
        // when no memory stream could be opened. A positive result adds nothing to the lines
        // already printed.
        if (rc == 0) std::printf("  none\n");
        else if (rc < 0) std::printf("  (unreadable)\n");
    }
    return 0;
}
