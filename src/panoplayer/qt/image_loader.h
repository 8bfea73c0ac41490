#pragma once
// Fetches and decodes still pictures (local files, http/https URLs) on a worker thread.
#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "base/media_layout.h"

class QImage;
class QThread;

namespace VexaPanoPlayer {

// Decoded picture: 8-bit RGBA, top row first, no padding; owned by the loader and freed as
// soon as the listener returns, unless the listener takes the pixels (it then frees `data`
// with std::free and sets it to null).
struct ImageInfo {
    uint8_t* data = nullptr;
    int64_t size = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;  // 1 when the source was 24-bit RGB
    // What the picture's header says of its layout (GPano XMP); plain when it says nothing
    // or what it says was refused.
    MediaLayout layout{};
};

enum ImageLoaderState : int32_t {
    ImageLoaderState_LOADING = 0,
    ImageLoaderState_LOADED = 1,
    ImageLoaderState_FAILED = 2,
};

class ImageLoadingListener {
public:
    virtual ~ImageLoadingListener() = default;
    virtual void onImageLoadingStateChanged(const char* url, ImageLoaderState state, ImageInfo* info) = 0;
};

struct ImageLoaderTask {
    std::string url;
    ImageLoadingListener* listener = nullptr;
    std::atomic<bool> cancelled{false};
};

class ImageLoader : public QObject {
    Q_OBJECT
public:
    // The process-wide loader; its worker is joined when the application object ends.
    static ImageLoader* getInstance();

    ImageLoader();
    ~ImageLoader() override;

    // Queues a load and returns at once. Loads run strictly one after the other on one
    // worker thread; the caller never waits for an earlier download.
    std::shared_ptr<ImageLoaderTask> loadImage(const std::string& url, ImageLoadingListener* listener);
    // Cancels every queued or running load of `listener`; queued ones are removed. With
    // `wait`, also waits until none of its callbacks can run any more (never on the
    // worker thread itself, where that would wait for the caller).
    void cancel(ImageLoadingListener* listener, bool wait = true);
    // Waits until every queued load has finished.
    void stopAll();
    // Cancels everything and joins the worker; later loads are refused (nothing is reported).
    void shutdown();

    // Fetches and decodes synchronously (on the worker). `cancelled`, if given, aborts a download.
    bool getBytes(const char* url, ImageInfo* info, const std::atomic<bool>* cancelled = nullptr);

    // Largest picture side the GL side takes as a texture (0: no limit); pictures are
    // decoded scaled down to fit. Set by the surface once its context exists; 16384 before.
    static void setMaxTextureSize(int size);
    static int maxTextureSize();

    // Inactivity limit of an HTTP fetch; a server that sends nothing for this long fails the load.
    void setTimeoutMs(int ms) { timeoutMs_ = ms; }
    int timeoutMs() const { return timeoutMs_; }
    // Largest body accepted from a server.
    void setMaxDownloadBytes(int64_t bytes) { maxDownloadBytes_ = bytes; }
    // Folder of cached downloads; defaults to the per-user cache folder + "/images".
    void setCacheDir(const QString& dir);
    QString cacheDir() const;
    // Cache file of a URL: the MD5 of its UTF-8 bytes as 32 lower-case hex digits.
    QString cachePathFor(const std::string& url) const;

private:
    void workerLoop();
    void runTask(const std::shared_ptr<ImageLoaderTask>& task);
    bool fetchHttp(const std::string& url, QByteArray* body, const std::atomic<bool>* cancelled);
    static bool fillInfo(QImage image, ImageInfo* info);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::shared_ptr<ImageLoaderTask>> queue_;
    std::shared_ptr<ImageLoaderTask> running_;
    bool quit_ = false;
    QThread* worker_ = nullptr;
    QString cacheDir_;
    std::atomic<int> timeoutMs_{30000};
    std::atomic<int64_t> maxDownloadBytes_{int64_t(512) << 20};
};

// Frees a picture filled by ImageLoader::getBytes.
void imageInfo_free(ImageInfo* info);

}  // namespace VexaPanoPlayer
