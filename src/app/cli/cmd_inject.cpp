#include <cstdio>

#include "commands.h"

int cmd_inject(int, char**) {
    std::fprintf(stderr, "halvion inject: not available in this build\n");
    return 1;
}
