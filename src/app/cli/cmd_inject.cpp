// halvion inject: mark a movie as spherical (equirectangular) video.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/atomic_file.h"
#include "base/cli_text.h"
#include "cli_args.h"
#include "commands.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/metadata_utils.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: halvion inject [-v] [-y] [LAYOUT] [--] IN OUT\n"
                 "       halvion inject [-v] --in-place [LAYOUT] [--] FILE\n\n"
                 "Adds spherical video metadata (Spherical Video V1 uuid box and V2 st3d/sv3d\n"
                 "boxes, equirectangular) to every video track of an MP4/MOV movie.\n"
                 "The output is written to an unnamed file and put in place when complete. OUT must\n"
                 "be a regular file or a new name (a symbolic link is followed); a folder, device or\n"
                 "FIFO is refused, and so is IN itself (use --in-place). In place, a movie whose moov\n"
                 "is last gets its new moov appended, so the media is not copied and a crash at any\n"
                 "point leaves a playable file.\n\n"
                 "  -y, --overwrite  replace OUT if it exists\n"
                 "  -i, --in-place   rewrite FILE itself\n"
                 "  -v, --verbose    print the box tree and progress\n\n"
                 "LAYOUT (without any of these: monoscopic, the whole sphere, and a movie that is\n"
                 "marked already is left as it is; with any of them, an earlier marking is replaced):\n"
                 "  --stereo MODE    top-bottom (left eye on top), left-right (left eye on the left)\n"
                 "                   or none\n"
                 "  --crop FWxFH+LEFT+TOP\n"
                 "                   the picture (one eye's, in stereo) is the part of a full\n"
                 "                   panorama of FW x FH pixels whose top left corner lies LEFT\n"
                 "                   pixels from its left and TOP from its top; a 360x180-degree\n"
                 "                   panorama is twice as wide as high. VR180 at 2048x2048 per eye:\n"
                 "                   --crop 4096x2048+1024+0\n"
                 "  --yaw DEG        initial view, degrees to the right of the picture's centre\n"
                 "                   (-180 to 180)\n"
                 "  --pitch DEG      initial view, degrees up (-90 to 90)\n"
                 "  --roll DEG       initial view roll, degrees clockwise (-180 to 180)\n"
                 "Angles are written as whole degrees in the V1 box and 1/65536 degree in V2.\n");
}

// Pixel values from --crop. given becomes true only after all four numbers have parsed.
struct Crop {
    bool given = false;
    long fullW = 0, fullH = 0, left = 0, top = 0;
};

// FWxFH+LEFT+TOP, all decimal integers.
bool parseCrop(const char* text, Crop* c) {
    long v[4];
    const char seps[4] = {'x', '+', '+', '\0'};
    const char* p = text;
    // Each of the four numbers must start with a digit, so no sign or space is allowed. Each must
    // be at most 1,000,000 and be followed by its separator: 'x', '+', '+', then the end of the
    // text. "4096x2048+1024+0" gives 4096, 2048, 1024 and 0; "4096x2048+1024" fails at the third
    // separator.
    for (int i = 0; i < 4; ++i) {
        if (*p < '0' || *p > '9') return false;
        char* end = nullptr;
        v[i] = std::strtol(p, &end, 10);
        if (!end || *end != seps[i] || v[i] > 1000000) return false;
        p = end + (seps[i] ? 1 : 0);
    }
    c->given = true;
    c->fullW = v[0];
    c->fullH = v[1];
    c->left = v[2];
    c->top = v[3];
    return true;
}

bool parseAngle(const char* text, double limit, double* out) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // end == text refuses an empty value and isfinite refuses inf and nan. The limit is inclusive:
    // 180 passes, 180.5 does not.
    if (!end || end == text || *end || !std::isfinite(v) || std::fabs(v) > limit) return false;
    *out = v;
    return true;
}

// True for anything stat can reach, a folder included.
bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

}  // namespace

int cmd_inject(int argc, char** argv) {
    bool overwrite = false, inPlace = false, verbose = false, layoutGiven = false;
    MediaLayout layout;
    mediaLayout_init(&layout);
    Crop crop;
    CliArgs args = cliArgs_make("inject", argc, argv, 2, usage);
    const char* a = nullptr;
    int got;
    while ((got = cliArgs_next(&args, &a)) == CLI_ARGS_OPTION) {
        // The layout options have no short form, hence the empty short name.
        if (cliArgs_is(a, "", "--stereo")) {
            const char* v = cliArgs_value(&args);
            if (!v) return 2;
            if (!std::strcmp(v, "top-bottom")) {
                layout.stereo = MEDIA_STEREO_TOP_BOTTOM;
            } else if (!std::strcmp(v, "left-right")) {
                layout.stereo = MEDIA_STEREO_LEFT_RIGHT;
            } else if (!std::strcmp(v, "none")) {
                layout.stereo = MEDIA_STEREO_MONO;
            } else {
                std::fprintf(stderr, "halvion inject: stereo '%s' must be top-bottom, left-right or none\n",
                             cliText_escape(v).c_str());
                return 2;
            }
            layoutGiven = true;
        } else if (cliArgs_is(a, "", "--crop")) {
            const char* v = cliArgs_value(&args);
            if (!v) return 2;
            if (!parseCrop(v, &crop)) {
                std::fprintf(stderr, "halvion inject: crop '%s' must be FWxFH+LEFT+TOP in pixels (e.g. 4096x2048+1024+0)\n",
                             cliText_escape(v).c_str());
                return 2;
            }
            layoutGiven = true;
        } else if (cliArgs_is(a, "", "--yaw") || cliArgs_is(a, "", "--pitch") ||
                   cliArgs_is(a, "", "--roll")) {
            const bool pitch = cliArgs_is(a, "", "--pitch");
            const char* name = a;
            const char* v = cliArgs_value(&args);
            if (!v) return 2;
            // a is kept as name, so the message below quotes the option actually given.
            double* target = pitch ? &layout.pitch : cliArgs_is(name, "", "--yaw") ? &layout.yaw : &layout.roll;
            if (!parseAngle(v, pitch ? 90 : 180, target)) {
                std::fprintf(stderr, "halvion inject: %s '%s' must be degrees from %d to %d\n", name,
                             cliText_escape(v).c_str(), pitch ? -90 : -180, pitch ? 90 : 180);
                return 2;
            }
            layoutGiven = true;
        } else if (cliArgs_is(a, "-y", "--overwrite"))
            overwrite = true;
        else if (cliArgs_is(a, "-i", "--in-place"))
            inPlace = true;
        else if (cliArgs_is(a, "-v", "--verbose"))
            verbose = true;
        else
            return cliArgs_unknown(&args);
    }
    if (got != CLI_ARGS_END) return got;
    // --in-place takes one operand; otherwise IN and OUT are both required.
    if (args.operandCount != (inPlace ? 1 : 2)) {
        usage(stderr);
        return 2;
    }
    const char* in = args.operands[0];
    // In place, out is the same name as in, so the same-file and exists checks below are skipped
    // for it.
    const char* out = inPlace ? args.operands[0] : args.operands[1];
    const std::string inName = cliText_escape(in), outName = cliText_escape(out);
    if (!exists(in)) {
        std::fprintf(stderr, "halvion inject: %s: no such file\n", inName.c_str());
        return 1;
    }
    // Only regular files are ever replaced: a device or FIFO is refused rather than written
    // into, so that no system file is at stake whatever -y says.
    if (atomicFile_checkTarget(out) == ATOMIC_FILE_NOT_REGULAR) {
        std::fprintf(stderr, "halvion inject: cannot write %s: not a regular file\n", outName.c_str());
        return 1;
    }
    if (!inPlace && atomicFile_isSameFile(in, out)) {
        std::fprintf(stderr, "halvion inject: %s is the input (use --in-place to rewrite it)\n", outName.c_str());
        return 1;
    }
    if (!inPlace && exists(out) && !overwrite) {
        std::fprintf(stderr, "halvion inject: %s exists (use -y to replace it)\n", outName.c_str());
        return 1;
    }
    // The fractions are worked out only after all options are read, so --stereo may come after
    // --crop. Example: a 4096x2048 left-right movie has eyes of 2048x2048. --crop 4096x2048+1024+0
    // fits, and gives left 1024/4096 = 0.25, right (4096 - 1024 - 2048)/4096 = 0.25, top 0 and
    // bottom 0.
    if (crop.given) {
        // The bounds are fractions of the full panorama, worked out from the picture's size.
        int width = 0, height = 0;
        if (!movie_video_size(in, &width, &height)) {
            std::fprintf(stderr, "halvion inject: %s: no video picture size found for --crop\n", inName.c_str());
            return 1;
        }
        const long eyeW = layout.stereo == MEDIA_STEREO_LEFT_RIGHT ? width / 2 : width;
        const long eyeH = layout.stereo == MEDIA_STEREO_TOP_BOTTOM ? height / 2 : height;
        // The eye's picture must lie wholly inside the full panorama at the given offset;
        // otherwise it is a usage error with status 2.
        if (crop.fullW < eyeW || crop.fullH < eyeH || crop.left + eyeW > crop.fullW || crop.top + eyeH > crop.fullH) {
            std::fprintf(stderr,
                         "halvion inject: crop %ldx%ld+%ld+%ld does not hold the %s picture of %ldx%ld pixels\n",
                         crop.fullW, crop.fullH, crop.left, crop.top,
                         layout.stereo == MEDIA_STEREO_MONO ? "movie's" : "one eye's", eyeW, eyeH);
            return 2;
        }
        layout.cropLeft = static_cast<double>(crop.left) / crop.fullW;
        layout.cropRight = static_cast<double>(crop.fullW - crop.left - eyeW) / crop.fullW;
        layout.cropTop = static_cast<double>(crop.top) / crop.fullH;
        layout.cropBottom = static_cast<double>(crop.fullH - crop.top - eyeH) / crop.fullH;
    }
    if (layoutGiven) {
        char why[160] = "";
        if (mediaLayout_validate(&layout, 0, 0, why, sizeof why) != 0) {
            std::fprintf(stderr, "halvion inject: the layout given has %s\n", why);
            return 2;
        }
        // described is set only after the layout has been checked.
        layout.described = 1;
    }
    mpegLog_setLevel(verbose ? 2 : 1);

    InjectReport report;
    // Without any layout option, null is passed with layoutGiven false.
    const MediaLayout* asked = layoutGiven ? &layout : nullptr;
    const int rc = inPlace ? inject_metadata_in_place(in, &report, asked, layoutGiven)
                           : inject_metadata_report(in, out, &report,
                                                    overwrite ? ATOMIC_FILE_REPLACE : ATOMIC_FILE_KEEP_EXISTING,
                                                    asked, layoutGiven);
    if (verbose) std::fputc('\n', stdout);
    switch (rc) {
    case INJECT_OK:
        break;
    case INJECT_ERROR_UNSUPPORTED:
        std::fprintf(stderr, "halvion inject: %s: fragmented MP4 is not supported; nothing written\n", inName.c_str());
        return 1;
    case INJECT_ERROR_EXISTS:
        std::fprintf(stderr, "halvion inject: %s was taken by another file meanwhile; it is kept, nothing written\n",
                     outName.c_str());
        return 1;
    case INJECT_ERROR_WRITE:
        std::fprintf(stderr, "halvion inject: could not write %s; nothing written\n", outName.c_str());
        return 1;
    default:
        std::fputc('\n', stdout);  // ends the library's one-line notice
        std::fflush(stdout);
        std::fprintf(stderr, "halvion inject: %s is not a readable MP4/MOV movie; nothing written\n", inName.c_str());
        return 1;
    }
    // Reports are chosen in this order: a finished interrupted injection, no video track, a
    // replaced marking, nothing added, then added. A movie with no video track still ends with
    // status 0.
    if (report.resumed == INJECT_RESUMED_FINISHED) {
        std::printf("%s: an interrupted injection was finished; spherical metadata in use\n", inName.c_str());
    } else if (report.videoTracks == 0) {
        std::fprintf(stderr, "halvion inject: %s has no video track; written unchanged\n", inName.c_str());
    } else if (report.replaced > 0) {
        std::printf("%s: spherical metadata replaced in %d video track%s\n", outName.c_str(), report.videoTracks,
                    report.videoTracks == 1 ? "" : "s");
    } else if (report.v1Added == 0 && report.v2Added == 0) {
        std::printf("%s already carries spherical metadata; written unchanged\n", inName.c_str());
    } else {
        std::printf("%s: spherical metadata added to %d video track%s\n", outName.c_str(), report.videoTracks,
                    report.videoTracks == 1 ? "" : "s");
    }
    // Some sample entries carrying only V1 is a warning on stderr; the status stays 0.
    if (report.v2Skipped > 0)
        std::fprintf(stderr, "halvion inject: %d sample entr%s could not take V2 boxes (V1 only)\n",
                     report.v2Skipped, report.v2Skipped == 1 ? "y" : "ies");
    return 0;
}
