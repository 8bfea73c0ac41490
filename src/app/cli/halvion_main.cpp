// halvion: command-line front end to the player's libraries.
#include <clocale>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "halvion_version.h"

namespace {

struct Command {
    const char* name;
    int (*run)(int, char**);
    const char* summary;
};

// printUsage lists commands in this order. main finds a command by a linear strcmp scan, so a
// duplicate name would leave the later entry unreachable.
const Command kCommands[] = {
    {"render", cmd_render, "render one view of a panorama to a picture, without a window"},
    {"probe", cmd_probe, "play a medium through the engine and print every picture and message"},
    {"info", cmd_info, "print a medium's camera information and spherical metadata"},
    {"exif", cmd_exif, "dump the EXIF data of a JPEG file"},
    {"inject", cmd_inject, "mark a movie as spherical (equirectangular) video"},
    {"export", cmd_export, "re-project a fisheye movie or picture into an equirectangular one"},
};

void printUsage(FILE* out) {
    std::fprintf(out,
                 "Usage: halvion <command> [options]\n"
                 "       halvion --help | --version\n\n"
                 "Commands:\n");
    // %-8s pads each name to eight columns so the summaries line up; "render" gets two spaces of
    // padding.
    for (const Command& c : kCommands) std::fprintf(out, "  %-8s %s\n", c.name, c.summary);
    std::fprintf(out, "\nRun 'halvion <command> --help' for a command's options.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Numbers in calibration strings and reports are always in the C locale.
    std::setlocale(LC_ALL, "C");
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    const char* verb = argv[1];
    // Asked-for help goes to stdout with code 0. With no command or an unknown one, the same text
    // goes to stderr with code 2.
    if (!std::strcmp(verb, "--help") || !std::strcmp(verb, "-h") || !std::strcmp(verb, "help")) {
        printUsage(stdout);
        return 0;
    }
    if (!std::strcmp(verb, "--version") || !std::strcmp(verb, "-v")) {
        std::printf("halvion %s\n", HALVION_VERSION);
        return 0;
    }
    for (const Command& c : kCommands) {
        // Passing argc - 1 and argv + 1 makes the command name the subcommand's argv[0]: "halvion
        // render a.jpg" gives render argc 2 and argv {"render", "a.jpg"}.
        if (!std::strcmp(verb, c.name)) return c.run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "halvion: unknown command '%s'\n\n", verb);
    printUsage(stderr);
    return 2;
}
