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
    // The previous picture's load is abandoned, not waited for: only the newest counts.
    loader_->cancel(d_.get(), false);
    destroyed_ = false;
    // Registered under the lock, so the new load's first report finds it current.
    std::lock_guard<std::mutex> lock(d_->mutex);
    d_->listener = getPluginListener();
    d_->url = url;
    d_->closed = false;
    d_->task = loader_->loadImage(url, d_.get());
}

void SpherePlugin::stop() {
    {
        std::lock_guard<std::mutex> lock(d_->mutex);
        d_->task.reset();
        d_->listener = nullptr;
        d_->closed = true;
    }
    loader_->cancel(d_.get(), false);
}

void SpherePlugin::close() {
    stop();
    loader_->cancel(d_.get(), true);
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

void SpherePluginPrivate::onImageLoadingStateChanged(const char* url, ImageLoaderState newState, ImageInfo* loaded) {
    PluginListener* l = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Each task's url is its own string: a report of an abandoned load does not match.
        if (closed || !task || url != task->url.c_str() || task->cancelled) return;
        state = newState;
        l = listener;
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
    auto buffer = std::make_shared<std::vector<uint8_t>>(size_t(w) * h + 2 * size_t(chromaW) * chromaH, 0);
    uint8_t* base = buffer->data();
    uint8_t* planes[4] = {base, base + size_t(w) * h, base + size_t(w) * h + size_t(chromaW) * chromaH, nullptr};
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

    PluginFrame handed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || !task || url != task->url.c_str() || task->cancelled) return;
        info = *loaded;
        info.data = nullptr;
        frame = PluginFrame();
        frame.width = w;
        frame.height = h;
        for (int i = 0; i < 3; ++i) {
            frame.data[i] = planes[i];
            frame.linesize[i] = lines[i];
        }
        frame.format = PluginPixelFormat_YUV420P;
        // BT.601 limited range, as the scaler writes it.
        frame.fullRange = 0;
        frame.colorSpace = 0;
        // The buffer lives as long as the plug-in or the player still draws from it.
        frame.owner = buffer;
        handed = frame;
    }
    l->onPluginStateChanged(PluginState_PREPARED, "sphere plugin prepared!");
    l->onPluginGetFrames(&handed, 1);
}

}  // namespace VexaPanoPlayer
