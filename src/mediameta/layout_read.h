#pragma once
// The layout a medium's file describes: a movie's spherical and stereo side data, a photo's
// GPano XMP. Camera (fisheye) information is not part of it and keeps priority elsewhere.
#include "base/media_layout.h"

#ifdef __cplusplus
extern "C" {
#endif

// Fills `layout` from the file at `path`. Returns 1 when the file describes its layout,
// 0 when it says nothing (the plain layout), -1 when what it says is absurd or unreadable:
// the layout is then the plain one and `note` (may be null) says why.
int mediaMetaReadLayout(const char* path, MediaLayout* layout, char* note, int noteSize);

#ifdef __cplusplus
}
#endif
