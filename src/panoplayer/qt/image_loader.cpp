#include "panoplayer/qt/image_loader.h"
#include "panoplayer/qt/jpeg_decoder.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cerrno>
#include <unistd.h>

#include "base/regular_file.h"
#include "mediameta/xmp_layout.h"

namespace VexaPanoPlayer {

namespace {

std::mutex g_instanceMutex;
ImageLoader* g_instance = nullptr;

// The process-wide loader stays allocated (plug-ins that outlive the application object
// still reach it); only its worker is joined while Qt is still up.
void shutdownInstance() {
    ImageLoader* loader = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_instanceMutex);
        loader = g_instance;
    }
    if (loader) loader->shutdown();
}

bool isHttpUrl(const std::string& url) { return url.compare(0, 4, "http") == 0; }

// Until a GL context states its limit (a picture named on the command line decodes while the
// window is still being made), the limit every desktop driver of ours meets.
constexpr int kAssumedMaxTextureSize = 16384;
std::atomic<int> g_maxTextureSize{kAssumedMaxTextureSize};

// Pixels decoded at most (256 MB as RGBA); larger pictures are decoded scaled down, and
// refused when their format cannot decode scaled.
constexpr int64_t kMaxDecodedPixels = int64_t(8192) * 8192;
// Sides no picture format of ours has legitimately.
constexpr int kMaxSide = 1 << 17;

// Reads the picture's size from its header first, so a small file that claims a huge
// picture (a decompression bomb) never makes its full-size buffer. Fills `why` on failure.
QImage decodeLimited(QImageReader& reader, std::string* why) {
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) {
        const QImage image = reader.read();
        if (image.isNull()) *why = "cannot decode";
        return image;
    }
    const int64_t w = size.width(), h = size.height();
    if (w > kMaxSide || h > kMaxSide) {
        *why = "too large (" + std::to_string(w) + "x" + std::to_string(h) + ")";
        return QImage();
    }
    // Fits the texture limit and the decoding budget, in halving steps: decoders that scale
    // while decoding (JPEG) reach those sizes without a full-size picture.
    const int limit = g_maxTextureSize.load();
    int64_t tw = w, th = h;
    while ((limit > 0 && (tw > limit || th > limit)) || tw * th > kMaxDecodedPixels) {
        tw = std::max<int64_t>(1, tw / 2);
        th = std::max<int64_t>(1, th / 2);
    }
    if (tw != w || th != h) {
        // Only the JPEG decoder scales while decoding; the others (PNG among them) make the
        // full-size picture first, so those beyond the budget are refused.
        const bool scalesWhileDecoding = reader.format() == "jpeg" || reader.format() == "jpg";
        if (!scalesWhileDecoding && w * h > kMaxDecodedPixels) {
            *why = "too large (" + std::to_string(w) + "x" + std::to_string(h) + ") to decode";
            return QImage();
        }
        reader.setScaledSize(QSize(int(tw), int(th)));
        std::printf("ImageLoader: picture %lldx%lld decoded as %lldx%lld\n", (long long)w, (long long)h,
                    (long long)tw, (long long)th);
    }
    const QImage image = reader.read();
    if (image.isNull()) *why = "cannot decode: " + reader.errorString().toStdString();
    return image;
}

}  // namespace

void imageInfo_free(ImageInfo* info) {
    if (!info) return;
    std::free(info->data);
    info->data = nullptr;
    info->size = 0;
}

ImageLoader* ImageLoader::getInstance() {
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance) {
        g_instance = new ImageLoader();
        if (QCoreApplication::instance())
            qAddPostRoutine(shutdownInstance);
        else
            std::atexit(shutdownInstance);
    }
    return g_instance;
}

ImageLoader::ImageLoader() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (base.isEmpty()) base = QDir::tempPath() + "/HalvionPlayer";
    cacheDir_ = base + "/images";
}

ImageLoader::~ImageLoader() { shutdown(); }

void ImageLoader::shutdown() {
    QThread* worker = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        for (auto& t : queue_) t->cancelled = true;
        queue_.clear();
        if (running_) running_->cancelled = true;
        worker = worker_;
        worker_ = nullptr;
    }
    wake_.notify_all();
    if (worker) {
        worker->wait();
        delete worker;
    }
}

void ImageLoader::setCacheDir(const QString& dir) {
    std::lock_guard<std::mutex> lock(mutex_);
    cacheDir_ = dir;
}

QString ImageLoader::cacheDir() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cacheDir_;
}

QString ImageLoader::cachePathFor(const std::string& url) const {
    const QByteArray md5 = QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Md5);
    return cacheDir() + "/" + QString::fromLatin1(md5.toHex());
}

std::shared_ptr<ImageLoaderTask> ImageLoader::loadImage(const std::string& url, ImageLoadingListener* listener) {
    auto task = std::make_shared<ImageLoaderTask>();
    task->url = url;
    task->listener = listener;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (quit_) return task;
        queue_.push_back(task);
        if (!worker_) {
            worker_ = QThread::create([this] { workerLoop(); });
            worker_->setObjectName("image_loader");
            worker_->start();
        }
    }
    wake_.notify_all();
    return task;
}

void ImageLoader::cancel(ImageLoadingListener* listener, bool wait) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->listener == listener) {
            (*it)->cancelled = true;
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    if (running_ && running_->listener == listener) running_->cancelled = true;
    if (!wait || (worker_ && QThread::currentThread() == worker_)) return;
    idle_.wait(lock, [&] { return !running_ || running_->listener != listener; });
}

void ImageLoader::stopAll() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return quit_ || (queue_.empty() && !running_); });
}

void ImageLoader::workerLoop() {
    for (;;) {
        std::shared_ptr<ImageLoaderTask> task;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (quit_) {
                running_.reset();
                idle_.notify_all();
                return;
            }
            task = queue_.front();
            queue_.pop_front();
            running_ = task;
        }
        runTask(task);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_.reset();
        }
        idle_.notify_all();
    }
}

void ImageLoader::runTask(const std::shared_ptr<ImageLoaderTask>& task) {
    if (!task->listener || task->cancelled) return;
    task->listener->onImageLoadingStateChanged(task->url.c_str(), ImageLoaderState_LOADING, nullptr);
    ImageInfo info;
    const bool ok = getBytes(task->url.c_str(), &info, &task->cancelled);
    if (!task->cancelled) {
        if (ok)
            task->listener->onImageLoadingStateChanged(task->url.c_str(), ImageLoaderState_LOADED, &info);
        else
            task->listener->onImageLoadingStateChanged(task->url.c_str(), ImageLoaderState_FAILED, nullptr);
    }
    imageInfo_free(&info);
}

void ImageLoader::setMaxTextureSize(int size) { g_maxTextureSize = size; }
int ImageLoader::maxTextureSize() { return g_maxTextureSize; }

bool ImageLoader::fillInfo(QImage image, ImageInfo* info) {
    const int sourceFormat = image.format() == QImage::Format_RGB888 ? 1 : 0;
    // In place: no second full-size picture.
    image.convertTo(QImage::Format_RGBA8888);
    const QImage& rgba = image;
    if (rgba.isNull()) return false;
    const size_t row = size_t(rgba.width()) * 4;
    const size_t size = row * size_t(rgba.height());
    auto* data = static_cast<uint8_t*>(std::malloc(size));
    if (!data) {
        std::printf("ImageLoader: out of memory for a %dx%d picture\n", rgba.width(), rgba.height());
        return false;
    }
    for (int y = 0; y < rgba.height(); ++y) std::memcpy(data + size_t(y) * row, rgba.constScanLine(y), row);
    info->data = data;
    info->size = int64_t(size);
    info->width = rgba.width();
    info->height = rgba.height();
    info->format = sourceFormat;
    return true;
}

bool ImageLoader::fetchHttp(const std::string& url, QByteArray* body, const std::atomic<bool>* cancelled) {
    // Made on this thread so its replies are delivered to the event loop below.
    QNetworkAccessManager nam;
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(timeoutMs_);
    QNetworkReply* reply = nam.get(request);
    const int64_t limit = maxDownloadBytes_;
    bool tooLarge = false;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        if (received > limit && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    });
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cancelled && *cancelled && reply->isRunning()) reply->abort();
    });
    poll.start();
    if (!reply->isFinished()) loop.exec();
    poll.stop();
    bool ok = false;
    if (reply->error() != QNetworkReply::NoError) {
        std::printf("ImageLoader: fetching %s failed: %s\n", url.c_str(),
                    tooLarge ? "body too large" : reply->errorString().toUtf8().constData());
    } else {
        *body = reply->readAll();
        ok = !body->isEmpty();
        if (!ok) std::printf("ImageLoader: %s returned an empty body\n", url.c_str());
    }
    delete reply;
    return ok;
}

namespace {

// A refused layout is said once, naming the picture; the picture is then shown plain.
void noteLayout(const char* url, int rc, const char* note) {
    if (rc < 0) std::printf("ImageLoader: %s: layout refused (%s), shown as a plain panorama\n", url, note);
}

// Key of the layout text in a cached download (the cache holds a PNG of the decoded picture).
const char kCacheLayoutKey[] = "HalvionLayout";

}  // namespace

bool ImageLoader::getBytes(const char* url, ImageInfo* info, const std::atomic<bool>* cancelled) {
    if (!url || !info) return false;
    mediaLayout_init(&info->layout);
    char note[128] = "";
    const std::string u(url);
    if (!isHttpUrl(u)) {
        // Only a regular file: a FIFO would block this worker until a writer comes, and a
        // device could be read without end.
        int error = 0;
        const int fd = regularFile_openRead(url, &error);
        if (fd < 0) {
            std::printf("ImageLoader: %s: %s\n", url,
                        error == REGULAR_FILE_MISSING       ? "no such file"
                        : error == REGULAR_FILE_NOT_REGULAR ? "not a regular file"
                                                            : std::strerror(errno));
            return false;
        }
        // The header only, with pread: the decoders below read the file from its start.
        noteLayout(url, mediaMetaLayoutFromPictureFd(fd, &info->layout, note, sizeof note), note);
        switch (jpegDecoder_decodeRgba(url, g_maxTextureSize.load(), kMaxDecodedPixels, info)) {
        case JpegDecodeResult::Decoded: ::close(fd); return true;
        case JpegDecodeResult::OutOfMemory:
            ::close(fd);
            std::printf("ImageLoader: out of memory for %s\n", url);
            return false;
        case JpegDecodeResult::NotHandled: break;
        }
        QFile file;
        if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            return false;
        }
        QImageReader reader(&file);
        std::string why;
        QImage image = decodeLimited(reader, &why);
        if (image.isNull()) {
            std::printf("ImageLoader: %s: %s\n", url, why.c_str());
            return false;
        }
        return fillInfo(std::move(image), info);
    }

    const QString cachePath = cachePathFor(u);
    if (QFileInfo(cachePath).isFile()) {
        QImageReader reader(cachePath);
        std::string why;
        const QString layoutText = reader.text(kCacheLayoutKey);
        QImage cached = decodeLimited(reader, &why);
        if (!cached.isNull()) {
            if (!layoutText.isEmpty()) mediaLayout_fromText(&info->layout, layoutText.toUtf8().constData());
            return fillInfo(std::move(cached), info);
        }
        // A cache file that no longer decodes is replaced by a fresh download.
    }
    QByteArray body;
    if (!fetchHttp(u, &body, cancelled)) return false;
    noteLayout(url,
               mediaMetaLayoutFromPictureBytes(reinterpret_cast<const uint8_t*>(body.constData()), size_t(body.size()),
                                               &info->layout, note, sizeof note),
               note);
    QBuffer buffer(&body);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    std::string why;
    QImage image = decodeLimited(reader, &why);
    if (image.isNull()) {
        std::printf("ImageLoader: the picture from %s: %s\n", url, why.c_str());
        return false;
    }
    // The picture is shown even when it cannot be cached.
    if (QDir().mkpath(QFileInfo(cachePath).absolutePath())) {
        if (info->layout.described) {
            char text[256] = "";
            if (mediaLayout_toText(&info->layout, text, sizeof text) > 0) image.setText(kCacheLayoutKey, text);
        }
        QSaveFile file(cachePath);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG", 100) || !file.commit())
            std::printf("ImageLoader: cannot cache %s in %s\n", url, cachePath.toUtf8().constData());
    }
    return fillInfo(std::move(image), info);
}

}  // namespace VexaPanoPlayer
