// Application context, inject callback, statistics and the list of our prefixes.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/log.h>
}

#include "media/io/hvio_internal.h"

// Engine threads load the callback while another thread may replace it, so it is atomic; each
// event uses whichever callback is set at the moment it is delivered, and a null callback makes
// events return 0.
static std::atomic<HvInjectCallback> g_inject_callback{nullptr};

void hvio_global_set_inject_callback(HvInjectCallback cb) { g_inject_callback = cb; }
HvInjectCallback hvio_global_inject_callback(void) { return g_inject_callback.load(); }

// ---------------------------------------------------------------- registration

static const char* const k_protocols[] = {"hvio", "async", "hvlongurl", "hvtcphook", "hvhttphook", "hvsegment"};
static const char* const k_demuxers[] = {"hvlivehook"};
static std::once_flag g_register_once;

// Nothing is registered with FFmpeg here: the protocol names are only logged, and the demuxer name
// is checked against FFmpeg's own list. call_once makes repeated calls log a single time.
void hvav_register_all(void) {
    std::call_once(g_register_once, [] {
        av_log(nullptr, AV_LOG_INFO, "===== custom modules begin =====\n");
        for (const char* p : k_protocols) av_log(nullptr, AV_LOG_INFO, "register protocol: %s\n", p);
        for (const char* d : k_demuxers) {
            if (av_find_input_format(d))
                av_log(nullptr, AV_LOG_INFO, "skip     demuxer : %s (duplicated)\n", d);
            else
                av_log(nullptr, AV_LOG_INFO, "register demuxer : %s\n", d);
        }
        av_log(nullptr, AV_LOG_INFO, "===== custom modules end =====\n");
    });
}

// The name is matched exactly and without a colon, so "hvio:" gives 0; null gives 0.
int hvio_is_registered(const char* name) {
    if (!name) return 0;
    for (const char* p : k_protocols)
        if (!strcmp(p, name)) return 1;
    for (const char* d : k_demuxers)
        if (!strcmp(d, name)) return 1;
    return 0;
}

// Each protocol name must be followed at once by a colon: "hvio:cache:x" matches through "hvio",
// while "hviofoo:x" and "async" without a colon do not. The demuxer prefix is compared together
// with its colon, 11 characters.
int hvio_has_prefix(const char* url) {
    if (!url) return 0;
    for (const char* p : k_protocols) {
        size_t n = strlen(p);
        if (!strncmp(url, p, n) && url[n] == ':') return 1;
    }
    return !strncmp(url, "hvlivehook:", 11);
}

// ---------------------------------------------------------------- statistics

struct HvIoStats {
    // One mutex guards every field, because events arrive on engine threads while the getters
    // below are called from other threads.
    std::mutex mutex;
    SDL_SpeedSampler2 speed;
    int64_t traffic = 0;
    HvAsyncStatistic async{};
    HvCacheStatistic cache{};
};

HvIoStats* hvio_stats_create(void) {
    HvIoStats* s = new (std::nothrow) HvIoStats();
    // The sampler is reset before any add or read of it; a failed allocation returns null, which
    // every getter accepts and answers with zeros.
    if (s) SDL_SpeedSampler2Reset(&s->speed, 2000);
    // Starts at -1 so a read before the first cache event reports the file size as unknown rather
    // than 0.
    if (s) s->cache.logical_file_size = -1;
    return s;
}

// Takes the caller's pointer so it can be nulled; a null *stats is a harmless delete.
void hvio_stats_free(HvIoStats** stats) {
    if (!stats) return;
    delete *stats;
    *stats = nullptr;
}

int64_t hvio_stats_speed(HvIoStats* s) {
    if (!s) return 0;
    std::lock_guard<std::mutex> l(s->mutex);
    return SDL_SpeedSampler2GetSpeed(&s->speed);
}
int64_t hvio_stats_traffic(HvIoStats* s) {
    if (!s) return 0;
    std::lock_guard<std::mutex> l(s->mutex);
    return s->traffic;
}
HvAsyncStatistic hvio_stats_async(HvIoStats* s) {
    if (!s) return HvAsyncStatistic{};
    std::lock_guard<std::mutex> l(s->mutex);
    return s->async;
}
HvCacheStatistic hvio_stats_cache(HvIoStats* s) {
    if (!s) return HvCacheStatistic{};
    std::lock_guard<std::mutex> l(s->mutex);
    return s->cache;
}

// Records of the wrong size are not ours: counted nowhere.
static void stats_account(HvIoStats* s, int what, const void* data, size_t size) {
    // Only three codes are counted: traffic accumulates, while read-ahead and cache records
    // replace the previous record whole.
    if (!s || !data) return;
    std::lock_guard<std::mutex> l(s->mutex);
    if (what == HVIO_EVT_TRAFFIC_STATISTIC && size == sizeof(HvTrafficStatistic)) {
        const HvTrafficStatistic* t = static_cast<const HvTrafficStatistic*>(data);
        if (t->bytes > 0) {
            s->traffic += t->bytes;
            // The sampler takes an int, so one record above INT32_MAX bytes is clamped for the
            // speed only; the total keeps the full count. Zero or negative counts change nothing.
            SDL_SpeedSampler2Add(&s->speed, (int)std::min<int64_t>(t->bytes, INT32_MAX));
        }
    } else if (what == HVIO_EVT_ASYNC_STATISTIC && size == sizeof(HvAsyncStatistic)) {
        memcpy(&s->async, data, sizeof(s->async));
    } else if (what == HVIO_EVT_CACHE_STATISTIC && size == sizeof(HvCacheStatistic)) {
        memcpy(&s->cache, data, sizeof(s->cache));
    }
}

// Accounts a record without an application context, so no inject callback is called.
void hvio_stats_event(HvIoStats* s, int what, const void* data, size_t size) { stats_account(s, what, data, size); }

// ---------------------------------------------------------------- application context

struct HvAppCore {
    void* opaque = nullptr;
    HvIoStats* stats = nullptr;  // owned by the player, which outlives its inputs
};

// The core is shared so that holders obtained through hvio_app_core keep the opaque and stats
// alive after hvapplication_free drops this reference.
struct HvApplication {
    std::shared_ptr<HvAppCore> core;
};

HvApplication* hvapplication_create(void* opaque, HvIoStats* stats) {
    HvApplication* app = new (std::nothrow) HvApplication();
    if (!app) return nullptr;
    app->core = std::make_shared<HvAppCore>();
    app->core->opaque = opaque;
    app->core->stats = stats;
    return app;
}

void hvapplication_free(HvApplication** app) {
    if (!app) return;
    delete *app;
    *app = nullptr;
}

std::shared_ptr<HvAppCore> hvio_app_core(HvApplication* app) { return app ? app->core : nullptr; }

int hvio_app_event(const std::shared_ptr<HvAppCore>& app, int what, void* data, size_t size) {
    if (!app) return 0;
    // Counting comes before the callback, so statistics are kept even when no callback is set.
    stats_account(app->stats, what, data, size);
    HvInjectCallback cb = g_inject_callback.load();
    return cb ? cb(app->opaque, what, data, size) : 0;
}

int hvapplication_event(HvApplication* app, int what, void* data, size_t size) {
    return app ? hvio_app_event(app->core, what, data, size) : 0;
}

// Returns 1 only when the callback set is_handled; url is replaced only when it also set
// is_url_changed. A URL of 4096 bytes or more is cut to 4095 by av_strlcpy before it is offered.
int hvio_ask_url(const std::shared_ptr<HvAppCore>& app, int code, std::string* url, int segment_index,
                 int retry_counter) {
    if (!app || !url) return 0;
    // Value-initialised, so is_handled and is_url_changed start at 0 and a callback that ignores
    // the record leaves it unhandled.
    std::unique_ptr<HvIoControl> ctl(new HvIoControl());
    ctl->size = sizeof(HvIoControl);
    av_strlcpy(ctl->url, url->c_str(), sizeof(ctl->url));
    ctl->segment_index = segment_index;
    ctl->retry_counter = retry_counter;
    hvio_app_event(app, code, ctl.get(), sizeof(HvIoControl));
    if (!ctl->is_handled) return 0;
    if (ctl->is_url_changed) {
        // Forces termination in case the callback filled all 4096 bytes.
        ctl->url[sizeof(ctl->url) - 1] = 0;
        *url = ctl->url;
    }
    return 1;
}

// ---------------------------------------------------------------- dictionaries

int64_t hvio_dict_int(const AVDictionary* d, const char* key, int64_t def) {
    // A missing key, an empty value, an out-of-range number or trailing characters give def: "12k"
    // gives def, "-5" gives -5.
    const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    if (!e || !e->value || !*e->value) return def;
    char* end = nullptr;
    errno = 0;
    long long v = strtoll(e->value, &end, 10);
    if (errno || !end || *end) return def;
    return v;
}

std::string hvio_dict_str(const AVDictionary* d, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(d, key, nullptr, 0);
    return e && e->value ? std::string(e->value) : std::string();
}

static const char* const k_own_keys[] = {
    "hvapplication", "hviomanager", "hvlongurl-url", "hvinject-segment-index", "hvhttphook-test-fail-point",
    "async-forwards-capacity", "async-backwards-capacity", "cache_file_path", "cache_map_path", "auto_save_map",
    "parse_cache_map", "cache_max_capacity", "cache_file_forwards_capacity", "cache_file_close", "cur_file_no",
    "only_read_file"};

// Setting a key to null removes it, so none of these options are passed on to FFmpeg.
void hvio_dict_strip_own(AVDictionary** d) {
    if (!d) return;
    for (const char* k : k_own_keys) av_dict_set(d, k, nullptr, 0);
}

void hvio_dict_default_timeout(AVDictionary** d, const std::string& url) {
    if (!d || url.find("://") == std::string::npos || av_stristart(url.c_str(), "file:", nullptr) ||
        av_stristart(url.c_str(), "rtsp", nullptr) || av_dict_get(*d, "rw_timeout", nullptr, 0))
        return;
    av_dict_set_int(d, "rw_timeout", HVIO_DEFAULT_NET_TIMEOUT_US, 0);
}

// The opposite of hvio_dict_strip_own: only our keys survive, except the two handle keys, which
// are dropped too; the original dictionary is freed and replaced.
void hvio_dict_keep_own(AVDictionary** d) {
    if (!d) return;
    AVDictionary* kept = nullptr;
    for (const char* k : k_own_keys) {
        const AVDictionaryEntry* e = av_dict_get(*d, k, nullptr, 0);
        if (e && strcmp(k, "hvapplication") && strcmp(k, "hviomanager")) av_dict_set(&kept, k, e->value, 0);
    }
    av_dict_free(d);
    *d = kept;
}
