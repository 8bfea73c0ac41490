#include "mediameta/layout_read.h"

#include <cstdio>

extern "C" int mediaMetaReadLayout(const char* path, MediaLayout* layout, char* note, int noteSize) {
    mediaLayout_init(layout);
    if (note && noteSize > 0) note[0] = 0;
    if (!path || !layout) return -1;
    return 0;
}
