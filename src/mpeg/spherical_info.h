#pragma once
#include <cstdio>

class QIODevice;

// Prints the spherical video metadata a movie carries (one "key: value" line each) to out.
// Returns 1 when the movie carries spherical metadata, 0 when it carries none, negative on error.
int sphericalInfo_print(const char* path, FILE* out);

// Same, from an open, seekable device.
int sphericalInfo_printDevice(QIODevice& in, FILE* out);
