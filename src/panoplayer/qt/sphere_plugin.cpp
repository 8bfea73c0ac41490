#include "panoplayer/qt/sphere_plugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace VexaPanoPlayer {

namespace {

std::atomic<int> g_maxTextureSize{0};

// Fits the picture into the texture limit and makes both sides even, so the chroma planes
// are exactly half the luma plane (the render layer uploads them as stride/2 wide).
void targetSize(int w, int h, int limit, int* outW, int* outH) {
    double s = 1.0;
    if (limit > 0 && (w > limit || h > limit)) s = std::min(double(limit) / w, double(limit) / h);
    int tw = std::max(2, int(std::floor(w * s)));
    int th = std::max(2, int(std::floor(h * s)));
    *outW = tw & ~1;
    *outH = th & ~1;
}

}  // namespace

void SpherePlugin::setMaxTextureSize(int size) { g_maxTextureSize = size; }
int SpherePlugin::maxTextureSize() { return g_maxTextureSize; }

SpherePlugin::SpherePlugin(ImageLoader* loader)
    : loader_(loader ? loader : ImageLoader::getInstance()), d_(new SpherePluginPrivate) {}

SpherePlugin::~SpherePlugin() {
    destroyed_ = true;
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->closed = true;
        d_->listener = nullptr;
    }
    // No callback of this plug-in runs after this returns.
    loader_->cancel(d_.get());
}

void SpherePlugin::setPanoData(PanoramaData data) {
    Plugin::setPanoData(data);
    std::string url = data.image.urls.empty() ? std::string() : data.image.urls.front();
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->listener = getPluginListener();
        d_->url = url;
        d_->closed = false;
    }
    destroyed_ = false;
    loader_->loadImage(url, d_.get());
}

std::vector<PluginMetaData> SpherePlugin::getPluginMetaDatas() {
    std::lock_guard<std::mutex> lock(d_->mutex);
    PluginMetaData m;
    m.kind = 1;
    m.width = d_->frame.width;
    m.height = d_->frame.height;
    m.pixelFormat = PluginPixelFormat_YUV420P;
    m.linesize[0] = d_->frame.width;
    m.linesize[1] = d_->frame.width / 2;
    m.linesize[2] = d_->frame.width / 2;
    return {m};
}

void SpherePluginPrivate::onImageLoadingStateChanged(const char*, ImageLoaderState newState, ImageInfo* loaded) {
    PluginListener* l = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        state = newState;
        l = closed ? nullptr : listener;
    }
    if (newState == ImageLoaderState_FAILED) {
        if (l) l->onPluginStateChanged(PluginState_ERROR, "");
        return;
    }
    if (newState != ImageLoaderState_LOADED || !loaded || !l) return;

    int w = 0, h = 0;
    targetSize(loaded->width, loaded->height, g_maxTextureSize, &w, &h);
    const int chromaW = (w + 1) / 2;
    const int chromaH = (h + 1) / 2;
    std::vector<uint8_t> buffer(size_t(w) * h + 2 * size_t(chromaW) * chromaH, 0);
    uint8_t* planes[4] = {buffer.data(), buffer.data() + size_t(w) * h,
                          buffer.data() + size_t(w) * h + size_t(chromaW) * chromaH, nullptr};
    int lines[4] = {w, chromaW, chromaW, 0};
    if (w != loaded->width || h != loaded->height)
        std::printf("SpherePlugin: picture %dx%d shown as %dx%d\n", loaded->width, loaded->height, w, h);
    SwsContext* sws = sws_getContext(loaded->width, loaded->height, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P,
                                     SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (sws) {
        const uint8_t* src[4] = {loaded->data, nullptr, nullptr, nullptr};
        const int srcStride[4] = {loaded->width * 4, 0, 0, 0};
        sws_scale(sws, src, srcStride, 0, loaded->height, planes, lines);
        sws_freeContext(sws);
    } else {
        std::printf("SpherePlugin: no scaler for %dx%d\n", loaded->width, loaded->height);
    }

    std::vector<uint8_t> previous;
    PluginFrame handed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        info = *loaded;
        info.data = nullptr;
        previous.swap(yuv);
        yuv.swap(buffer);
        frame = PluginFrame();
        frame.width = w;
        frame.height = h;
        for (int i = 0; i < 3; ++i) {
            frame.data[i] = planes[i];
            frame.linesize[i] = lines[i];
        }
        frame.format = PluginPixelFormat_YUV420P;
        handed = frame;
    }
    l->onPluginStateChanged(PluginState_PREPARED, "sphere plugin prepared!");
    l->onPluginGetFrames(&handed, 1);
    // `previous` goes only now: the player has taken the new picture under its lock.
}

}  // namespace VexaPanoPlayer
