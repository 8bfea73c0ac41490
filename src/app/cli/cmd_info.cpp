#include <cstdio>

#include "commands.h"

int cmd_info(int, char**) {
    std::fprintf(stderr, "halvion info: not available in this build\n");
    return 1;
}
