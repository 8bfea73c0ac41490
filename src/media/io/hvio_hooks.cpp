// Layers that ask the application before opening: "hvhttphook:" (with reconnects the
// application consents to), "hvtcphook:" and "hvsegment:".
#include <cinttypes>
#include <cstring>
#include <sys/socket.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
}

#include "media/io/hvio_internal.h"

namespace {

class HttpHookLayer : public HvIoLayer {
public:
    // The options are copied because every open_inner starts again from them.
    HttpHookLayer(const HvIoOpenCtx& ctx, const AVDictionary* opts) : ctx_(ctx) {
        av_dict_copy(&opts_, opts, 0);
        segment_index_ = (int)hvio_dict_int(opts, "hvinject-segment-index", 0);
        // A positive "hvhttphook-test-fail-point" makes one read fail with EIO at that byte, which
        // drives the reconnect path.
        fail_point_ = hvio_dict_int(opts, "hvhttphook-test-fail-point", 0);
    }
    ~HttpHookLayer() override {
        inner_.reset();
        av_dict_free(&opts_);
    }

    int open(const std::string& url) {
        url_ = url;
        // The return value is ignored: without the application's consent, the URL opens as given.
        hvio_ask_url(ctx_.app, HVIO_CTRL_HTTP_URL_HOOK, &url_, segment_index_, 0);
        int ret = open_inner(0, false);
        // Every failed open needs consent. retry_ is shared with read reconnects, so the counter
        // keeps rising across both.
        while (ret < 0) {
            if (ret == AVERROR_EXIT || hvio_interrupted(ctx_.interrupt)) return ret;
            if (!hvio_ask_url(ctx_.app, HVIO_CTRL_HTTP_URL_HOOK, &url_, segment_index_, ++retry_)) return ret;
            av_log(nullptr, AV_LOG_INFO, "%s: will reconnect at start\n", "hvhttphook");
            ret = open_inner(0, true);
            av_log(nullptr, AV_LOG_INFO, "%s: did reconnect at start: %d\n", "hvhttphook", ret);
        }
        // The size is queried once here and kept across later reconnects.
        size_ = inner_->seek(0, HVIO_SEEK_SIZE);
        return 0;
    }

    int read(uint8_t* buf, int size) override {
        int ret;
        // Example: fail point 1000 and pos 900. A 4096-byte read is cut to 100 bytes, the next
        // read at 1000 fails once with EIO, and fail_done_ then turns the test off.
        if (fail_point_ > 0 && !fail_done_ && pos_ >= fail_point_) {
            fail_done_ = true;
            ret = AVERROR(EIO);
        } else {
            if (fail_point_ > 0 && !fail_done_) size = (int)std::min<int64_t>(size, fail_point_ - pos_);
            // inner_ is null after a failed reconnect, and the EIO here starts another round of
            // asking.
            ret = inner_ ? inner_->read(buf, size) : AVERROR(EIO);
        }
        // EOF ends the stream normally; only real errors lead to a reconnect.
        while (ret < 0 && ret != AVERROR_EOF) {
            if (ret == AVERROR_EXIT || hvio_interrupted(ctx_.interrupt)) return ret;
            int retry = ++retry_;
            if (!hvio_ask_url(ctx_.app, HVIO_CTRL_HTTP_URL_HOOK, &url_, segment_index_, retry)) return ret;
            av_log(nullptr, AV_LOG_INFO, "%s: will reconnect(%d) at %" PRId64 "\n", "hvhttphook", retry, pos_);
            // Reopens at pos_, the bytes delivered so far or the last seek result, through the
            // HTTP "offset" option.
            int r = open_inner(pos_, true);
            av_log(nullptr, AV_LOG_INFO, "%s: did reconnect(%d) at %" PRId64 ": %d\n", "hvhttphook", retry, pos_, r);
            ret = r < 0 ? r : inner_->read(buf, size);
        }
        if (ret > 0) pos_ += ret;
        return ret;
    }

    int64_t seek(int64_t pos, int whence) override {
        // Size queries return the size from open and never reach the inner layer.
        if (whence == HVIO_SEEK_SIZE) return size_;
        if (!inner_) return AVERROR(EIO);
        int64_t r = inner_->seek(pos, whence);
        if (r >= 0) pos_ = r;
        return r;
    }

    bool seekable() const override { return inner_ && inner_->seekable(); }
    std::string inner_url() const override { return url_; }

private:
    int open_inner(int64_t offset, bool reconnect) {
        // inner_ is reset first, so a failed attempt leaves it null.
        inner_.reset();
        AVDictionary* o = nullptr;
        av_dict_copy(&o, opts_, 0);
        // Reconnects happen here, with the application's consent, never inside FFmpeg's HTTP.
        av_dict_set(&o, "reconnect", "0", 0);
        // An offset is set only when positive; a start-of-file open sends none.
        if (offset > 0) av_dict_set_int(&o, "offset", offset, 0);
        if (reconnect) av_dict_set(&o, "dns_cache_clear", "1", 0);
        int ret = hvio_ffio_open(ctx_, url_, o, &inner_);
        av_dict_free(&o);
        return ret;
    }

    HvIoOpenCtx ctx_;
    AVDictionary* opts_ = nullptr;
    std::unique_ptr<HvIoLayer> inner_;
    std::string url_;
    int segment_index_ = 0;
    int retry_ = 0;
    int64_t pos_ = 0;
    int64_t size_ = -1;
    int64_t fail_point_ = 0;
    bool fail_done_ = false;
};

// Passes everything to the inner layer; only the open differs.
class PassLayer : public HvIoLayer {
public:
    explicit PassLayer(std::unique_ptr<HvIoLayer> inner) : inner_(std::move(inner)) {}
    int read(uint8_t* buf, int size) override { return inner_->read(buf, size); }
    int64_t seek(int64_t pos, int whence) override { return inner_->seek(pos, whence); }
    bool seekable() const override { return inner_->seekable(); }
    std::string inner_url() const override { return inner_->inner_url(); }

private:
    std::unique_ptr<HvIoLayer> inner_;
};

}  // namespace

int hvio_httphook_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                       std::unique_ptr<HvIoLayer>* out) {
    // Only "http:" and "https:" inner URLs are accepted, matched case-sensitively.
    if (!av_strstart(inner.c_str(), "http:", nullptr) && !av_strstart(inner.c_str(), "https:", nullptr)) {
        av_log(nullptr, AV_LOG_ERROR, "hvhttphook: not an HTTP URL\n");
        return AVERROR(EINVAL);
    }
    std::unique_ptr<HttpHookLayer> l(new (std::nothrow) HttpHookLayer(ctx, opts));
    if (!l) return AVERROR(ENOMEM);
    int ret = l->open(inner);
    if (ret < 0) return ret;
    *out = std::move(l);
    return 0;
}

int hvio_tcphook_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                      std::unique_ptr<HvIoLayer>* out) {
    // The application hears of the open before and after it. Host and port come from the inner
    // URL, and a host containing ':' is taken as IPv6.
    HvTcpIoControl ctl{};
    char host[96] = {0};
    int port = -1;
    av_url_split(nullptr, 0, nullptr, 0, host, sizeof(host), &port, nullptr, 0, inner.c_str());
    ctl.family = strchr(host, ':') ? AF_INET6 : AF_INET;
    ctl.port = port;
    ctl.fd = -1;
    av_strlcpy(ctl.ip, host, sizeof(ctl.ip));
    hvio_app_event(ctx.app, HVIO_CTRL_TCP_WILL_OPEN, &ctl, sizeof(ctl));
    std::unique_ptr<HvIoLayer> l;
    int ret = hvio_ffio_open(ctx, inner, opts, &l);
    // The application sees 0 on success and the FFmpeg error otherwise; fd stays -1.
    ctl.error = ret < 0 ? ret : 0;
    hvio_app_event(ctx.app, HVIO_CTRL_TCP_DID_OPEN, &ctl, sizeof(ctl));
    if (ret < 0) return ret;
    out->reset(new PassLayer(std::move(l)));
    return 0;
}

int hvio_segment_open(const HvIoOpenCtx& ctx, const std::string& index, const AVDictionary* opts,
                      std::unique_ptr<HvIoLayer>* out) {
    char* end = nullptr;
    errno = 0;
    long v = strtol(index.c_str(), &end, 10);
    // The index must be plain decimal within 0..INT32_MAX; "", "12x" and "-1" are all refused.
    if (index.empty() || errno || !end || *end || v < 0 || v > INT32_MAX) {
        av_log(nullptr, AV_LOG_ERROR, "hvsegment: bad segment index\n");
        return AVERROR(EINVAL);
    }
    std::string url = "hvsegment:" + index;
    // The application must handle the request and return a URL that does not start with
    // "hvsegment:" (10 characters). The unchanged default fails that check.
    if (!hvio_ask_url(ctx.app, HVIO_CTRL_SEGMENT_URL_HOOK, &url, (int)v, 0) || url.compare(0, 10, "hvsegment:") == 0) {
        av_log(nullptr, AV_LOG_ERROR, "hvsegment: no URL for segment %ld\n", v);
        return AVERROR(EINVAL);
    }
    AVDictionary* o = nullptr;
    av_dict_copy(&o, opts, 0);
    // The answer gets the default network time-out unless the options name one. It then opens
    // through the full dispatcher, so it may carry another of our prefixes.
    hvio_dict_default_timeout(&o, url);
    std::unique_ptr<HvIoLayer> l;
    int ret = hvio_layer_open(ctx, url, o, &l);
    av_dict_free(&o);
    if (ret < 0) return ret;
    out->reset(new PassLayer(std::move(l)));
    return 0;
}
