// Basic types, four-character codes and small helpers shared by the engine's platform layer.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef uint8_t Uint8;
typedef int8_t Sint8;
typedef uint16_t Uint16;
typedef int16_t Sint16;
typedef uint32_t Uint32;
typedef int32_t Sint32;
typedef uint64_t Uint64;
typedef int64_t Sint64;

// First character in the lowest byte, so the code reads naturally when printed with %.4s.
#define SDL_FOURCC(a, b, c, d) \
    ((Uint32)(Uint8)(a) | ((Uint32)(Uint8)(b) << 8) | ((Uint32)(Uint8)(c) << 16) | ((Uint32)(Uint8)(d) << 24))

// Identifies the kind behind an object's opaque pointer; compared by address, printed by name.
typedef struct SDL_Class {
    const char *name;
} SDL_Class;

const char *SDL_getenv(const char *name);

#ifndef SDL_MIN
#define SDL_MIN(a, b) ((a) < (b) ? (a) : (b))
#endif
#ifndef SDL_MAX
#define SDL_MAX(a, b) ((a) > (b) ? (a) : (b))
#endif
