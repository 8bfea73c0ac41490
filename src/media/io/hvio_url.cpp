// The prefix dispatcher, the plain FFmpeg layer under all others, "hvlongurl:" and the
// AVIOContext that FFmpeg's demuxers read through.
#include <cstring>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include "media/io/hvio_internal.h"

// Bytes of the buffer that the AVIOContext of each HvIoInput reads through. The buffer is freed
// together with that context in hvio_input_close.
#define HVIO_AVIO_BUFFER_SIZE 32768

// ---------------------------------------------------------------- FFmpeg's protocols

namespace {

bool is_http(const std::string& url) { return av_strstart(url.c_str(), "http:", nullptr) || av_strstart(url.c_str(), "https:", nullptr); }

// FFmpeg reports HTTP failures as error codes; the status they stand for, 0 when none.
int http_code_of(int err) {
    // 499 stands for any 4xx error that FFmpeg does not name itself. Any other error code gives 0.
    switch (err) {
        case AVERROR_HTTP_BAD_REQUEST: return 400;
        case AVERROR_HTTP_UNAUTHORIZED: return 401;
        case AVERROR_HTTP_FORBIDDEN: return 403;
        case AVERROR_HTTP_NOT_FOUND: return 404;
        case AVERROR_HTTP_OTHER_4XX: return 499;
        case AVERROR_HTTP_SERVER_ERROR: return 500;
        default: return 0;
    }
}

// Reads a URL directly through FFmpeg's own protocols. It counts the bytes it reads and, for
// http(s) URLs, reports each open and seek to the application before and after it happens.
class FfioLayer : public HvIoLayer {
public:
    FfioLayer(const HvIoOpenCtx& ctx, const std::string& url) : ctx_(ctx), url_(url), http_(is_http(url)) {}
    ~FfioLayer() override {
        // Sends the bytes still unreported before the context closes, so a last piece under 64 KiB
        // is still counted.
        report_traffic();
        avio_closep(&pb_);
    }

    int open(const AVDictionary* opts) {
        AVDictionary* o = nullptr;
        // avio_open2 consumes and rewrites the dictionary it gets, so it works on a copy. The
        // caller's opts stays intact for the "offset" lookup below.
        av_dict_copy(&o, opts, 0);
        hvio_dict_strip_own(&o);
        if (http_) http_event(HVIO_EVT_HTTP_WILL_OPEN, 0, 0);
        // ctx_.interrupt lets the caller break off an open that blocks.
        int ret = avio_open2(&pb_, url_.c_str(), AVIO_FLAG_READ, &ctx_.interrupt, &o);
        av_dict_free(&o);
        if (ret < 0) {
            // A failed open still sends DID_OPEN, carrying the error. For example,
            // AVERROR_HTTP_NOT_FOUND becomes http_code 404, with filesize -1.
            if (http_) http_event(HVIO_EVT_HTTP_DID_OPEN, ret, 0);
            return ret;
        }
        // HTTP opened at an offset: the context counts positions from there, as the protocol does.
        int64_t offset = hvio_dict_int(opts, "offset", 0);
        // Example: with offset 1000, avio_tell returns 1000 instead of 0, and DID_OPEN reports
        // 1000.
        if (http_ && offset > 0) pb_->pos = offset;
        if (http_) http_event(HVIO_EVT_HTTP_DID_OPEN, 0, avio_tell(pb_));
        return 0;
    }

    int read(uint8_t* buf, int size) override {
        // avio_read_partial returns as soon as some data is there, so n can be smaller than size.
        int n = avio_read_partial(pb_, buf, size);
        if (n > 0) {
            traffic_ += n;
            // Example: after two reads of 32768 bytes, traffic_ reaches 65536, one report is sent,
            // and the count starts again at 0.
            if (traffic_ >= TRAFFIC_REPORT_BYTES) report_traffic();
            return n;
        }
        report_traffic();
        // A read of zero bytes becomes the context's stored error, or AVERROR_EOF when there is
        // none, so callers never get 0.
        if (n == 0) return pb_->error ? pb_->error : AVERROR_EOF;
        return n;
    }

    int64_t seek(int64_t pos, int whence) override {
        // A size request does not move the position and sends no HTTP event. avio_size can be
        // negative when the size is unknown.
        if (whence == HVIO_SEEK_SIZE) return avio_size(pb_);
        if (http_) http_event(HVIO_EVT_HTTP_WILL_SEEK, 0, pos);
        int64_t r = avio_seek(pb_, pos, whence);
        // On failure the event carries the error and the requested pos. On success it carries the
        // new position r.
        if (http_) http_event(HVIO_EVT_HTTP_DID_SEEK, r < 0 ? (int)r : 0, r < 0 ? pos : r);
        return r;
    }

    // False before a successful open, because pb_ is still null.
    bool seekable() const override { return pb_ && (pb_->seekable & AVIO_SEEKABLE_NORMAL); }
    std::string inner_url() const override { return url_; }

private:
    // Traffic is reported in pieces of 64 KiB (and the rest at the end), not per read.
    static constexpr int64_t TRAFFIC_REPORT_BYTES = 65536;
    void report_traffic() {
        if (traffic_ <= 0) return;
        HvTrafficStatistic t{(int64_t)sizeof(HvTrafficStatistic), traffic_};
        traffic_ = 0;
        hvio_app_event(ctx_.app, HVIO_EVT_TRAFFIC_STATISTIC, &t, sizeof(t));
    }

    void http_event(int what, int err, int64_t offset) {
        if (!ctx_.app) return;
        // The event lives only until this function returns.
        std::unique_ptr<HvHttpEvent> e(new HvHttpEvent());
        e->event = what;
        // Status: the mapped HTTP code when err < 0 (0 when the error has no mapping), 200 for a
        // successful DID_OPEN or DID_SEEK, and 0 for the WILL_ events.
        e->http_code = err < 0 ? http_code_of(err) : (what == HVIO_EVT_HTTP_DID_OPEN || what == HVIO_EVT_HTTP_DID_SEEK ? 200 : 0);
        // av_strlcpy cuts a URL that is too long to fit the field and always terminates it.
        av_strlcpy(e->url, url_.c_str(), sizeof(e->url));
        e->offset = offset;
        // -1 when nothing is open yet or when the event reports a failure.
        e->filesize = pb_ && err >= 0 ? avio_size(pb_) : -1;
        hvio_app_event(ctx_.app, what, e.get(), sizeof(HvHttpEvent));
    }

    HvIoOpenCtx ctx_;
    std::string url_;
    bool http_;
    AVIOContext* pb_ = nullptr;
    int64_t traffic_ = 0;
};

}  // namespace

int hvio_ffio_open(const HvIoOpenCtx& ctx, const std::string& url, const AVDictionary* opts,
                   std::unique_ptr<HvIoLayer>* out) {
    std::unique_ptr<FfioLayer> l(new FfioLayer(ctx, url));
    int ret = l->open(opts);
    // On failure l destroys the half-opened layer here, and *out is left unchanged.
    if (ret < 0) return ret;
    *out = std::move(l);
    return 0;
}

// ---------------------------------------------------------------- dispatcher

static bool take_prefix(const std::string& url, const char* prefix, std::string* rest) {
    size_t n = strlen(prefix);
    // Compares only the first strlen(prefix) characters, so "hvio" alone does not match "hvio:".
    if (url.compare(0, n, prefix) != 0) return false;
    *rest = url.substr(n);
    return true;
}

int hvio_layer_open(const HvIoOpenCtx& ctx, const std::string& url, const AVDictionary* opts,
                    std::unique_ptr<HvIoLayer>* out) {
    std::string rest;
    if (take_prefix(url, "async:", &rest)) return hvio_async_open(ctx, rest, opts, out);
    if (take_prefix(url, "hvio:", &rest)) return hvio_manager_open(ctx, rest, opts, out);
    if (take_prefix(url, "hvhttphook:", &rest)) return hvio_httphook_open(ctx, rest, opts, out);
    if (take_prefix(url, "hvtcphook:", &rest)) return hvio_tcphook_open(ctx, rest, opts, out);
    if (take_prefix(url, "hvsegment:", &rest)) return hvio_segment_open(ctx, rest, opts, out);
    if (take_prefix(url, "hvlongurl:", &rest)) {
        // The text after "hvlongurl:" is not used. The URL that is opened comes only from the
        // option.
        std::string real = hvio_dict_str(opts, "hvlongurl-url");
        if (real.empty()) {
            av_log(nullptr, AV_LOG_ERROR, "hvlongurl: no \"hvlongurl-url\" option\n");
            return AVERROR_PROTOCOL_NOT_FOUND;
        }
        // The option is spent here: a long URL that names "hvlongurl:" again ends in the error above.
        AVDictionary* o = nullptr;
        av_dict_copy(&o, opts, 0);
        // Setting a null value deletes the key.
        av_dict_set(&o, "hvlongurl-url", nullptr, 0);
        // The real URL runs through the whole dispatcher again, so it may carry any of the
        // prefixes above.
        int ret = hvio_layer_open(ctx, real, o, out);
        av_dict_free(&o);
        return ret;
    }
    // "ffio:" forces the plain layer even when the rest would match a prefix. For example,
    // "ffio:async:x" passes "async:x" straight to FFmpeg.
    if (take_prefix(url, "ffio:", &rest)) return hvio_ffio_open(ctx, rest, opts, out);
    // A URL with no known prefix goes to FFmpeg unchanged.
    return hvio_ffio_open(ctx, url, opts, out);
}

// ---------------------------------------------------------------- the AVIOContext

struct HvIoInput {
    // Owns the top layer. pb reads through it by way of input_read and input_seek, which get this
    // struct as their opaque pointer.
    std::unique_ptr<HvIoLayer> layer;
    AVIOContext* pb = nullptr;
    // Copied at open, so the pointer from hvio_input_inner_url stays valid until hvio_input_close.
    std::string inner;
};

static int input_read(void* opaque, uint8_t* buf, int size) {
    HvIoInput* in = static_cast<HvIoInput*>(opaque);
    int n = in->layer->read(buf, size);
    // A layer result of 0 becomes AVERROR_EOF, the end-of-stream value that AVIO read callbacks
    // are expected to return instead of 0.
    return n == 0 ? AVERROR_EOF : n;
}

static int64_t input_seek(void* opaque, int64_t offset, int whence) {
    HvIoInput* in = static_cast<HvIoInput*>(opaque);
    if (whence & AVSEEK_SIZE) return in->layer->seek(0, HVIO_SEEK_SIZE);
    // AVSEEK_FORCE is removed, so layers only ever see the plain whence value.
    return in->layer->seek(offset, whence & ~AVSEEK_FORCE);
}

int hvio_open(HvIoInput** out, const char* url, AVDictionary* opts, const AVIOInterruptCB* interrupt,
              HvApplication* app, HvIoManager* manager) {
    HvIoOpenCtx ctx;
    // Without a callback, ctx keeps its default interrupt.
    if (interrupt) ctx.interrupt = *interrupt;
    ctx.app = hvio_app_core(app);
    ctx.manager = hvio_manager_core(manager);
    return hvio_open_ctx(out, url, opts, ctx);
}

int hvio_open_ctx(HvIoInput** out, const char* url, const AVDictionary* opts, const HvIoOpenCtx& ctx) {
    if (!out || !url) return AVERROR(EINVAL);
    *out = nullptr;
    // nothrow turns an allocation failure into ENOMEM instead of an exception.
    std::unique_ptr<HvIoInput> in(new (std::nothrow) HvIoInput());
    if (!in) return AVERROR(ENOMEM);
    int ret = hvio_layer_open(ctx, url, opts, &in->layer);
    if (ret < 0) return ret;
    in->inner = in->layer->inner_url();
    uint8_t* buffer = static_cast<uint8_t*>(av_malloc(HVIO_AVIO_BUFFER_SIZE));
    // The write flag is 0 and there is no write callback, so the context only reads. The opaque
    // in.get() stays valid because on success in is released, not destroyed.
    if (buffer) in->pb = avio_alloc_context(buffer, HVIO_AVIO_BUFFER_SIZE, 0, in.get(), input_read, nullptr, input_seek);
    // Covers a failed buffer and a failed context alike. In both cases no context took the buffer,
    // so it is freed here.
    if (!in->pb) {
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    // Seekability follows the layer. With 0, FFmpeg avoids seeking in this input.
    in->pb->seekable = in->layer->seekable() ? AVIO_SEEKABLE_NORMAL : 0;
    *out = in.release();
    return 0;
}

AVIOContext* hvio_input_avio(HvIoInput* input) { return input ? input->pb : nullptr; }
// Returns an empty string for a null input.
const char* hvio_input_inner_url(HvIoInput* input) { return input ? input->inner.c_str() : ""; }

void hvio_input_close(HvIoInput** input) {
    if (!input || !*input) return;
    HvIoInput* in = *input;
    if (in->pb) {
        // avio_context_free does not free the buffer. AVIO may also have replaced it, so it is
        // freed through pb->buffer and not through the pointer allocated in open.
        av_freep(&in->pb->buffer);
        avio_context_free(&in->pb);
    }
    // Deleting in also destroys the layer, after the context that read through it is gone.
    delete in;
    *input = nullptr;
}
