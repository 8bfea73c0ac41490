#pragma once
// Still panoramas: the image loader decodes the picture, this plug-in hands it to the player
// as one RGBA frame, which the player keeps on the GPU and draws on every repaint.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panoplayer/plugin.h"
#include "panoplayer/qt/image_loader.h"

namespace VexaPanoPlayer {

class SpherePluginPrivate : public ImageLoadingListener {
public:
    void onImageLoadingStateChanged(const char* url, ImageLoaderState state, ImageInfo* info) override;

    std::mutex mutex;
    ImageInfo info;  // pixel pointer not kept past the callback
    ImageLoaderState state = ImageLoaderState_LOADING;
    PluginFrame frame;  // its owner holds the YUV buffer the planes point into
    // The load whose reports count; reports of an abandoned load are dropped.
    std::shared_ptr<ImageLoaderTask> task;
    bool closed = false;
    std::string url;
    PluginListener* listener = nullptr;
};

class SpherePlugin : public Plugin {
public:
    explicit SpherePlugin(ImageLoader* loader = nullptr);
    ~SpherePlugin() override;

    void setPanoData(PanoramaData data) override;
    std::vector<PluginMetaData> getPluginMetaDatas() override;
    std::string getDescription() override { return kSpherePluginName; }
    // Abandons the current load without waiting for it; nothing more is reported for it.
    void stop() override;
    // As stop, and waits until no callback of this plug-in runs any more.
    void close() override;

    // Largest picture side the GL side can take as a texture; larger pictures are decoded
    // scaled down (ImageLoader). 0 means no limit. Set by the surface once its context exists.
    static void setMaxTextureSize(int size);
    static int maxTextureSize();

private:
    ImageLoader* loader_;
    std::unique_ptr<SpherePluginPrivate> d_;
    std::atomic<bool> destroyed_{false};
};

}  // namespace VexaPanoPlayer
