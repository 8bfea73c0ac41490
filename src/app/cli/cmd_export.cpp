#include <cstdio>

#include "commands.h"

int cmd_export(int, char**) {
    std::fprintf(stderr, "halvion export: not available in this build\n");
    return 1;
}
