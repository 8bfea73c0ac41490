#include <cstdio>

#include "commands.h"

int cmd_render(int, char**) {
    std::fprintf(stderr, "halvion render: not available in this build\n");
    return 1;
}
