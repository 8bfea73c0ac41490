#pragma once
// Shared pieces of the I/O layers: the layer interface, the open context and helpers.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include "media/io/hvio.h"
#include "media/sdl/sdl_timer.h"

struct HvIoManagerCore;
struct HvAppCore;

// Pieces of a size query through the layers.
#define HVIO_SEEK_SIZE AVSEEK_SIZE

// One layer of the chain. read returns bytes (> 0), AVERROR_EOF at the end or a negative
// error; seek takes SEEK_SET/SEEK_CUR/SEEK_END or HVIO_SEEK_SIZE and returns the new position
// (the size for a size query) or a negative error.
class HvIoLayer {
public:
    virtual ~HvIoLayer() = default;
    virtual int read(uint8_t* buf, int size) = 0;
    virtual int64_t seek(int64_t pos, int whence) = 0;
    virtual bool seekable() const { return true; }
    virtual std::string inner_url() const = 0;
};

// Ends the waits of one layer: its own abort flag or the caller's interrupt callback.
struct HvIoInterrupt {
    std::atomic<int> abort{0};
    AVIOInterruptCB parent{nullptr, nullptr};
    AVIOInterruptCB cb() { return AVIOInterruptCB{&HvIoInterrupt::check, this}; }
    bool interrupted() const {
        return abort.load() || (parent.callback && parent.callback(parent.opaque));
    }
    static int check(void* opaque) { return static_cast<HvIoInterrupt*>(opaque)->interrupted() ? 1 : 0; }
};

// What every layer of one open shares.
struct HvIoOpenCtx {
    AVIOInterruptCB interrupt{nullptr, nullptr};
    std::shared_ptr<HvAppCore> app;
    std::shared_ptr<HvIoManagerCore> manager;
};

inline bool hvio_interrupted(const AVIOInterruptCB& cb) { return cb.callback && cb.callback(cb.opaque); }

// Opens url: one of our prefixes, or FFmpeg's protocols through avio_open2. opts is copied.
int hvio_layer_open(const HvIoOpenCtx& ctx, const std::string& url, const AVDictionary* opts,
                    std::unique_ptr<HvIoLayer>* out);
// hvio_open with the shared pieces already taken.
int hvio_open_ctx(HvIoInput** out, const char* url, const AVDictionary* opts, const HvIoOpenCtx& ctx);
// FFmpeg's protocols (no prefix of ours).
int hvio_ffio_open(const HvIoOpenCtx& ctx, const std::string& url, const AVDictionary* opts,
                   std::unique_ptr<HvIoLayer>* out);
int hvio_async_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                    std::unique_ptr<HvIoLayer>* out);
int hvio_httphook_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                       std::unique_ptr<HvIoLayer>* out);
int hvio_tcphook_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                      std::unique_ptr<HvIoLayer>* out);
int hvio_segment_open(const HvIoOpenCtx& ctx, const std::string& index, const AVDictionary* opts,
                      std::unique_ptr<HvIoLayer>* out);
int hvio_manager_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                      std::unique_ptr<HvIoLayer>* out);

// Asks the application: fills an HvIoControl with url, segment index and retry counter and
// calls the hook with code. Returns 1 when the record came back handled (url then holds
// the URL to use: the new one if the application changed it), 0 otherwise.
int hvio_ask_url(const std::shared_ptr<HvAppCore>& app, int code, std::string* url, int segment_index,
                 int retry_counter);
int hvio_app_event(const std::shared_ptr<HvAppCore>& app, int what, void* data, size_t size);
std::shared_ptr<HvAppCore> hvio_app_core(HvApplication* app);
void hvio_stats_event(HvIoStats* stats, int what, const void* data, size_t size);
std::shared_ptr<HvIoManagerCore> hvio_manager_core(HvIoManager* manager);

int64_t hvio_dict_int(const AVDictionary* d, const char* key, int64_t def);
std::string hvio_dict_str(const AVDictionary* d, const char* key);
// A URL the application supplied (live, segment) gets the engine's network time-out
// ("rw_timeout", 10 s) unless the options already name one; RTSP keeps its own.
#define HVIO_DEFAULT_NET_TIMEOUT_US 10000000LL
void hvio_dict_default_timeout(AVDictionary** d, const std::string& url);
// Our own keys never reach FFmpeg's protocols or demuxers.
void hvio_dict_strip_own(AVDictionary** d);
// The reverse: only our own keys stay (never the pointer ones).
void hvio_dict_keep_own(AVDictionary** d);
