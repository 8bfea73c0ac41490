#include <cstdio>

#include "commands.h"

int cmd_probe(int, char**) {
    std::fprintf(stderr, "halvion probe: not available in this build\n");
    return 1;
}
