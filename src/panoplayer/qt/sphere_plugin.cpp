#include "panoplayer/qt/sphere_plugin.h"

#include <cstdio>
#include <cstdlib>

namespace VexaPanoPlayer {

void SpherePlugin::setMaxTextureSize(int size) { ImageLoader::setMaxTextureSize(size); }
int SpherePlugin::maxTextureSize() { return ImageLoader::maxTextureSize(); }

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
    m.pixelFormat = PluginPixelFormat_RGBA;
    m.linesize[0] = d_->frame.width;  // row length in pixels, as the render set-up reads it
    m.layout = d_->info.layout;  // read from the picture's header by the loader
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

    // The picture is handed over as decoded, RGBA: the model samples it directly, so no
    // colour conversion or chroma subsampling is spent on a still picture. The loader has
    // already fitted it into the texture limit.
    const int w = loaded->width, h = loaded->height;
    std::shared_ptr<uint8_t> pixels(loaded->data, [](uint8_t* p) { std::free(p); });
    loaded->data = nullptr;  // taken: the loader frees nothing
    loaded->size = 0;
    PluginFrame handed;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed || !task || url != task->url.c_str() || task->cancelled) return;
        info = *loaded;
        frame = PluginFrame();
        frame.width = w;
        frame.height = h;
        frame.data[0] = pixels.get();
        frame.linesize[0] = w * 4;
        frame.format = PluginPixelFormat_RGBA;
        // The pixels live as long as the plug-in or the player still draws from them.
        frame.owner = pixels;
        handed = frame;
    }
    l->onPluginStateChanged(PluginState_PREPARED, "sphere plugin prepared!");
    l->onPluginGetFrames(&handed, 1);
}

}  // namespace VexaPanoPlayer
