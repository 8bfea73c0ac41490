// Still pictures: decoding local files, HTTP with the MD5-named cache, time-outs, and the
// sphere plug-in's YUV conversion.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include <sys/resource.h>

#include <future>
#include <zlib.h>

#include "fake_backend.h"
#include "panoplayer/pano_player.h"
#include "panoplayer/qt/image_loader.h"
#include "panoplayer/qt/qt_plugins.h"
#include "panoplayer/qt/sphere_plugin.h"

using namespace VexaPanoPlayer;

namespace {

// Empty until main sets it, just before RUN_ALL_TESTS, to the shared fixtures folder; every
// fixture() path is built from it.
QString g_fixtureDir;

// Only joins the folder and name; the file need not exist, and "missing.jpg" is never made so that
// a load of it fails.
QString fixture(const QString& name) { return g_fixtureDir + "/" + name; }

// Runs ffmpeg with error-only logging and -y so it overwrites an existing output. The result is
// true only if the process ended within 60 s, exited normally and returned 0; if ffmpeg cannot be
// started, waitForFinished returns false and so does this.
bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The picture decoded by ffmpeg, as an independent reference.
QByteArray ffmpegRgba(const QString& file) {
    // Asks ffmpeg for raw RGBA bytes on standard output. The exit status is not checked: a failed
    // decode gives fewer bytes, and callers catch that by comparing sizes before any pixel.
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

// Pumps the Qt event loop between checks so queued signals, such as the TinyServer sockets in this
// thread, keep running while the test waits. A time-out returns silently, so callers assert on the
// condition afterwards.
void waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Records every loader callback under a mutex, since the callback may come from another thread
// than the waiting test.
struct LoadResult : ImageLoadingListener {
    // The pixels are copied out with assign, so the recorded result does not depend on how long
    // the buffer behind info stays valid after the call.
    void onImageLoadingStateChanged(const char* u, ImageLoaderState s, ImageInfo* info) override {
        std::lock_guard<std::mutex> l(m);
        url = u;
        states.push_back(s);
        if (info) {
            width = info->width;
            height = info->height;
            pixels.assign(info->data, info->data + info->size);
            layout = info->layout;
        }
        // Both LOADED and FAILED end the wait; only LOADING keeps it going.
        if (s != ImageLoaderState_LOADING) finished = true;
    }
    std::mutex m;
    std::string url;
    std::vector<ImageLoaderState> states;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    MediaLayout layout{};
    // Atomic because waitUntil polls it from the test thread while the callback may set it from
    // another.
    std::atomic<bool> finished{false};
};

// Serves one file over HTTP on 127.0.0.1; `stall` accepts and never answers.
class TinyServer : public QObject {
public:
    // Port 0 lets the system pick a free port, which url() reads back. Each accepted socket is
    // parented to the server, so it is deleted with it.
    explicit TinyServer(QByteArray body, bool stall = false) : body_(std::move(body)), stall_(stall) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    // Request bytes are gathered per socket until the blank line that ends the
                    // HTTP headers; a request split over several reads is answered only once it is
                    // complete.
                    buffer_[s] += s->readAll();
                    if (!buffer_[s].contains("\r\n\r\n")) return;
                    // Counts each complete request, also on a stalled server, so tests can wait
                    // until a download has really started.
                    ++requests;
                    // A stalled socket stays open and silent, so the client can only end it by its
                    // own time-out or by cancelling.
                    if (stall_) return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n");
                    // Content-Length comes from the body, so an empty body is answered with length
                    // 0 and a valid but empty response.
                    s->write("Content-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n");
                    s->write(body_);
                    // Closes after the reply; "Connection: close" above tells the client not to
                    // reuse the socket.
                    s->disconnectFromHost();
                });
            }
        });
    }
    std::string url(const char* path) const {
        return "http://127.0.0.1:" + std::to_string(server_.serverPort()) + path;
    }
    int requests = 0;

private:
    QTcpServer server_;
    QByteArray body_;
    bool stall_;
    QHash<QTcpSocket*, QByteArray> buffer_;
};

class ImageLoaderTest : public ::testing::Test {
protected:
    // Each test gets a new loader and its own temporary cache. The "images" subfolder is not made
    // here. Members are destroyed in reverse order, so the loader goes before its cache folder is
    // removed.
    void SetUp() override {
        cache = std::make_unique<QTemporaryDir>();
        loader = std::make_unique<ImageLoader>();
        loader->setCacheDir(cache->path() + "/images");
    }
    // Queues the load and pumps events until a terminal state or the time limit; it asserts
    // nothing, so callers check finished or the states themselves.
    void load(const std::string& url, LoadResult* r, int ms = 20000) {
        loader->loadImage(url, r);
        waitUntil([&] { return r->finished.load(); }, ms);
    }
    std::unique_ptr<QTemporaryDir> cache;
    std::unique_ptr<ImageLoader> loader;
};

// All four fixtures are 160x80. Each decode is compared with ffmpeg's: PNG is lossless, so its
// tolerance is 0, while JPEG decoders may round differently.
TEST_F(ImageLoaderTest, LocalPicturesMatchFfmpegDecode) {
    struct Case {
        const char* file;
        int tolerance;  // mean absolute difference per channel: JPEG decoders round differently
    } cases[] = {{"colour.jpg", 6}, {"grey.jpg", 3}, {"palette.png", 0}, {"colour.png", 0}};
    for (const Case& c : cases) {
        LoadResult r;
        load(fixture(c.file).toStdString(), &r);
        // Exactly one LOADING report and then one terminal report per load.
        ASSERT_EQ(r.states.size(), 2u) << c.file;
        EXPECT_EQ(r.states[0], ImageLoaderState_LOADING);
        ASSERT_EQ(r.states[1], ImageLoaderState_LOADED) << c.file;
        EXPECT_EQ(r.width, 160);
        EXPECT_EQ(r.height, 80);
        const QByteArray ref = ffmpegRgba(fixture(c.file));
        ASSERT_EQ(size_t(ref.size()), r.pixels.size()) << c.file;
        double diff = 0;
        // Sums the byte differences over every channel, alpha included; for 160x80 RGBA that is
        // 51200 bytes, so a tolerance of 6 allows a total of 307200.
        for (size_t i = 0; i < r.pixels.size(); ++i) diff += std::abs(int(r.pixels[i]) - int(uint8_t(ref[int(i)])));
        EXPECT_LE(diff / r.pixels.size(), c.tolerance) << c.file;
    }
}

// JPEG files take their own decoding path into RGBA; the pixels are those of Qt's decoder,
// byte for byte (both decode with libjpeg's default method and upsampling).
TEST_F(ImageLoaderTest, JpegPixelsEqualQtsDecode) {
    // Odd sides: the chroma upsampling at the right and bottom edges.
    const QString odd = cache->path() + "/odd.jpg";
    // Written into the test's temporary folder, so it is made again in every run and never joins
    // the shared fixtures.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=101x51", "-frames:v", "1", "-q:v", "3", odd}));
    for (const QString& name : {fixture("colour.jpg"), fixture("grey.jpg"), odd}) {
        LoadResult r;
        load(name.toStdString(), &r);
        ASSERT_EQ(r.states.size(), 2u) << name.toStdString();
        ASSERT_EQ(r.states[1], ImageLoaderState_LOADED) << name.toStdString();
        // Converted to RGBA8888 so each pixel has the same four-byte order as the loader's buffer.
        const QImage ref = QImage(name).convertToFormat(QImage::Format_RGBA8888);
        ASSERT_EQ(r.width, ref.width()) << name.toStdString();
        ASSERT_EQ(r.height, ref.height()) << name.toStdString();
        size_t differing = 0;
        // The loader's rows are taken as tightly packed (width × 4 bytes). Only width × 4 bytes of
        // each Qt scan line are compared, since Qt may pad its lines. The count is of rows, not
        // bytes.
        for (int y = 0; y < ref.height(); ++y)
            differing += std::memcmp(r.pixels.data() + size_t(y) * ref.width() * 4, ref.constScanLine(y),
                                     size_t(ref.width()) * 4) != 0;
        EXPECT_EQ(differing, 0u) << name.toStdString() << ": rows that differ";
    }
}

TEST_F(ImageLoaderTest, MissingOrCorruptFileFails) {
    // A JPEG header cut off after 40 bytes, a path that does not exist and a zero-byte file: each
    // must still give exactly LOADING then FAILED.
    for (const char* name : {"corrupt.jpg", "missing.jpg", "empty.jpg"}) {
        LoadResult r;
        load(fixture(name).toStdString(), &r);
        ASSERT_EQ(r.states.size(), 2u) << name;
        EXPECT_EQ(r.states[1], ImageLoaderState_FAILED) << name;
    }
}

// Pictures that claim far more pixels than their file holds never get a full-size buffer.
TEST_F(ImageLoaderTest, DecompressionBombsAreRefusedOrDecodedScaled) {
    struct Row {
        const char* file;
        bool loads;
        int w, h;  // size decoded
    } rows[] = {
        {"bomb.png", false, 0, 0},         // 30000x15000: PNG cannot decode scaled
        {"huge.jpg", true, 8000, 4000},    // 16000x8000: decoded at half size
        {"wide.png", false, 0, 0},         // a side beyond any real picture
    };
    for (const Row& r : rows) {
        LoadResult res;
        load(fixture(r.file).toStdString(), &res);
        // load() does not assert, so a load that never ended is caught here before states.back()
        // is read.
        ASSERT_TRUE(res.finished) << r.file;
        EXPECT_EQ(res.states.back(), r.loads ? ImageLoaderState_LOADED : ImageLoaderState_FAILED) << r.file;
        if (r.loads) {
            EXPECT_EQ(res.width, r.w) << r.file;
            EXPECT_EQ(res.height, r.h) << r.file;
        }
    }
    // The whole process stayed far below one full-size copy of either picture
    // (30000x15000 RGBA alone is 1.8 GB).
    rusage u{};
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB. It is the peak of the
    // whole process, so earlier tests in the same run count against the 900 MB limit too.
    getrusage(RUSAGE_SELF, &u);
    EXPECT_LT(u.ru_maxrss / 1024, 900) << "peak resident memory in MB";
}

TEST_F(ImageLoaderTest, HttpDownloadedOnceThenServedFromMd5Cache) {
    QFile f(fixture("colour.png"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TinyServer server(f.readAll());
    const std::string url = server.url("/pano.png");

    LoadResult first;
    load(url, &first);
    ASSERT_EQ(first.states.back(), ImageLoaderState_LOADED);
    EXPECT_EQ(server.requests, 1);
    // The cache name is the hex MD5 of the whole URL string, port included, so the same path on
    // another port is a different cache file.
    const QString md5 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Md5).toHex());
    const QString cached = cache->path() + "/images/" + md5;
    EXPECT_EQ(loader->cachePathFor(url), cached);
    EXPECT_TRUE(QFileInfo(cached).isFile());

    LoadResult second;
    load(url, &second);
    ASSERT_EQ(second.states.back(), ImageLoaderState_LOADED);
    // The request count stays at 1, which proves that the second load never reached the server.
    EXPECT_EQ(server.requests, 1) << "second showing must come from the cache file";
    EXPECT_EQ(second.pixels, first.pixels);

    // A cache file that no longer decodes is replaced by a fresh download.
    QFile bad(cached);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly | QIODevice::Truncate));
    bad.write("not a picture");
    bad.close();
    LoadResult third;
    load(url, &third);
    EXPECT_EQ(third.states.back(), ImageLoaderState_LOADED);
    EXPECT_EQ(server.requests, 2);
    EXPECT_EQ(third.pixels, first.pixels);
}

// A downloaded photo sphere's layout is read from the body, and kept by its cache file.
TEST_F(ImageLoaderTest, DownloadedPhotoKeepsItsLayoutThroughTheCache) {
    const QString photo = cache->path() + "/sphere.jpg";
    // A 128x128 JPEG; exiftool then adds XMP metadata for the projection, the top-bottom stereo
    // mode and a 45° initial heading, which the loader must report as the layout.
    ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "testsrc=size=128x128", "-frames:v", "1", photo}));
    ASSERT_EQ(QProcess::execute("exiftool", {"-q", "-q", "-overwrite_original",
                                             "-XMP-GPano:ProjectionType=equirectangular",
                                             "-XMP-GSpherical:StereoMode=top-bottom",
                                             "-XMP-GPano:InitialViewHeadingDegrees=45", photo}),
              0);
    QFile f(photo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    TinyServer server(f.readAll());
    const std::string url = server.url("/sphere.jpg");
    // Pass 0 downloads the file and pass 1 reads the cache file; both must report the same layout,
    // so the cache must keep the metadata.
    for (int pass = 0; pass < 2; ++pass) {
        LoadResult r;
        load(url, &r);
        ASSERT_EQ(r.states.back(), ImageLoaderState_LOADED) << pass;
        EXPECT_TRUE(r.layout.described) << pass;
        EXPECT_EQ(r.layout.stereo, MEDIA_STEREO_TOP_BOTTOM) << pass;
        EXPECT_EQ(r.layout.yaw, 45) << pass;
    }
    EXPECT_EQ(server.requests, 1) << "the second showing comes from the cache file";
}

TEST_F(ImageLoaderTest, HttpsUrlTakesTheCachedHttpPath) {
    // No server at all: a cached https picture is shown from its MD5-named file.
    const std::string url = "https://127.0.0.1:1/nowhere.jpg";
    // QFile::copy does not create folders, and the loader has not made its cache folder yet in
    // this test.
    QDir().mkpath(cache->path() + "/images");
    // Nothing listens on port 1, so this load can only succeed if the https URL is looked up under
    // the same MD5 name as an http one.
    ASSERT_TRUE(QFile::copy(fixture("colour.png"), loader->cachePathFor(url)));
    LoadResult r;
    load(url, &r);
    EXPECT_EQ(r.states.back(), ImageLoaderState_LOADED);
    EXPECT_EQ(r.width, 160);
}

TEST_F(ImageLoaderTest, HttpErrorsFail) {
    TinyServer notPicture(QByteArray("<html>not a picture</html>"));
    TinyServer empty(QByteArray(""));
    // An HTML body, an empty body and a refused connection: each must fail and leave no cache file
    // under the URL's name.
    for (const std::string& url : {notPicture.url("/a.jpg"), empty.url("/b.jpg"), std::string("http://127.0.0.1:1/c.jpg")}) {
        LoadResult r;
        load(url, &r);
        ASSERT_TRUE(r.finished) << url;
        EXPECT_EQ(r.states.back(), ImageLoaderState_FAILED) << url;
        EXPECT_FALSE(QFileInfo(loader->cachePathFor(url)).exists()) << url;
    }
}

TEST_F(ImageLoaderTest, StalledServerFailsAfterTimeoutWithoutBlockingCaller) {
    TinyServer stalled(QByteArray(), true);
    // With a 700 ms limit the stalled download must fail no earlier than 600 ms. The margin allows
    // for timer coarseness.
    loader->setTimeoutMs(700);
    LoadResult slow, next;
    QElapsedTimer t;
    t.start();
    loader->loadImage(stalled.url("/slow.jpg"), &slow);
    // Queued straight after the stalled download; the test expects it to load only after that
    // download has failed, and the queue to go on.
    loader->loadImage(fixture("colour.jpg").toStdString(), &next);
    EXPECT_LT(t.elapsed(), 200) << "queuing a load never waits for the previous download";
    waitUntil([&] { return slow.finished && next.finished; }, 20000);
    ASSERT_TRUE(slow.finished);
    EXPECT_EQ(slow.states.back(), ImageLoaderState_FAILED);
    EXPECT_GE(t.elapsed(), 600);
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(next.states.back(), ImageLoaderState_LOADED) << "the queue goes on after a failed load";
}

TEST_F(ImageLoaderTest, DestroyingLoaderAbortsRunningDownload) {
    TinyServer stalled(QByteArray(), true);
    // The limit is long enough that only destroying the loader can end this download within the
    // test.
    loader->setTimeoutMs(60000);
    LoadResult r;
    loader->loadImage(stalled.url("/slow.jpg"), &r);
    // Waits for the request to arrive so the reset below aborts a download in progress, not one
    // still in the queue.
    waitUntil([&] { return stalled.requests > 0; }, 5000);
    QElapsedTimer t;
    t.start();
    loader.reset();
    EXPECT_LT(t.elapsed(), 3000);
    // finished stays false, so no LOADED or FAILED report came; a LOADING report may still have
    // been recorded.
    EXPECT_FALSE(r.finished) << "a cancelled load reports nothing";
}

// Records what the sphere plug-in hands the player.
struct PlayerSide : PluginListener {
    void onPluginStateChanged(PluginState s, std::string msg) override {
        std::lock_guard<std::mutex> l(m);
        states.push_back(s);
        messages.push_back(msg);
        // The metadata is read inside the PREPARED report, while the plug-in is still reporting,
        // as the player would read it.
        if (s == PluginState_PREPARED && plugin) metas = plugin->getPluginMetaDatas();
        // An error ends the wait, because no frame follows it.
        if (s == PluginState_ERROR) done = true;
    }
    void onPluginGetFrames(PluginFrame* f, int) override {
        std::lock_guard<std::mutex> l(m);
        frame = *f;
        // The frame is copied as a struct, but only plane 0's bytes are copied out: linesize ×
        // height of them, for example 256 × 32 = 8192 for a 64x32 RGBA frame.
        rgba.assign(f->data[0], f->data[0] + size_t(f->linesize[0]) * f->height);
        done = true;
    }
    void onPluginProgressChanged(long, long, long) override {}
    std::mutex m;
    Plugin* plugin = nullptr;
    std::vector<PluginState> states;
    std::vector<std::string> messages;
    std::vector<PluginMetaData> metas;
    PluginFrame frame;
    std::vector<uint8_t> rgba;
    std::atomic<bool> done{false};
};

// Mean of channel `c` (0 red .. 3 alpha) of RGBA pixels.
double mean(const std::vector<uint8_t>& p, int c) {
    double s = 0;
    size_t n = 0;
    for (size_t i = size_t(c); i < p.size(); i += 4, ++n) s += p[i];
    return n ? s / double(n) : 0;
}

PanoramaData still(const QString& path) {
    PanoramaData d;
    // Type 1 is the key the player tests register the sphere plug-in under.
    d.image.type = 1;
    d.image.urls = {path.toStdString()};
    return d;
}

TEST(SpherePluginTest, HandsOverTheDecodedRgbaAndReportsPrepared) {
    ImageLoader loader;
    struct Case {
        const char* file;
        int w, h;        // expected frame size
        int maxTexture;  // 0: no limit
        double r, g, b;  // the solid colour
    } cases[] = {
        {"red.png", 64, 32, 0, 255, 0, 0},
        {"odd.png", 63, 31, 0, 255, 0, 0},
        {"red.png", 32, 16, 32, 255, 0, 0},  // decoded scaled into the texture limit
        {"grey.png", 64, 32, 0, 128, 128, 128},
    };
    for (const Case& c : cases) {
        // The texture limit is a static setting shared by all plug-ins, so it is set for each case
        // and reset to 0 after the loop. With a limit of 32, the 64x32 red picture is expected at
        // 32x16.
        SpherePlugin::setMaxTextureSize(c.maxTexture);
        SpherePlugin plugin(&loader);
        PlayerSide side;
        side.plugin = &plugin;
        plugin.setPluginListener(&side);
        plugin.setPanoData(still(fixture(c.file)));
        waitUntil([&] { return side.done.load(); }, 20000);
        ASSERT_TRUE(side.done) << c.file;
        ASSERT_EQ(side.states, std::vector<PluginState>{PluginState_PREPARED}) << c.file;
        EXPECT_EQ(side.messages[0], "sphere plugin prepared!");
        EXPECT_EQ(side.frame.width, c.w) << c.file;
        EXPECT_EQ(side.frame.height, c.h) << c.file;
        EXPECT_EQ(side.frame.format, 0);
        // The frame's linesize is in bytes (width × 4), while the metadata below gives plane 0's
        // linesize as the width, c.w.
        EXPECT_EQ(side.frame.linesize[0], c.w * 4);
        EXPECT_NE(side.frame.owner, nullptr) << "the pixels must outlive the hand-over";
        ASSERT_EQ(side.metas.size(), 1u);
        EXPECT_EQ(side.metas[0].kind, 1);
        EXPECT_EQ(side.metas[0].width, c.w);
        EXPECT_EQ(side.metas[0].pixelFormat, 0);
        EXPECT_EQ(side.metas[0].linesize[0], c.w);
        // A margin of 2 allows for colour conversion; grey.png is stored as grey 0x80, so each RGB
        // mean should be 128.
        EXPECT_NEAR(mean(side.rgba, 0), c.r, 2.0) << c.file;
        EXPECT_NEAR(mean(side.rgba, 1), c.g, 2.0) << c.file;
        EXPECT_NEAR(mean(side.rgba, 2), c.b, 2.0) << c.file;
        EXPECT_NEAR(mean(side.rgba, 3), 255, 0.5) << c.file;
    }
    SpherePlugin::setMaxTextureSize(0);
}

TEST(SpherePluginTest, FailedLoadReportsError) {
    ImageLoader loader;
    SpherePlugin plugin(&loader);
    PlayerSide side;
    plugin.setPluginListener(&side);
    plugin.setPanoData(still(fixture("corrupt.jpg")));
    waitUntil([&] { return side.done.load(); }, 20000);
    // A corrupt picture gives a single ERROR, with no PREPARED before it and an empty message.
    ASSERT_EQ(side.states, std::vector<PluginState>{PluginState_ERROR});
    EXPECT_EQ(side.messages[0], "");
}

TEST(SpherePluginTest, DestroyedWhileDownloadingReportsNothing) {
    ImageLoader loader;
    loader.setTimeoutMs(60000);
    TinyServer stalled(QByteArray(), true);
    // Declared outside the inner scope, so the listener outlives the plug-in destroyed at the end
    // of that scope.
    PlayerSide side;
    {
        SpherePlugin plugin(&loader);
        plugin.setPluginListener(&side);
        PanoramaData d;
        d.image.urls = {stalled.url("/x.jpg")};
        plugin.setPanoData(d);
        waitUntil([&] { return stalled.requests > 0; }, 5000);
    }
    // The plug-in was destroyed while its download was stalled; the loader lives on, yet nothing
    // is reported afterwards.
    EXPECT_TRUE(side.states.empty());
}

// The real player, sphere plug-in and loader with a GL-free backend.
struct PlayerStatuses : IPanoPlayerPluginListener {
    void onPanoPlayerPluginStatusChanged(PanoPluginStatus s, std::string) override {
        std::lock_guard<std::mutex> l(m);
        statuses.push_back(s);
        if (s == PanoPluginStatus_PREPARED) prepared = true;
    }
    void onPanoPlayerPluginProgressChanged(long, long, long) override {}
    // Returns a copy taken under the lock, because statuses may still be appended from the loader
    // thread.
    std::vector<PanoPluginStatus> copy() {
        std::lock_guard<std::mutex> l(m);
        return statuses;
    }
    std::mutex m;
    std::vector<PanoPluginStatus> statuses;
    std::atomic<bool> prepared{false};
};

TEST(SpherePlayerTest, OpenPicturesInQuickSuccession) {
    struct Row {
        const char* name;
        std::vector<const char*> files;  // opened one right after the other
        int lastWidth;
    } rows[] = {
        {"corrupt then good", {"corrupt.jpg", "colour.jpg"}, 160},
        {"three pictures at once", {"colour.png", "red.png", "colour.jpg"}, 160},
        {"good then missing then good", {"red.png", "missing.jpg", "grey.png"}, 64},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Shared with the fake backend so the test can read the set-ups and draws.
        auto log = std::make_shared<testing_support::BackendLog>();
        PlayerStatuses st;
        {
            PanoPlayer player(std::make_unique<testing_support::FakeBackend>(log));
            registerQtPlugins(&player);
            player.setPanoPlayerPluginListener(&st);
            // The loader's one worker is held by a download that never answers, so every
            // picture is opened before any of them could load.
            TinyServer stalled(QByteArray(), true);
            LoadResult blocker;
            // getInstance is the loader that the registered Qt plug-ins load through, so blocking
            // it here keeps every picture opened below waiting in its queue.
            ImageLoader::getInstance()->loadImage(stalled.url("/hold.jpg"), &blocker);
            waitUntil([&] { return stalled.requests > 0; }, 10000);
            ASSERT_GT(stalled.requests, 0);
            for (const char* f : r.files) player.play(still(fixture(f)));
            // Cancelling the blocker frees the worker; the queued pictures are then loaded, and
            // only the last opened one may report.
            ImageLoader::getInstance()->cancel(&blocker, false);
            waitUntil([&] { return st.prepared.load(); }, 20000);
            ASSERT_TRUE(st.prepared.load());
            player.onDrawFrame();  // set-up
            player.onDrawFrame();
            // Exactly one set-up, made with the last picture's width: 160 for colour.jpg and 64
            // for grey.png.
            ASSERT_EQ(log->setups.size(), 1u);
            EXPECT_EQ(log->setups[0].width, r.lastWidth);
            ASSERT_EQ(log->drawCount(), 1u);
            EXPECT_EQ(log->draws[0].width, r.lastWidth);
        }
        // Only the last medium reported anything: no "failed" of an abandoned picture.
        EXPECT_EQ(st.copy(), std::vector<PanoPluginStatus>{PanoPluginStatus_PREPARED});
    }
}

TEST(SpherePlayerTest, DeletedWhilePictureReportsPrepared) {
    // Repeated ten times to give the deletion a chance to overlap the loader thread's prepared
    // report.
    for (int i = 0; i < 10; ++i) {
        PlayerStatuses st;
        auto player = std::make_unique<PanoPlayer>(
            std::make_unique<testing_support::FakeBackend>(std::make_shared<testing_support::BackendLog>()));
        registerQtPlugins(player.get());
        player->setPanoPlayerPluginListener(&st);
        player->play(still(fixture("colour.png")));
        // Deleted on another thread right as the loader thread is inside the prepared report.
        waitUntil([&] { return st.prepared.load(); }, 20000);
        // Deleted on another thread with a 20 s bound, so a hang fails the test instead of
        // blocking forever.
        auto gone = std::async(std::launch::async, [&] { player.reset(); });
        ASSERT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deleting the player hangs";
    }
}

// Big-endian, as PNG requires: 30000 = 0x7530 is written as the bytes 00 00 75 30.
void putBe32(QByteArray* b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->append(char((v >> s) & 0xff));
}

void putChunk(QByteArray* out, const char* type, const QByteArray& data) {
    // The length field counts only the data; the CRC-32 below covers the type and the data, as the
    // PNG format defines.
    putBe32(out, uint32_t(data.size()));
    QByteArray body = QByteArray(type, 4) + data;
    out->append(body);
    putBe32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.constData()), uInt(body.size()))));
}

// An RGB PNG whose header says w x h; its pixel data covers a single row only.
bool writeClaimingPng(const QString& path, uint32_t w, uint32_t h) {
    // The standard eight-byte PNG file signature.
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    QByteArray ihdr;
    putBe32(&ihdr, w);
    putBe32(&ihdr, h);
    // Bit depth 8, colour type 2 (RGB), and compression, filter and interlace methods 0.
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    putChunk(&png, "IHDR", ihdr);
    // One scan line: a filter byte plus 3 bytes per pixel. The width is capped at 4096, so 30000
    // gives 4096 × 3 + 1 = 12289 bytes, and the 1 << 20 wide picture gets no 3 MB row.
    const QByteArray row(int(std::min<uint32_t>(w, 4096) * 3 + 1), '\0');
    // qCompress puts a 4-byte length before the zlib stream; mid(4) drops it so the IDAT chunk
    // holds the zlib stream alone.
    putChunk(&png, "IDAT", qCompress(row).mid(4));  // zlib stream without Qt's length prefix
    putChunk(&png, "IEND", QByteArray());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(png) == png.size();
}

}  // namespace

// Makes the pictures the tests read into `d`.
bool makeFixtures(const QString& d) {
    const QString src = "testsrc2=size=160x80:rate=1";
    // The && chain stops at the first ffmpeg failure, and the later files are then not made.
    bool ok = ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", "-q:v", "3", d + "/colour.jpg"}) &&
              ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", "-pix_fmt", "gray", d + "/grey.jpg"}) &&
              ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", "-pix_fmt", "pal8", d + "/palette.png"}) &&
              ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", d + "/colour.png"}) &&
              ffmpeg({"-f", "lavfi", "-i", "color=c=0xFF0000:size=64x32", "-frames:v", "1", d + "/red.png"}) &&
              ffmpeg({"-f", "lavfi", "-i", "color=c=0x808080:size=64x32", "-frames:v", "1", "-pix_fmt", "gray",
                      d + "/grey.png"});
    if (!ok) {
        std::fprintf(stderr, "cannot make the fixtures with ffmpeg\n");
        return false;
    }
    // Odd sides (ffmpeg's colour source would round them to even).
    QImage odd(63, 31, QImage::Format_RGB888);
    odd.fill(QColor(255, 0, 0));
    if (!odd.save(d + "/odd.png")) return false;
    // Built from the first 40 bytes of colour.jpg, so it must come after colour.jpg is made; 200
    // filler bytes follow the header.
    QFile corrupt(d + "/corrupt.jpg");
    corrupt.open(QIODevice::WriteOnly);
    QFile colour(d + "/colour.jpg");
    colour.open(QIODevice::ReadOnly);
    corrupt.write(colour.read(40));  // a JPEG header with nothing behind it
    corrupt.write(QByteArray(200, '\x55'));
    corrupt.close();
    // PNGs whose header claims a huge picture, with a few bytes of real pixel data.
    for (auto [name, w, h] : {std::tuple<const char*, uint32_t, uint32_t>{"bomb.png", 30000, 15000},
                              {"wide.png", 1u << 20, 1}}) {
        if (!writeClaimingPng(d + "/" + name, w, h)) return false;
    }
    // A real 16000x8000 JPEG of one colour: a small file that decodes to 512 MB at full size.
    if (!ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060C0:size=16000x8000", "-frames:v", "1", "-q:v", "10",
                 d + "/huge.jpg"})) {
        std::fprintf(stderr, "cannot make the large JPEG with ffmpeg\n");
        return false;
    }
    QFile empty(d + "/empty.jpg");
    empty.open(QIODevice::WriteOnly);
    empty.close();
    return true;
}

int main(int argc, char** argv) {
    // The application object gives QProcess, the sockets and processEvents the event loop they
    // need.
    QCoreApplication app(argc, argv);
    app.setApplicationName("halvion-test");
    ::testing::InitGoogleTest(&argc, argv);
    // Listing the tests (CTest's discovery) needs no fixtures.
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    // Made once per build folder (the large JPEG takes a while): in a private folder first,
    // then renamed into place, so test processes running side by side share complete files.
    const QString final = QString(HALVION_TEST_BINARY_DIR) + "/image_loader_fixtures";
    // The "ready" marker is written last, so its presence means the whole fixture set is complete.
    if (!QFileInfo(final + "/ready").isFile()) {
        // Made inside the same build folder as the final path, so the rename below stays within
        // one file system.
        QTemporaryDir tmp(QString(HALVION_TEST_BINARY_DIR) + "/image_loader_fixtures_tmp_XXXXXX");
        if (!tmp.isValid() || !makeFixtures(tmp.path())) {
            std::fprintf(stderr, "cannot make the fixtures\n");
            return 1;
        }
        QFile ready(tmp.path() + "/ready");
        ready.open(QIODevice::WriteOnly);
        ready.close();
        // If another process placed its own folder first, the rename fails, and this copy is
        // removed with tmp. Either way, a ready marker must be in place afterwards.
        if (QDir().rename(tmp.path(), final)) tmp.setAutoRemove(false);
        if (!QFileInfo(final + "/ready").isFile()) {
            std::fprintf(stderr, "cannot place the fixtures in %s\n", final.toUtf8().constData());
            return 1;
        }
    }
    g_fixtureDir = final;
    return RUN_ALL_TESTS();
}
