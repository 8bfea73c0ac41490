/*
 * Answers the player's own --version and --help before any window or display is set up, writing to
 * whichever stream the caller passes and returning 0, or returns kRun to let startup go on. Every
 * other argument, and a missing one, is left for the window to treat as a medium.
 */
#include "command_line.h"

#include <cstring>

#include "halvion_version.h"

namespace commandline {

int answerEarly(int argc, const char* const* argv, std::FILE* out) {
    // No arguments, or a null argv or argv[1], yields kRun, so starting without arguments opens
    // the window instead of printing usage.
    if (argc < 2 || !argv || !argv[1]) return kRun;
    const char* arg = argv[1];
    if (!std::strcmp(arg, "--version") || !std::strcmp(arg, "-v")) {
        // The name printed is halvionplayer, unlike the separate halvion tool, which prints
        // "halvion".
        std::fprintf(out, "halvionplayer %s\n", HALVION_VERSION);
        return 0;
    }
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
        std::fprintf(out,
                     "Usage: halvionplayer [FILE | URL [VIEW]]\n"
                     "Plays and exports 360° panoramic photos and videos.\n\n"
                     "  FILE        a movie (.mp4, .mov, .flv) or a JPEG picture to open\n"
                     "  URL         a stream address (rtmp://, rtsp://, http://, https://)\n"
                     "  VIEW        1 shows a stream as recorded\n"
                     "  -h, --help     this text\n"
                     "  -v, --version  the version\n\n"
                     "Without FILE or URL the window opens on its start page.\n"
                     "Keyboard shortcuts are listed under Help > Keyboard shortcuts.\n");
        return 0;
    }
    return kRun;
}

}  // namespace commandline
