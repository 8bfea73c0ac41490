#pragma once
// The engine core's side of the I/O layers: the per-player application context, I/O
// manager and statistics, opening a URL through the prefix dispatcher, and the live hook.

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "media/io/hvio.h"

struct FFEngine;
struct HvIoSource;

// Cache statistics properties (the five values of the last cache statistic event).
#define HVIO_PROP_INT64_CACHE_PHYSICAL_POS 20205
#define HVIO_PROP_INT64_CACHE_FILE_FORWARDS 20206
#define HVIO_PROP_INT64_CACHE_FILE_POS 20207
#define HVIO_PROP_INT64_CACHE_COUNT_BYTES 20208
#define HVIO_PROP_INT64_CACHE_LOGICAL_FILE_SIZE 20209

// Opens a fresh application context for the player: hooks of its inputs reach the
// process-wide inject callback with opaque. Returns the previous opaque.
void* ffp_set_inject_opaque(FFEngine* ffp, void* opaque);
// Creates a fresh I/O manager for the player ("hvio:" inputs and their cache). Returns the
// previous opaque.
void* ffp_set_hvio_inject_opaque(FFEngine* ffp, void* opaque);
// The player's I/O manager (null before ffp_set_hvio_inject_opaque); owned by the player.
HvIoManager* ffp_get_hvio_manager(FFEngine* ffp);

// Long URLs go through "hvlongurl:": returns the name to open (url itself when short) and
// stores the real one in format option "hvlongurl-url".
const char* hvio_engine_long_url(FFEngine* ffp, const char* url);

// Like avformat_open_input on *pic (allocated by the caller, interrupt callback set): our
// prefixes open through our layers, other URLs go straight to FFmpeg. On failure *pic is
// freed. *src receives what must be closed after the format context (null for plain URLs).
int hvio_engine_open_input(FFEngine* ffp, HvIoSource** src, AVFormatContext** pic, const char* url,
                           const AVInputFormat* fmt, AVDictionary** opts);
// av_read_frame, or the live hook's read with re-opens (packets may carry
// HVIO_PKT_FLAG_DISCONTINUITY).
int hvio_engine_read_frame(HvIoSource* src, AVFormatContext* ic, AVPacket* pkt);
// Call after the format context is closed.
void hvio_engine_close(HvIoSource** src);

// Properties 20200-20203 and 20205-20209; 1 when id is one of them.
int hvio_engine_property(FFEngine* ffp, int id, int64_t* value);
// Frees the player's I/O state (at player destruction).
void hvio_engine_free(FFEngine* ffp);
