// halvion inject: mark a movie as spherical (equirectangular) video.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/metadata_utils.h"

namespace {

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: halvion inject [-v] [-y] IN OUT\n"
                 "       halvion inject [-v] --in-place FILE\n\n"
                 "Adds spherical video metadata (Spherical Video V1 uuid box and V2 st3d/sv3d\n"
                 "boxes, monoscopic equirectangular) to every video track of an MP4/MOV movie.\n"
                 "The output is written to a temporary file and renamed into place when complete;\n"
                 "in place, a movie whose moov is last gets its new moov appended, so the media\n"
                 "is not copied and a crash at any point leaves a playable file.\n\n"
                 "  -y, --overwrite  replace OUT if it exists\n"
                 "  -i, --in-place   rewrite FILE itself\n"
                 "  -v, --verbose    print the box tree and progress\n");
}

bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

}  // namespace

int cmd_inject(int argc, char** argv) {
    bool overwrite = false, inPlace = false, verbose = false;
    const char* paths[2] = {nullptr, nullptr};
    int npaths = 0;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (optionsDone || a[0] != '-' || !a[1]) {
            if (npaths >= 2) {
                std::fprintf(stderr, "halvion inject: too many arguments\n");
                usage(stderr);
                return 2;
            }
            paths[npaths++] = a;
        } else if (!std::strcmp(a, "-h") || !std::strcmp(a, "--help")) {
            usage(stdout);
            return 0;
        } else if (!std::strcmp(a, "-y") || !std::strcmp(a, "--overwrite")) {
            overwrite = true;
        } else if (!std::strcmp(a, "-i") || !std::strcmp(a, "--in-place")) {
            inPlace = true;
        } else if (!std::strcmp(a, "-v") || !std::strcmp(a, "--verbose")) {
            verbose = true;
        } else if (!std::strcmp(a, "--")) {
            optionsDone = true;
        } else {
            std::fprintf(stderr, "halvion inject: unknown option '%s'\n", a);
            usage(stderr);
            return 2;
        }
    }
    if ((inPlace && npaths != 1) || (!inPlace && npaths != 2)) {
        usage(stderr);
        return 2;
    }
    const char* in = paths[0];
    const char* out = inPlace ? paths[0] : paths[1];
    if (!exists(in)) {
        std::fprintf(stderr, "halvion inject: %s: no such file\n", in);
        return 1;
    }
    if (!inPlace && exists(out) && !overwrite) {
        std::fprintf(stderr, "halvion inject: %s exists (use -y to replace it)\n", out);
        return 1;
    }
    mpegLog_setLevel(verbose ? 2 : 1);

    InjectReport report;
    const int rc = inPlace ? inject_metadata_in_place(in, &report) : inject_metadata_report(in, out, &report);
    if (verbose) std::fputc('\n', stdout);
    switch (rc) {
    case INJECT_OK:
        break;
    case INJECT_ERROR_UNSUPPORTED:
        std::fprintf(stderr, "halvion inject: %s: fragmented MP4 is not supported; nothing written\n", in);
        return 1;
    case INJECT_ERROR_WRITE:
        std::fprintf(stderr, "halvion inject: could not write %s; nothing written\n", out);
        return 1;
    default:
        std::fputc('\n', stdout);  // ends the library's one-line notice
        std::fflush(stdout);
        std::fprintf(stderr, "halvion inject: %s is not a readable MP4/MOV movie; nothing written\n", in);
        return 1;
    }
    if (report.videoTracks == 0) {
        std::fprintf(stderr, "halvion inject: %s has no video track; written unchanged\n", in);
    } else if (report.v1Added == 0 && report.v2Added == 0) {
        std::printf("%s already carries spherical metadata; written unchanged\n", in);
    } else {
        std::printf("%s: spherical metadata added to %d video track%s\n", out, report.videoTracks,
                    report.videoTracks == 1 ? "" : "s");
    }
    if (report.v2Skipped > 0)
        std::fprintf(stderr, "halvion inject: %d sample entr%s could not take V2 boxes (V1 only)\n",
                     report.v2Skipped, report.v2Skipped == 1 ? "y" : "ies");
    return 0;
}
