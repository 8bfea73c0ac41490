// Engine glue of the I/O layers and the live hook ("hvlivehook:").
#include "media/io/hvio_engine.h"

#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
}

#include "media/io/hvio_internal.h"
#include "media/player/ff_engine_def.h"

// Per player; the inputs hold their own references to the context and the manager, so a
// replaced one lives on until the input that uses it is closed.
struct HvIoPlayer {
    // Held while any pointer field below is read or replaced. hvio_engine_free is the only place
    // that touches them without it.
    std::mutex m;
    HvIoStats* stats = nullptr;
    std::shared_ptr<HvAppCore> app;
    HvApplication* app_handle = nullptr;
    HvIoManager* manager = nullptr;
    void* inject_opaque = nullptr;
    void* hvio_opaque = nullptr;
};

// Made on first use by whichever thread comes first (the caller's or the read thread).
static HvIoPlayer* io_player(FFEngine* ffp) {
    // The acquire load pairs with the compare-exchange below, so a thread that sees the pointer
    // also sees the stats stored before it was published.
    HvIoPlayer* p = __atomic_load_n(&ffp->hvio, __ATOMIC_ACQUIRE);
    if (p) return p;
    HvIoPlayer* n = new (std::nothrow) HvIoPlayer();
    if (!n) return nullptr;
    n->stats = hvio_stats_create();
    // Only one candidate is published. A losing thread frees its own object and stats and returns
    // the winner, which the failed exchange wrote into p.
    if (__atomic_compare_exchange_n(&ffp->hvio, &p, n, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return n;
    hvio_stats_free(&n->stats);
    delete n;
    return p;
}

// Replaces the application handle and the player's shared core under the lock. Inputs opened
// earlier keep the old core through their own shared_ptr copies (HvIoOpenCtx, HvIoSource::app).
void* ffp_set_inject_opaque(FFEngine* ffp, void* opaque) {
    if (!ffp) return nullptr;
    HvIoPlayer* p = io_player(ffp);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> l(p->m);
    void* prev = p->inject_opaque;
    p->inject_opaque = opaque;
    ffp->inject_opaque = opaque;
    // The old handle is freed before the new one is made, and reassigning p->app drops the
    // player's reference to the old core.
    hvapplication_free(&p->app_handle);
    p->app_handle = hvapplication_create(opaque, p->stats);
    p->app = hvio_app_core(p->app_handle);
    return prev;
}

// Same pattern for the manager: the old one is freed and a new one is made on the player's stats.
void* ffp_set_hvio_inject_opaque(FFEngine* ffp, void* opaque) {
    if (!ffp) return nullptr;
    HvIoPlayer* p = io_player(ffp);
    if (!p) return nullptr;
    std::lock_guard<std::mutex> l(p->m);
    void* prev = p->hvio_opaque;
    p->hvio_opaque = opaque;
    ffp->hvio_inject_opaque = opaque;
    // hvio_open_ctx callers get the manager's core by shared_ptr in open_ctx, so open inputs keep
    // their core after this free.
    hvio_manager_free(&p->manager);
    p->manager = hvio_manager_create(p->stats);
    return prev;
}

// Never creates the player state, unlike the setters, so this is null before either setter has
// run. The pointer is returned after the lock is released and is freed by the next
// ffp_set_hvio_inject_opaque or hvio_engine_free.
HvIoManager* ffp_get_hvio_manager(FFEngine* ffp) {
    HvIoPlayer* p = ffp ? __atomic_load_n(&ffp->hvio, __ATOMIC_ACQUIRE) : nullptr;
    if (!p) return nullptr;
    std::lock_guard<std::mutex> l(p->m);
    return p->manager;
}

const char* hvio_engine_long_url(FFEngine* ffp, const char* url) {
    // Example: a 1023-character URL gives 1024 and comes back as is, while a 1024-character one is
    // stored under "hvlongurl-url" and replaced by "hvlongurl:". Long URLs also stay unchanged
    // when no "hvlongurl" protocol is registered.
    if (!ffp || !url || strlen(url) + 1 <= 1024 || !hvio_is_registered("hvlongurl")) return url;
    av_dict_set(&ffp->format_opts, "hvlongurl-url", url, 0);
    return "hvlongurl:";
}

int hvio_engine_property(FFEngine* ffp, int id, int64_t* value) {
    if (!ffp || !value) return 0;
    // Reads without creating the player state. With no state, s is null and each stats getter
    // receives null.
    HvIoPlayer* p = __atomic_load_n(&ffp->hvio, __ATOMIC_ACQUIRE);
    HvIoStats* s = p ? p->stats : nullptr;
    switch (id) {
        case 20200: *value = hvio_stats_speed(s); return 1;
        case 20201: *value = hvio_stats_async(s).buf_backwards; return 1;
        case 20202: *value = hvio_stats_async(s).buf_forwards; return 1;
        case 20203: *value = hvio_stats_async(s).buf_capacity; return 1;
        case HVIO_PROP_INT64_CACHE_PHYSICAL_POS: *value = hvio_stats_cache(s).cache_physical_pos; return 1;
        case HVIO_PROP_INT64_CACHE_FILE_FORWARDS: *value = hvio_stats_cache(s).cache_file_forwards; return 1;
        case HVIO_PROP_INT64_CACHE_FILE_POS: *value = hvio_stats_cache(s).cache_file_pos; return 1;
        case HVIO_PROP_INT64_CACHE_COUNT_BYTES: *value = hvio_stats_cache(s).cache_count_bytes; return 1;
        case HVIO_PROP_INT64_CACHE_LOGICAL_FILE_SIZE: *value = s ? hvio_stats_cache(s).logical_file_size : 0; return 1;
        default: return 0;
    }
}

// Neither locked nor atomic, so no other thread may reach ffp while it runs. The application
// handle goes first, then the player's core reference, the manager and the stats.
void hvio_engine_free(FFEngine* ffp) {
    if (!ffp || !ffp->hvio) return;
    HvIoPlayer* p = ffp->hvio;
    hvapplication_free(&p->app_handle);
    p->app.reset();
    hvio_manager_free(&p->manager);
    hvio_stats_free(&p->stats);
    delete p;
    ffp->hvio = nullptr;
}

// ---------------------------------------------------------------- opening

struct HvIoSource {
    // Layer chain of a prefixed non-live URL; it stays null for the live hook.
    HvIoInput* input = nullptr;
    // live hook
    bool live = false;
    // Current live URL; each re-open may replace it with the application's answer.
    std::string live_url;
    // Player options without our own keys, copied afresh for each re-open.
    AVDictionary* live_opts = nullptr;
    AVIOInterruptCB interrupt{nullptr, nullptr};
    const AVInputFormat* fmt = nullptr;
    std::shared_ptr<HvAppCore> app;
    AVFormatContext* reopened = nullptr;  // inner input after a re-open; the engine's keeps the streams
    // Counts re-open requests over the whole life of the input and is never reset, so the
    // application sees 1, 2, 3… even after successful re-opens.
    int retry = 0;
    // Set by a successful re-open and cleared by the first packet that gets the flag.
    bool discontinuity = false;
    int ended = 0;  // the application refused a re-open: the input ends with this result
};

// Collects the shared pieces under the player lock. The shared_ptr copies keep them alive for this
// open even if a setter replaces them afterwards.
static HvIoOpenCtx open_ctx(FFEngine* ffp, const AVIOInterruptCB& interrupt) {
    HvIoOpenCtx ctx;
    ctx.interrupt = interrupt;
    HvIoPlayer* p = io_player(ffp);
    if (p) {
        std::lock_guard<std::mutex> l(p->m);
        ctx.app = p->app;
        ctx.manager = hvio_manager_core(p->manager);
        if (!ctx.app) {
            // No application context: the layers still feed the player's statistics.
            HvApplication* a = hvapplication_create(nullptr, p->stats);
            ctx.app = hvio_app_core(a);
            // ctx.app holds the core by shared_ptr, so the temporary handle can be freed at once.
            hvapplication_free(&a);
        }
    }
    return ctx;
}

static bool is_rtmp_or_rtsp(const std::string& url) {
    return av_stristart(url.c_str(), "rtmp", nullptr) || av_stristart(url.c_str(), "rtsp", nullptr);
}

// The application may rewrite the URL after "hvlivehook:" before the first open (retry 0), and is
// asked again with a rising counter after each failure. The player's options and the kept copy
// both lose our own keys.
static int live_open(FFEngine* ffp, HvIoSource* src, AVFormatContext** pic, const std::string& after,
                     const AVInputFormat* fmt, AVDictionary** opts) {
    HvIoOpenCtx ctx = open_ctx(ffp, (*pic)->interrupt_callback);
    src->live = true;
    src->app = ctx.app;
    src->interrupt = (*pic)->interrupt_callback;
    src->fmt = fmt;
    src->live_url = after;
    av_dict_copy(&src->live_opts, *opts, 0);
    hvio_dict_strip_own(&src->live_opts);
    // "timeout" is removed for RTMP and RTSP, checked on both the given URL and the application's
    // answer, since either may be one of them.
    if (is_rtmp_or_rtsp(after)) av_dict_set(&src->live_opts, "timeout", nullptr, 0);
    hvio_ask_url(src->app, HVIO_CTRL_LIVE_URL_HOOK, &src->live_url, 0, 0);
    if (is_rtmp_or_rtsp(src->live_url)) av_dict_set(&src->live_opts, "timeout", nullptr, 0);
    hvio_dict_strip_own(opts);
    if (is_rtmp_or_rtsp(src->live_url)) av_dict_set(opts, "timeout", nullptr, 0);
    // The time-out is for this input only: the player's options stay as they were.
    bool own_timeout = !av_dict_get(*opts, "rw_timeout", nullptr, 0);
    hvio_dict_default_timeout(opts, src->live_url);
    hvio_dict_default_timeout(&src->live_opts, src->live_url);
    int ret = avformat_open_input(pic, src->live_url.c_str(), fmt, opts);
    // A failed open is tried again only with the application's consent.
    while (ret < 0 && ret != AVERROR_EXIT && !hvio_interrupted(src->interrupt)) {
        std::string u = src->live_url;
        if (!hvio_ask_url(src->app, HVIO_CTRL_LIVE_URL_HOOK, &u, 0, ++src->retry)) break;
        src->live_url = u;
        av_log(nullptr, AV_LOG_INFO, "hvlivehook: re-open(%d) %s\n", src->retry, u.c_str());
        *pic = avformat_alloc_context();
        if (!*pic) return AVERROR(ENOMEM);
        (*pic)->interrupt_callback = src->interrupt;
        ret = avformat_open_input(pic, u.c_str(), fmt, opts);
    }
    // Removes only the default added above; a time-out the caller set stays in the options.
    if (own_timeout) av_dict_set(opts, "rw_timeout", nullptr, 0);
    return ret;
}

int hvio_engine_open_input(FFEngine* ffp, HvIoSource** psrc, AVFormatContext** pic, const char* url,
                           const AVInputFormat* fmt, AVDictionary** opts) {
    // On every failure *psrc stays null and *pic is freed. On success with a plain URL *psrc is
    // null as well.
    if (!psrc || !pic || !*pic || !url) return AVERROR(EINVAL);
    *psrc = nullptr;
    // Pointers never come from an option dictionary: the layers get them from the player.
    av_dict_set(opts, "hvapplication", nullptr, 0);
    av_dict_set(opts, "hviomanager", nullptr, 0);
    // Without a player or one of our prefixes, the URL goes straight to FFmpeg once the pointer
    // keys are gone.
    if (!ffp || !hvio_has_prefix(url)) return avformat_open_input(pic, url, fmt, opts);

    HvIoSource* src = new (std::nothrow) HvIoSource();
    if (!src) {
        // *pic is freed here too, so every failure path leaves the caller with no context.
        avformat_free_context(*pic);
        *pic = nullptr;
        return AVERROR(ENOMEM);
    }
    int ret;
    // 11 is the length of "hvlivehook:", so the live hook opens only what follows it.
    if (!strncmp(url, "hvlivehook:", 11)) {
        ret = live_open(ffp, src, pic, url + 11, fmt, opts);
    } else {
        HvIoOpenCtx ctx = open_ctx(ffp, (*pic)->interrupt_callback);
        // The layer chain sees the full options, our own keys included.
        ret = hvio_open_ctx(&src->input, url, opts ? *opts : nullptr, ctx);
        // Our keys are not the demuxer's; they stay in the player's options for the next open.
        AVDictionary* own = nullptr;
        // own snapshots all options. After stripping, the demuxer gets only FFmpeg's keys, and own
        // is then cut down to our keys and merged back.
        av_dict_copy(&own, opts ? *opts : nullptr, 0);
        hvio_dict_strip_own(opts);
        if (ret < 0) {
            avformat_free_context(*pic);
            *pic = nullptr;
        } else {
            (*pic)->pb = hvio_input_avio(src->input);
            ret = avformat_open_input(pic, hvio_input_inner_url(src->input), fmt, opts);
        }
        hvio_dict_keep_own(&own);
        if (opts) av_dict_copy(opts, own, 0);
        av_dict_free(&own);
    }
    if (ret < 0) {
        // Closing the half-built source also frees live_opts and any layer chain it holds.
        hvio_engine_close(&src);
        return ret;
    }
    *psrc = src;
    return ret;
}

// Opens the live URL again (with the application's consent) after a failure.
static int live_reopen(HvIoSource* src, AVFormatContext* ic, int err) {
    // Loops until success, refusal, interrupt or out of memory. Each failed try passes its error
    // on as err, so a refusal returns the latest one.
    for (;;) {
        if (err == AVERROR_EXIT || hvio_interrupted(src->interrupt)) return err;
        std::string url = src->live_url;
        if (!hvio_ask_url(src->app, HVIO_CTRL_LIVE_URL_HOOK, &url, 0, ++src->retry)) return err;
        src->live_url = url;
        av_log(nullptr, AV_LOG_INFO, "hvlivehook: re-open(%d) %s\n", src->retry, url.c_str());
        // Only a previous re-opened context is closed; the engine's ic is never closed here.
        if (src->reopened) avformat_close_input(&src->reopened);
        AVFormatContext* n = avformat_alloc_context();
        if (!n) return AVERROR(ENOMEM);
        n->interrupt_callback = src->interrupt;
        AVDictionary* o = nullptr;
        // Each try gets a fresh copy of the kept options.
        av_dict_copy(&o, src->live_opts, 0);
        int ret = avformat_open_input(&n, url.c_str(), src->fmt, &o);
        av_dict_free(&o);
        if (ret >= 0) ret = avformat_find_stream_info(n, nullptr);
        // Packets are delivered with ic's stream indices and time bases, so the new input must
        // match in stream count and kinds. Example: ic has video and audio but the new input has
        // audio only; 1 != 2, so it is closed and the application is asked again.
        if (ret >= 0 && n->nb_streams != ic->nb_streams) ret = AVERROR_INVALIDDATA;
        for (unsigned i = 0; ret >= 0 && i < n->nb_streams; i++)
            if (n->streams[i]->codecpar->codec_type != ic->streams[i]->codecpar->codec_type) ret = AVERROR_INVALIDDATA;
        if (ret < 0) {
            // After a failed avformat_open_input n is already null, because FFmpeg frees it.
            if (n) avformat_close_input(&n);
            if (ret == AVERROR_INVALIDDATA) av_log(nullptr, AV_LOG_ERROR, "hvlivehook: re-opened input has other streams\n");
            err = ret;
            continue;
        }
        src->reopened = n;
        src->discontinuity = true;
        return 0;
    }
}

// For the live hook, reads from the latest re-opened context when there is one, mapped onto ic's
// streams. Any error but EAGAIN leads to a re-open request.
int hvio_engine_read_frame(HvIoSource* src, AVFormatContext* ic, AVPacket* pkt) {
    if (!src || !src->live) return av_read_frame(ic, pkt);
    // Once the application has refused a re-open, every later call returns that result at once.
    if (src->ended) return src->ended;
    for (;;) {
        AVFormatContext* cur = src->reopened ? src->reopened : ic;
        int ret = av_read_frame(cur, pkt);
        if (ret >= 0) {
            if (cur != ic) {
                unsigned i = (unsigned)pkt->stream_index;
                // Drops packets whose stream index ic does not have.
                if (i >= ic->nb_streams) {
                    av_packet_unref(pkt);
                    continue;
                }
                // Example: pts 90 in 1/90000 becomes 1 in 1/1000. pos is cleared because it is a
                // byte offset in another input.
                av_packet_rescale_ts(pkt, cur->streams[i]->time_base, ic->streams[i]->time_base);
                pkt->pos = -1;
            }
            if (src->discontinuity) {
                pkt->flags |= HVIO_PKT_FLAG_DISCONTINUITY;
                src->discontinuity = false;
            }
            return ret;
        }
        // EAGAIN is not a failure, so it is passed on without a re-open.
        if (ret == AVERROR(EAGAIN)) return ret;
        int r = live_reopen(src, ic, ret);
        // The engine looks at the I/O state of its own context: it tells the state of the
        // input being read.
        if (ic->pb && r >= 0) {
            // A successful re-open clears the flags the engine checks on its own pb. When a
            // re-opened input failed for good, its result is copied there instead.
            ic->pb->error = 0;
            ic->pb->eof_reached = 0;
        } else if (ic->pb && cur != ic) {
            if (r == AVERROR_EOF)
                ic->pb->eof_reached = 1;
            else
                ic->pb->error = r;
        }
        // AVERROR_EXIT from an interrupt is not stored, so a later call may read again; other
        // failures end the input.
        if (r < 0 && r != AVERROR_EXIT) src->ended = r;
        if (r < 0) return r;
    }
}

void hvio_engine_close(HvIoSource** psrc) {
    if (!psrc || !*psrc) return;
    HvIoSource* src = *psrc;
    // The re-opened context and options go first, then the layer chain. The engine's format
    // context may read through that chain, hence the rule that it is closed before this call.
    if (src->reopened) avformat_close_input(&src->reopened);
    av_dict_free(&src->live_opts);
    hvio_input_close(&src->input);
    delete src;
    *psrc = nullptr;
}
