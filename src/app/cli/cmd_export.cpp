// halvion export: re-project a fisheye movie or picture into an equirectangular one.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/cli_text.h"
#include "cli_args.h"
#include "cli_diagnose.h"
#include "commands.h"
#include "export/picture_io.h"
#include "export/video_stitch.h"
#include "mediameta/layout_read.h"
#include "mediameta/media_meta.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: halvion export [options] IN OUT\n\n"
                 "Re-projects a twin- or single-lens fisheye movie or picture (or scales an\n"
                 "equirectangular one) into an equirectangular movie or picture marked as 360 media:\n"
                 "movies become H.264 (yuv420p, BT.709) in MP4 with the source's sound, frame rate and\n"
                 "timestamps and spherical video metadata (V1 and V2); pictures become JPEG with\n"
                 "GPano XMP. OUT appears only when complete; a failure or Ctrl-C leaves nothing.\n\n"
                 "  -k, --kind KIND         source kind: twin, single, flat or auto (default auto:\n"
                 "                          from the camera information of IN, flat without any)\n"
                 "  -c, --calibration STR   lens calibration string (default: read from IN, as\n"
                 "                          'halvion info' shows it)\n"
                 "  -s, --size WxH          output size, both even (default: one eye as wide as the\n"
                 "                          source's, as high as its share of the sphere asks:\n"
                 "                          width/2 for a whole sphere, both eyes stacked)\n"
                 "  -l, --layout TEXT       the layout of a flat source instead of the one its file\n"
                 "                          describes, as key=value pairs separated by ';':\n"
                 "                          stereo=0|1|2 (mono, top-bottom, left-right),\n"
                 "                          left/top/right/bottom=FRACTION left out of the sphere,\n"
                 "                          yaw/pitch/roll=DEGREES of the initial view\n"
                 "  -b, --bitrate MBPS      movie bit rate in Mbit/s, 1 to 200 (default 20)\n"
                 "  -y, --overwrite         replace OUT if it exists (a regular file only)\n"
                 "  -q, --quiet             no progress output\n"
                 "  -h, --help              this text\n\n"
                 "A flat source keeps its layout: two eyes (top-bottom or left-right) come out\n"
                 "top-bottom, the left eye on top, and are marked as such; a tile of the sphere\n"
                 "(VR180, a cropped panorama) stays a tile with the same bounds; the initial view\n"
                 "is written into the output's metadata. Cube-map sources are refused.\n\n"
                 "Progress is a bar on a terminal and one percentage a line otherwise.\n"
                 "Exit status: 0 the output is complete and valid, 1 failure, 2 usage error,\n"
                 "130 interrupted.\n");
}

// Shared between this thread and the job's callback threads. done, ok and message are set by the
// end and error callbacks and read by the wait loop, always under mutex. tty and quiet are set
// once before the job starts. lastPercent is also read after the loop, to end the progress bar
// with a newline.
struct State {
    std::mutex mutex;
    bool done = false;
    bool ok = false;
    std::string message;
    int lastPercent = -1;
    bool tty = false, quiet = false;
};

// Raises SIGUSR1 in the process. Every thread has it blocked, so only the sigwait in cmd_export
// takes it, and that wakes the wait loop to look at done again.
void wake() { ::kill(::getpid(), SIGUSR1); }

// Called from the job's threads. A total of zero or less prints nothing. Off a terminal, a line is
// printed only when the whole percentage changes, so a 3000-frame movie gives at most 101 lines.
void progress(State& s, int64_t frame, int32_t total) {
    if (s.quiet || total <= 0) return;
    // frame is 64-bit, so frame * 100 cannot overflow for a 32-bit total. The clamp keeps the bar
    // within its 40 characters if frame runs past total.
    int percent = static_cast<int>(frame * 100 / total);
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.tty) {
        // Example: frame 37 of 150 gives 37 * 100 / 150 = 24 percent, then 24 * 40 / 100 = 9 '#'
        // and 31 '-'. The %.*s fields print that many characters of each 40-character run.
        const int width = 40, filled = percent * width / 100;
        std::fprintf(stderr, "\r[%.*s%.*s] %3d%%  frame %lld/%d", filled,
                     "########################################", width - filled,
                     "----------------------------------------", percent, static_cast<long long>(frame), total);
        std::fflush(stderr);
    } else if (percent != s.lastPercent) {
        std::fprintf(stdout, "%d%%\n", percent);
        std::fflush(stdout);
    }
    s.lastPercent = percent;
}

// Accepts "WxH" or "WXH" with both numbers even and from 2 to 16384. "1920x960" gives 1920 and
// 960. "1921x960", "1920x960p" and "1920" are refused.
bool parseSize(const char* text, int* w, int* h) {
    char* end = nullptr;
    const long a = std::strtol(text, &end, 10);
    if (!end || (*end != 'x' && *end != 'X')) return false;
    const long b = std::strtol(end + 1, &end, 10);
    if (!end || *end || a < 2 || b < 2 || a > 16384 || b > 16384 || (a & 1) || (b & 1)) return false;
    *w = static_cast<int>(a);
    *h = static_cast<int>(b);
    return true;
}

// Decides the kind from the string's first two characters. "5_" means a single lens; "2_", "3_",
// "4_" and "6_" mean twin lenses. Null, empty or any other start means flat.
int kindFromCalibration(const char* cal) {
    if (!cal || !cal[0]) return STITCH_SOURCE_FLAT;
    if (!std::strncmp(cal, "5_", 2)) return STITCH_SOURCE_SINGLE;
    if (!std::strncmp(cal, "2_", 2) || !std::strncmp(cal, "3_", 2) || !std::strncmp(cal, "4_", 2) ||
        !std::strncmp(cal, "6_", 2))
        return STITCH_SOURCE_TWIN;
    return STITCH_SOURCE_FLAT;
}

// A quick look at the finished movie: it must open and hold H.264 pictures.
bool movieLooksValid(const char* path) {
    AVFormatContext* fmt = nullptr;
    // The path is opened in its file URL form, so FFmpeg reads it as a local file whatever
    // characters it holds.
    if (avformat_open_input(&fmt, cliText_fileUrl(path).c_str(), nullptr, nullptr) < 0) return false;
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    const int v = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    // A stream alone is not enough: it must be H.264 and have a positive width.
    ok = v >= 0 && fmt->streams[v]->codecpar->codec_id == AV_CODEC_ID_H264 && fmt->streams[v]->codecpar->width > 0;
    avformat_close_input(&fmt);
    return ok;
}

}  // namespace

int cmd_export(int argc, char** argv) {
    const char* kindText = "auto";
    const char* calibration = nullptr;
    const char* layoutText = nullptr;
    int outW = 0, outH = 0;
    double mbps = 20;
    bool overwrite = false, quiet = false;
    CliArgs args = cliArgs_make("export", argc, argv, 2, usage);
    const char* a = nullptr;
    int got;
    while ((got = cliArgs_next(&args, &a)) == CLI_ARGS_OPTION) {
        if (cliArgs_is(a, "-k", "--kind")) {
            // A null value means the option had no argument; the command then ends with status 2.
            if (!(kindText = cliArgs_value(&args))) return 2;
        } else if (cliArgs_is(a, "-c", "--calibration")) {
            if (!(calibration = cliArgs_value(&args))) return 2;
        } else if (cliArgs_is(a, "-s", "--size")) {
            const char* v = cliArgs_value(&args);
            if (!v) return 2;
            if (!parseSize(v, &outW, &outH)) {
                std::fprintf(stderr, "halvion export: size '%s' must be WxH, both even, 2 to 16384\n", v);
                return 2;
            }
        } else if (cliArgs_is(a, "-l", "--layout")) {
            if (!(layoutText = cliArgs_value(&args))) return 2;
            // The text is only checked here, so a bad layout is a usage error before any file is
            // touched. It is parsed again into the real layout further down, and only for a flat
            // source.
            MediaLayout check;
            if (mediaLayout_fromText(&check, layoutText) != 0) {
                std::fprintf(stderr, "halvion export: layout '%.80s' is not a valid layout\n",
                             cliText_escape(layoutText).c_str());
                return 2;
            }
        } else if (cliArgs_is(a, "-b", "--bitrate")) {
            const char* v = cliArgs_value(&args);
            if (!v) return 2;
            char* end = nullptr;
            mbps = std::strtod(v, &end);
            // The negated range test also refuses NaN. Example: "12.5" passes and later becomes a
            // bit rate of 12500.
            if (!end || *end || !(mbps >= 1 && mbps <= 200)) {
                std::fprintf(stderr, "halvion export: bit rate '%s' must be 1 to 200 Mbit/s\n", v);
                return 2;
            }
        } else if (cliArgs_is(a, "-y", "--overwrite")) {
            overwrite = true;
        } else if (cliArgs_is(a, "-q", "--quiet")) {
            quiet = true;
        } else {
            return cliArgs_unknown(&args);
        }
    }
    // Any result other than the end of the arguments is already the status to return.
    if (got != CLI_ARGS_END) return got;
    av_log_set_level(AV_LOG_ERROR);
    if (args.operandCount != 2) {
        usage(stderr);
        return 2;
    }
    // Both names are local files, read by the command line's one rule and made absolute, so
    // that nothing further down takes a part of them for a protocol or a pattern.
    std::string inPath, outPath;
    for (int i = 0; i < 2; ++i) {
        const char* given = args.operands[i];
        if (cliDiagnose_refuseEngineName("export", given)) return 1;
        const CliName n = cliText_name(given);
        if (n.kind != CLI_NAME_LOCAL || n.path.empty()) {
            std::fprintf(stderr, "halvion export: %s: only local files are %s\n", cliText_escape(given).c_str(),
                         i ? "written" : "read");
            return 1;
        }
        (i ? outPath : inPath) = cliText_fileUrl(n.path).substr(5);
    }
    // Messages quote the names as the user gave them, escaped, not the absolute paths.
    const std::string inName = cliText_escape(args.operands[0]), outName = cliText_escape(args.operands[1]);
    const char* in = inPath.c_str();
    const char* out = outPath.c_str();
    struct stat sin, sout;
    // Only a regular input file passes. A folder and a missing name both get "no such file".
    if (::stat(in, &sin) != 0 || !S_ISREG(sin.st_mode)) {
        std::fprintf(stderr, "halvion export: %s: no such file\n", inName.c_str());
        return 1;
    }
    // The output checks run in this order: the same device and inode as the input is refused, then
    // an existing name that is not a regular file, then an existing file without -y. A name that
    // does not exist passes all three.
    if (::stat(out, &sout) == 0) {
        if (sout.st_dev == sin.st_dev && sout.st_ino == sin.st_ino) {
            std::fprintf(stderr, "halvion export: the output %s is the input\n", outName.c_str());
            return 1;
        }
        if (!S_ISREG(sout.st_mode)) {
            std::fprintf(stderr, "halvion export: %s exists and is not a regular file\n", outName.c_str());
            return 1;
        }
        if (!overwrite) {
            std::fprintf(stderr, "halvion export: %s exists (use -y to replace it)\n", outName.c_str());
            return 1;
        }
    }

    const int type = mediaUtilGetMediaType(in);
    if (type != MEDIA_TYPE_PICTURE && type != MEDIA_TYPE_MOVIE) {
        std::fprintf(stderr, "halvion export: %s is neither a picture (.jpg, .jpeg, .png) nor a movie (.mp4, .mov)\n",
                     inName.c_str());
        return 1;
    }
    // The calibration as 'halvion info' reads it: the identified camera's, else the raw tag.
    static CameraMediaInfo info, raw;
    static char model[MEDIA_META_TEXT_SIZE];
    std::string cal = calibration ? calibration : "";
    // Without -c, the calibration comes from a camera identified from IN if that yields one.
    // Otherwise it comes from the raw movie or picture tags. If neither holds one, cal stays
    // empty.
    if (!calibration) {
        // Both buffers are static, so they are cleared before each read.
        std::memset(&info, 0, sizeof info);
        std::memset(&raw, 0, sizeof raw);
        if (mediaMetaGetCameraMediaInfo(in, &info) && info.calibration[0]) {
            cal = info.calibration;
        } else if (type == MEDIA_TYPE_MOVIE ? mediaMetaReadMovieTags(in, &raw)
                                             : mediaMetaReadPictureTags(in, raw.calibration, raw.serialNumber,
                                                                        model)) {
            cal = raw.calibration;
        }
    }
    int kind;
    if (!std::strcmp(kindText, "auto")) {
        kind = kindFromCalibration(cal.c_str());
    } else if (!std::strcmp(kindText, "twin")) {
        kind = STITCH_SOURCE_TWIN;
    } else if (!std::strcmp(kindText, "single")) {
        kind = STITCH_SOURCE_SINGLE;
    } else if (!std::strcmp(kindText, "flat")) {
        kind = STITCH_SOURCE_FLAT;
    } else {
        std::fprintf(stderr, "halvion export: kind '%s' must be twin, single, flat or auto\n", kindText);
        return 2;
    }
    // A string given with -c is meant as a lens description: one that names no lens form is
    // refused rather than taken as "no calibration" (which would export the fisheye as flat).
    if (calibration && std::strcmp(kindText, "flat") != 0 && kindFromCalibration(calibration) == STITCH_SOURCE_FLAT) {
        std::fprintf(stderr,
                     "halvion export: calibration '%.60s' is not a lens calibration string (form 2, 3, 4, 5 or 6)\n",
                     cliText_escape(calibration).c_str());
        return 1;
    }
    // With twin or single kind, from -k or from auto, and no calibration from -c or from the file,
    // the export stops here.
    if (kind != STITCH_SOURCE_FLAT && cal.empty()) {
        std::fprintf(stderr, "halvion export: %s names no lens calibration; give one with -c\n", inName.c_str());
        return 1;
    }

    // The layout matters for a flat source only: a fisheye one is described by its lenses.
    MediaLayout layout;
    mediaLayout_init(&layout);
    if (kind == STITCH_SOURCE_FLAT) {
        if (layoutText) {
            // The result is not checked because the same text already passed mediaLayout_fromText
            // during parsing.
            mediaLayout_fromText(&layout, layoutText);
        } else {
            char note[200] = "";
            // A negative result means the file's layout is refused. A warning is printed, the
            // default layout from mediaLayout_init is restored, and the export goes on.
            if (mediaMetaReadLayout(in, &layout, note, sizeof note) < 0) {
                std::fprintf(stderr, "halvion export: %s: its layout is ignored (%s)\n", inName.c_str(),
                             note[0] ? cliText_escape(note).c_str() : "unreadable");
                mediaLayout_init(&layout);
            }
        }
    }

    State state;
    // On a terminal progress is drawn as a bar on stderr; otherwise it is percentage lines on
    // stdout.
    state.tty = ::isatty(STDERR_FILENO);
    state.quiet = quiet;
    Re_VideoStitchInterface_Config config;
    config.path = in;
    config.savepath = out;
    // Both stay 0 when -s was not given.
    config.panoSize_w = config.viewSize_w = outW;
    config.panoSize_h = config.viewSize_h = outH;
    config.deivceid = kind;
    config.offset = cal;
    config.layout = layout;
    // The Mbit/s value is stored in thousands: the default 20 becomes 20000.
    config.bitrate = static_cast<int32_t>(mbps * 1000);
    config.replaceOutput = overwrite;
    // The callbacks run on the job's threads. They touch state only under its mutex and then wake
    // this thread.
    config.videoStitchState = [&state](int64_t frame, int32_t total) { progress(state, frame, total); };
    config.videoStitchEnd = [&state] {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.done = true;
            // done and ok are set under the same lock, so the wait loop never sees done without ok
            // after a success.
            state.ok = true;
        }
        wake();
    };
    config.videoStitchError = [&state](int32_t, const std::string& message) {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.done = true;
            // ok stays false, so an error always ends as a failure, with this message unless an
            // interrupt came first.
            state.message = message;
        }
        wake();
    };

    // Signals are taken by sigwait on this thread only; the job's threads inherit the mask.
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    // The mask is set before the job is created and its threads start, so each of them inherits
    // it. The old mask is restored only after the job has stopped.
    pthread_sigmask(SIG_BLOCK, &set, &old);

    bool interrupted = false;
    Re_VideoStitchInterface job;
    job.init(config);
    job.InitGLES2();
    // A picture is read and re-projected on a thread of its own, so that this one takes the
    // signals for a picture as for a movie.
    std::thread pictureWorker;
    // A picture job always counts as started. Its worker thread reports through the same callbacks
    // as a movie.
    bool started = true;
    if (type == MEDIA_TYPE_PICTURE) {
        progress(state, 0, 1);
        pictureWorker = std::thread([&job, &state] {
            // Reports its failures through the callbacks; a stop asked for meanwhile ends it
            // before any output.
            if (job.StitchImageFile()) progress(state, 1, 1);
        });
    } else {
        // If Stitch returns false, the wait loop is skipped and the outcome is read from state as
        // the callbacks left it.
        started = job.Stitch();
    }
    // done is checked under the lock before each sigwait. A wake sent between the check and the
    // sigwait stays pending, because SIGUSR1 is blocked, so sigwait returns at once and the wake
    // is not lost.
    while (started) {
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            if (state.done) break;
        }
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        // The first SIGINT, SIGTERM or SIGHUP asks the job to stop, and later ones are ignored.
        // The loop still waits for a callback to set done.
        if (sig != SIGUSR1 && !interrupted) {
            interrupted = true;
            job.Stop();  // a movie's error callback reports the stop before this returns
        }
    }
    if (pictureWorker.joinable()) pictureWorker.join();
    // Stop runs on every path once the worker is joined, after a success too.
    job.Stop();
    // The callbacks' wake-ups (and a repeated Ctrl-C) are taken here, before the mask goes.
    struct timespec zero = {0, 0};
    // The zero timeout drains only what is already pending. A SIGUSR1 left pending would take its
    // default action, which ends the process, as soon as the old mask came back.
    while (sigtimedwait(&set, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (state.tty && !quiet && state.lastPercent >= 0) std::fputc('\n', stderr);

    // An interrupt decides both the message and status 130, even when the error callback also left
    // a message.
    if (!state.ok) {
        std::fprintf(stderr, "halvion export: %s; nothing written\n",
                     interrupted ? "interrupted" : state.message.empty() ? "failed" : cliText_escape(state.message).c_str());
        return interrupted ? 130 : 1;
    }
    // Even after the end callback, the output must open again: a movie through FFmpeg, a picture
    // through pictureSource_read. Otherwise the status is 1.
    const bool valid = type == MEDIA_TYPE_MOVIE ? movieLooksValid(out) : [&] {
        QImage check;  // decoded small: this only proves it decodes
        return pictureSource_read(out, check, nullptr, 64, 32);
    }();
    if (!valid) {
        std::fprintf(stderr, "halvion export: %s was written but cannot be read back\n", outName.c_str());
        return 1;
    }
    if (!quiet) std::printf("%s: written\n", outName.c_str());
    return 0;
}
