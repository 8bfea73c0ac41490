// Still pictures: decoding local files, HTTP with the MD5-named cache, time-outs, and the
// sphere plug-in's YUV conversion.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

#include <future>

#include "fake_backend.h"
#include "panoplayer/pano_player.h"
#include "panoplayer/qt/image_loader.h"
#include "panoplayer/qt/sphere_plugin.h"

using namespace VexaPanoPlayer;

namespace {

QTemporaryDir* g_dir = nullptr;

QString fixture(const QString& name) { return g_dir->filePath(name); }

bool ffmpeg(const QStringList& args) {
    QProcess p;
    p.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The picture decoded by ffmpeg, as an independent reference.
QByteArray ffmpegRgba(const QString& file) {
    QProcess p;
    p.start("ffmpeg", {"-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "rgba", "-"});
    p.waitForFinished(60000);
    return p.readAllStandardOutput();
}

void waitUntil(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

struct LoadResult : ImageLoadingListener {
    void onImageLoadingStateChanged(const char* u, ImageLoaderState s, ImageInfo* info) override {
        std::lock_guard<std::mutex> l(m);
        url = u;
        states.push_back(s);
        if (info) {
            width = info->width;
            height = info->height;
            pixels.assign(info->data, info->data + info->size);
        }
        if (s != ImageLoaderState_LOADING) finished = true;
    }
    std::mutex m;
    std::string url;
    std::vector<ImageLoaderState> states;
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    std::atomic<bool> finished{false};
};

// Serves one file over HTTP on 127.0.0.1; `stall` accepts and never answers.
class TinyServer : public QObject {
public:
    explicit TinyServer(QByteArray body, bool stall = false) : body_(std::move(body)), stall_(stall) {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                s->setParent(this);
                QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    buffer_[s] += s->readAll();
                    if (!buffer_[s].contains("\r\n\r\n")) return;
                    ++requests;
                    if (stall_) return;
                    s->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n");
                    s->write("Content-Length: " + QByteArray::number(body_.size()) + "\r\n\r\n");
                    s->write(body_);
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
    void SetUp() override {
        cache = std::make_unique<QTemporaryDir>();
        loader = std::make_unique<ImageLoader>();
        loader->setCacheDir(cache->path() + "/images");
    }
    void load(const std::string& url, LoadResult* r, int ms = 20000) {
        loader->loadImage(url, r);
        waitUntil([&] { return r->finished.load(); }, ms);
    }
    std::unique_ptr<QTemporaryDir> cache;
    std::unique_ptr<ImageLoader> loader;
};

TEST_F(ImageLoaderTest, LocalPicturesMatchFfmpegDecode) {
    struct Case {
        const char* file;
        int tolerance;  // mean absolute difference per channel: JPEG decoders round differently
    } cases[] = {{"colour.jpg", 6}, {"grey.jpg", 3}, {"palette.png", 0}, {"colour.png", 0}};
    for (const Case& c : cases) {
        LoadResult r;
        load(fixture(c.file).toStdString(), &r);
        ASSERT_EQ(r.states.size(), 2u) << c.file;
        EXPECT_EQ(r.states[0], ImageLoaderState_LOADING);
        ASSERT_EQ(r.states[1], ImageLoaderState_LOADED) << c.file;
        EXPECT_EQ(r.width, 160);
        EXPECT_EQ(r.height, 80);
        const QByteArray ref = ffmpegRgba(fixture(c.file));
        ASSERT_EQ(size_t(ref.size()), r.pixels.size()) << c.file;
        double diff = 0;
        for (size_t i = 0; i < r.pixels.size(); ++i) diff += std::abs(int(r.pixels[i]) - int(uint8_t(ref[int(i)])));
        EXPECT_LE(diff / r.pixels.size(), c.tolerance) << c.file;
    }
}

TEST_F(ImageLoaderTest, MissingOrCorruptFileFails) {
    for (const char* name : {"corrupt.jpg", "missing.jpg", "empty.jpg"}) {
        LoadResult r;
        load(fixture(name).toStdString(), &r);
        ASSERT_EQ(r.states.size(), 2u) << name;
        EXPECT_EQ(r.states[1], ImageLoaderState_FAILED) << name;
    }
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
    const QString md5 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Md5).toHex());
    const QString cached = cache->path() + "/images/" + md5;
    EXPECT_EQ(loader->cachePathFor(url), cached);
    EXPECT_TRUE(QFileInfo(cached).isFile());

    LoadResult second;
    load(url, &second);
    ASSERT_EQ(second.states.back(), ImageLoaderState_LOADED);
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

TEST_F(ImageLoaderTest, HttpsUrlTakesTheCachedHttpPath) {
    // No server at all: a cached https picture is shown from its MD5-named file.
    const std::string url = "https://127.0.0.1:1/nowhere.jpg";
    QDir().mkpath(cache->path() + "/images");
    ASSERT_TRUE(QFile::copy(fixture("colour.png"), loader->cachePathFor(url)));
    LoadResult r;
    load(url, &r);
    EXPECT_EQ(r.states.back(), ImageLoaderState_LOADED);
    EXPECT_EQ(r.width, 160);
}

TEST_F(ImageLoaderTest, HttpErrorsFail) {
    TinyServer notPicture(QByteArray("<html>not a picture</html>"));
    TinyServer empty(QByteArray(""));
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
    loader->setTimeoutMs(700);
    LoadResult slow, next;
    QElapsedTimer t;
    t.start();
    loader->loadImage(stalled.url("/slow.jpg"), &slow);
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
    loader->setTimeoutMs(60000);
    LoadResult r;
    loader->loadImage(stalled.url("/slow.jpg"), &r);
    waitUntil([&] { return stalled.requests > 0; }, 5000);
    QElapsedTimer t;
    t.start();
    loader.reset();
    EXPECT_LT(t.elapsed(), 3000);
    EXPECT_FALSE(r.finished) << "a cancelled load reports nothing";
}

// Records what the sphere plug-in hands the player.
struct PlayerSide : PluginListener {
    void onPluginStateChanged(PluginState s, std::string msg) override {
        std::lock_guard<std::mutex> l(m);
        states.push_back(s);
        messages.push_back(msg);
        if (s == PluginState_PREPARED && plugin) metas = plugin->getPluginMetaDatas();
        if (s == PluginState_ERROR) done = true;
    }
    void onPluginGetFrames(PluginFrame* f, int) override {
        std::lock_guard<std::mutex> l(m);
        frame = *f;
        y.assign(f->data[0], f->data[0] + size_t(f->linesize[0]) * f->height);
        u.assign(f->data[1], f->data[1] + size_t(f->linesize[1]) * ((f->height + 1) / 2));
        v.assign(f->data[2], f->data[2] + size_t(f->linesize[2]) * ((f->height + 1) / 2));
        done = true;
    }
    void onPluginProgressChanged(long, long, long) override {}
    std::mutex m;
    Plugin* plugin = nullptr;
    std::vector<PluginState> states;
    std::vector<std::string> messages;
    std::vector<PluginMetaData> metas;
    PluginFrame frame;
    std::vector<uint8_t> y, u, v;
    std::atomic<bool> done{false};
};

double mean(const std::vector<uint8_t>& p) {
    double s = 0;
    for (uint8_t b : p) s += b;
    return p.empty() ? 0 : s / p.size();
}

PanoramaData still(const QString& path) {
    PanoramaData d;
    d.image.type = 1;
    d.image.urls = {path.toStdString()};
    return d;
}

TEST(SpherePluginTest, ConvertsToBt601YuvAndReportsPrepared) {
    ImageLoader loader;
    struct Case {
        const char* file;
        int w, h;         // expected frame size
        int maxTexture;   // 0: no limit
        double y, u, v;   // BT.601 limited range of the solid colour
    } cases[] = {
        {"red.png", 64, 32, 0, 81, 90, 240},
        {"odd.png", 62, 30, 0, 81, 90, 240},   // 63x31 made even
        {"red.png", 32, 16, 32, 81, 90, 240},  // scaled into the texture limit
        {"grey.png", 64, 32, 0, 126, 128, 128},
    };
    for (const Case& c : cases) {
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
        EXPECT_EQ(side.frame.format, 6);
        EXPECT_EQ(side.frame.linesize[0], c.w);
        EXPECT_EQ(side.frame.linesize[1], c.w / 2);
        ASSERT_EQ(side.metas.size(), 1u);
        EXPECT_EQ(side.metas[0].kind, 1);
        EXPECT_EQ(side.metas[0].width, c.w);
        EXPECT_EQ(side.metas[0].pixelFormat, 6);
        EXPECT_EQ(side.metas[0].linesize[2], c.w / 2);
        EXPECT_NEAR(mean(side.y), c.y, 2.0) << c.file;
        EXPECT_NEAR(mean(side.u), c.u, 2.0) << c.file;
        EXPECT_NEAR(mean(side.v), c.v, 2.0) << c.file;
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
    ASSERT_EQ(side.states, std::vector<PluginState>{PluginState_ERROR});
    EXPECT_EQ(side.messages[0], "");
}

TEST(SpherePluginTest, DestroyedWhileDownloadingReportsNothing) {
    ImageLoader loader;
    loader.setTimeoutMs(60000);
    TinyServer stalled(QByteArray(), true);
    PlayerSide side;
    {
        SpherePlugin plugin(&loader);
        plugin.setPluginListener(&side);
        PanoramaData d;
        d.image.urls = {stalled.url("/x.jpg")};
        plugin.setPanoData(d);
        waitUntil([&] { return stalled.requests > 0; }, 5000);
    }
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
        auto log = std::make_shared<testing_support::BackendLog>();
        PlayerStatuses st;
        {
            PanoPlayer player(std::make_unique<testing_support::FakeBackend>(log));
            player.setPanoPlayerPluginListener(&st);
            for (const char* f : r.files) player.play(still(fixture(f)));
            waitUntil([&] { return st.prepared.load(); }, 20000);
            ASSERT_TRUE(st.prepared.load());
            player.onDrawFrame();  // set-up
            player.onDrawFrame();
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
    for (int i = 0; i < 10; ++i) {
        PlayerStatuses st;
        auto player = std::make_unique<PanoPlayer>(
            std::make_unique<testing_support::FakeBackend>(std::make_shared<testing_support::BackendLog>()));
        player->setPanoPlayerPluginListener(&st);
        player->play(still(fixture("colour.png")));
        // Deleted on another thread right as the loader thread is inside the prepared report.
        waitUntil([&] { return st.prepared.load(); }, 20000);
        auto gone = std::async(std::launch::async, [&] { player.reset(); });
        ASSERT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "deleting the player hangs";
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    app.setApplicationName("halvion-test");
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir dir;
    g_dir = &dir;
    const QString d = dir.path();
    const QString src = "testsrc2=size=160x80:rate=1";
    bool ok = ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", "-q:v", "3", d + "/colour.jpg"}) &&
              ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", "-pix_fmt", "gray", d + "/grey.jpg"}) &&
              ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", "-pix_fmt", "pal8", d + "/palette.png"}) &&
              ffmpeg({"-f", "lavfi", "-i", src, "-frames:v", "1", d + "/colour.png"}) &&
              ffmpeg({"-f", "lavfi", "-i", "color=c=0xFF0000:size=64x32", "-frames:v", "1", d + "/red.png"}) &&
              ffmpeg({"-f", "lavfi", "-i", "color=c=0xFF0000:size=63x31", "-frames:v", "1", d + "/odd.png"}) &&
              ffmpeg({"-f", "lavfi", "-i", "color=c=0x808080:size=64x32", "-frames:v", "1", "-pix_fmt", "gray",
                      d + "/grey.png"});
    if (!ok) {
        std::fprintf(stderr, "cannot make the fixtures with ffmpeg\n");
        return 1;
    }
    QFile corrupt(d + "/corrupt.jpg");
    corrupt.open(QIODevice::WriteOnly);
    QFile colour(d + "/colour.jpg");
    colour.open(QIODevice::ReadOnly);
    corrupt.write(colour.read(40));  // a JPEG header with nothing behind it
    corrupt.write(QByteArray(200, '\x55'));
    corrupt.close();
    QFile empty(d + "/empty.jpg");
    empty.open(QIODevice::WriteOnly);
    empty.close();
    return RUN_ALL_TESTS();
}
