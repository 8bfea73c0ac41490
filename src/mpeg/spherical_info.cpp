#include "mpeg/spherical_info.h"

int sphericalInfo_print(const char* path, FILE* out) {
    if (!path || !out) return -1;
    return 0;
}
