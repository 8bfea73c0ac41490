#pragma once
// The engine's own I/O layers, reached through URL prefixes in front of FFmpeg's protocols:
//   "async:"      read-ahead thread with a ring buffer
//   "hvio:"       through the player's I/O manager; "hvio:cache:" adds the disk cache
//   "hvlongurl:"  opens the URL held in option "hvlongurl-url"
//   "hvhttphook:" HTTP with the application URL hook and consented reconnects
//   "hvtcphook:"  TCP with the application URL hook
//   "hvsegment:"  asks the application for the URL of a segment index
//   "hvlivehook:" a live input whose URL the application supplies (demuxer level)
// The layers hand FFmpeg an AVIOContext of their own; the live hook an inner demuxer.
// Application events travel through one process-wide inject callback.

#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
}

// Hook codes.
#define HVIO_EVT_HTTP_WILL_OPEN 1
#define HVIO_EVT_HTTP_DID_OPEN 2
#define HVIO_EVT_HTTP_WILL_SEEK 3
#define HVIO_EVT_HTTP_DID_SEEK 4
#define HVIO_EVT_CACHE_STATISTIC 0x1003
#define HVIO_EVT_ASYNC_STATISTIC 0x11000
#define HVIO_EVT_TRAFFIC_STATISTIC 0x12204
#define HVIO_CTRL_TCP_WILL_OPEN 0x20001
#define HVIO_CTRL_TCP_DID_OPEN 0x20002
#define HVIO_CTRL_HTTP_URL_HOOK 0x20003
#define HVIO_CTRL_LIVE_URL_HOOK 0x20005
#define HVIO_CTRL_SEGMENT_URL_HOOK 0x20007

#define HVIO_URL_MAX 4096

// Packet flag of the live hook: the first packet after a re-open (the engine flushes its queues).
#define HVIO_PKT_FLAG_DISCONTINUITY 0x4000

// URL hook record (4120 bytes). The hook sets is_handled, and is_url_changed with a new url.
struct HvIoControl {
    int64_t size;
    char url[HVIO_URL_MAX];
    int32_t segment_index;
    int32_t retry_counter;
    int32_t is_handled;
    int32_t is_url_changed;
};

// TCP open record (112 bytes).
struct HvTcpIoControl {
    int32_t error;
    int32_t family;
    char ip[96];
    int32_t port;
    int32_t fd;
};

// HTTP event record (codes 1-4, 4120 bytes). http_code is 0 when FFmpeg did not say.
struct HvHttpEvent {
    int32_t event;
    int32_t http_code;
    char url[HVIO_URL_MAX];
    int64_t offset;
    int64_t filesize;
};

// Read-ahead statistics (32 bytes).
struct HvAsyncStatistic {
    int64_t size;
    int64_t buf_backwards;
    int64_t buf_forwards;
    int64_t buf_capacity;
};

// Bytes received from the network (16 bytes).
struct HvTrafficStatistic {
    int64_t size;
    int64_t bytes;
};

// Cache statistics (40 bytes), in property order 20205-20209.
struct HvCacheStatistic {
    int64_t cache_physical_pos;   // bytes of the data file in use
    int64_t cache_file_forwards;  // bytes cached ahead of the read position
    int64_t cache_file_pos;       // read position in the remote file
    int64_t cache_count_bytes;    // bytes served from the data file
    int64_t logical_file_size;    // size of the remote file (-1 unknown)
};

static_assert(sizeof(HvIoControl) == 4120, "URL hook record");
static_assert(sizeof(HvTcpIoControl) == 112, "TCP record");
static_assert(sizeof(HvHttpEvent) == 4120, "HTTP event record");
static_assert(sizeof(HvAsyncStatistic) == 32, "async record");
static_assert(sizeof(HvTrafficStatistic) == 16, "traffic record");
static_assert(sizeof(HvCacheStatistic) == 40, "cache record");

// (opaque, code, record, record size) -> int; called from engine threads.
typedef int (*HvInjectCallback)(void* opaque, int what, void* data, size_t size);
void hvio_global_set_inject_callback(HvInjectCallback cb);
HvInjectCallback hvio_global_inject_callback(void);

// Logs the prefixes the engine opens itself; idempotent.
void hvav_register_all(void);
// 1 when name ("async", "hvlongurl", "hvlivehook", ...) is one of them.
int hvio_is_registered(const char* name);
// 1 when url begins with one of the prefixes (the dispatcher takes it instead of FFmpeg).
int hvio_has_prefix(const char* url);

// Player-side statistics the layers feed (properties 20200-20203, 20205-20209).
struct HvIoStats;
HvIoStats* hvio_stats_create(void);
void hvio_stats_free(HvIoStats** stats);
int64_t hvio_stats_speed(HvIoStats* stats);      // bytes/s over the last second
int64_t hvio_stats_traffic(HvIoStats* stats);    // bytes in total
HvAsyncStatistic hvio_stats_async(HvIoStats* stats);
HvCacheStatistic hvio_stats_cache(HvIoStats* stats);

// Application context: one per player; events go to the inject callback with its opaque
// after the engine counted traffic and read-ahead statistics into stats (may be null).
struct HvApplication;
HvApplication* hvapplication_create(void* opaque, HvIoStats* stats);
void hvapplication_free(HvApplication** app);
// Delivers one event; 0 without a callback.
int hvapplication_event(HvApplication* app, int what, void* data, size_t size);

// I/O manager and its disk cache (one per player). Cache statistic events go into stats.
struct HvIoManager;
HvIoManager* hvio_manager_create(HvIoStats* stats);
// Writes the map when "auto_save_map" was in force; the last open input keeps it alive.
void hvio_manager_free(HvIoManager** manager);
// Writes the map file (when a map path is set), syncs the data file and holds back cache
// flushes until the did-share call. 0 or a negative error.
int hvio_manager_will_share_cache_map(HvIoManager* manager);
int hvio_manager_did_share_cache_map(HvIoManager* manager);

struct HvIoTreeInfo {
    int64_t index;
    int64_t physical_init_pos;
    int64_t physical_size;
    int64_t file_size;
    int entry_count;
    int64_t cached_bytes;
};
// Trees currently known; the first max entries are copied into out. Returns the count.
int hvio_manager_trees(HvIoManager* manager, HvIoTreeInfo* out, int max);
// Bytes of tree index cached without a gap from logical position pos on.
int64_t hvio_manager_cached_at(HvIoManager* manager, int64_t index, int64_t pos);
// Bytes of the data file in use (next write position).
int64_t hvio_manager_used_size(HvIoManager* manager);

// One open input of ours: the layers and the AVIOContext FFmpeg reads through.
struct HvIoInput;
// Opens url (with one of the prefixes) with a copy of opts; interrupt ends every wait.
// app and manager may be null. 0 or a negative AVERROR.
int hvio_open(HvIoInput** out, const char* url, AVDictionary* opts, const AVIOInterruptCB* interrupt,
              HvApplication* app, HvIoManager* manager);
AVIOContext* hvio_input_avio(HvIoInput* input);
// The URL innermost in the chain (for format probing by name).
const char* hvio_input_inner_url(HvIoInput* input);
void hvio_input_close(HvIoInput** input);
