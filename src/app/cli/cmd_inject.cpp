// halvion inject: mark a movie as spherical (equirectangular) video.
#include <sys/stat.h>

#include <cstdio>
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
                 "Usage: halvion inject [-v] [-y] [--] IN OUT\n"
                 "       halvion inject [-v] --in-place [--] FILE\n\n"
                 "Adds spherical video metadata (Spherical Video V1 uuid box and V2 st3d/sv3d\n"
                 "boxes, monoscopic equirectangular) to every video track of an MP4/MOV movie.\n"
                 "The output is written to an unnamed file and put in place when complete. OUT must\n"
                 "be a regular file or a new name (a symbolic link is followed); a folder, device or\n"
                 "FIFO is refused, and so is IN itself (use --in-place). In place, a movie whose moov\n"
                 "is last gets its new moov appended, so the media is not copied and a crash at any\n"
                 "point leaves a playable file.\n\n"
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
    CliArgs args = cliArgs_make("inject", argc, argv, 2, usage);
    const char* a = nullptr;
    int got;
    while ((got = cliArgs_next(&args, &a)) == CLI_ARGS_OPTION) {
        if (cliArgs_is(a, "-y", "--overwrite"))
            overwrite = true;
        else if (cliArgs_is(a, "-i", "--in-place"))
            inPlace = true;
        else if (cliArgs_is(a, "-v", "--verbose"))
            verbose = true;
        else
            return cliArgs_unknown(&args);
    }
    if (got != CLI_ARGS_END) return got;
    if (args.operandCount != (inPlace ? 1 : 2)) {
        usage(stderr);
        return 2;
    }
    const char* in = args.operands[0];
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
    mpegLog_setLevel(verbose ? 2 : 1);

    InjectReport report;
    const int rc = inPlace ? inject_metadata_in_place(in, &report)
                           : inject_metadata_report(in, out, &report,
                                                    overwrite ? ATOMIC_FILE_REPLACE : ATOMIC_FILE_KEEP_EXISTING);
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
    if (report.resumed == INJECT_RESUMED_FINISHED) {
        std::printf("%s: an interrupted injection was finished; spherical metadata in use\n", inName.c_str());
    } else if (report.videoTracks == 0) {
        std::fprintf(stderr, "halvion inject: %s has no video track; written unchanged\n", inName.c_str());
    } else if (report.v1Added == 0 && report.v2Added == 0) {
        std::printf("%s already carries spherical metadata; written unchanged\n", inName.c_str());
    } else {
        std::printf("%s: spherical metadata added to %d video track%s\n", outName.c_str(), report.videoTracks,
                    report.videoTracks == 1 ? "" : "s");
    }
    if (report.v2Skipped > 0)
        std::fprintf(stderr, "halvion inject: %d sample entr%s could not take V2 boxes (V1 only)\n",
                     report.v2Skipped, report.v2Skipped == 1 ? "y" : "ies");
    return 0;
}
