#include <cstdio>

#include "commands.h"

int cmd_exif(int, char**) {
    std::fprintf(stderr, "halvion exif: not available in this build\n");
    return 1;
}
