// The player's facade against a fake plug-in and a GL-free render backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "fake_backend.h"
#include "panoplayer/pano_player.h"

using namespace VexaPanoPlayer;
using testing_support::BackendLog;
using testing_support::FakeBackend;
using namespace std::chrono_literals;

namespace {

class FakePlugin : public Plugin {
public:
    explicit FakePlugin(std::string name = "fake") : name_(std::move(name)) {}
    void setPanoData(PanoramaData data) override {
        Plugin::setPanoData(data);
        ++loads;
    }
    std::vector<PluginMetaData> getPluginMetaDatas() override {
        std::lock_guard<std::mutex> l(m);
        return metas;
    }
    std::string getDescription() override { return name_; }
    void pause() override { calls += "p"; }
    void stop() override { calls += "s"; }
    void close() override { calls += "c"; }

    std::mutex m;
    std::vector<PluginMetaData> metas;
    std::atomic<int> loads{0};
    std::string calls;

private:
    std::string name_;
};

struct Status {
    PanoPluginStatus status;
    std::string message;
};

class Recorder : public IPanoPlayerListener, public IPanoPlayerPluginListener, public ScreenShotListener {
public:
    void onPanoPlayerLoading() override { ++loading; }
    void onPanoPlayerLoaded() override {
        ++loaded;
        if (onLoaded) onLoaded();
    }
    void onPanoPlayerError(PanoPlayerErrorCode) override {}
    void onPanoPlayerPluginStatusChanged(PanoPluginStatus s, std::string msg) override {
        std::lock_guard<std::mutex> l(m);
        statuses.push_back({s, msg});
    }
    void onPanoPlayerPluginProgressChanged(long a, long b, long c) override {
        std::lock_guard<std::mutex> l(m);
        progress = {a, b, c};
    }
    void onScreenShotFinished(ScreenShot* s) override {
        ++shots;
        lastShot = *s;
        if (s->data) shotTopRowByte = s->data[0];
    }
    std::mutex m;
    std::vector<Status> statuses;
    std::vector<long> progress;
    std::atomic<int> loading{0}, loaded{0}, shots{0};
    ScreenShot lastShot;
    int shotTopRowByte = -1;
    std::function<void()> onLoaded;
};

PluginMetaData meta(int w, int h, int format = 6) {
    PluginMetaData m;
    m.kind = 1;
    m.width = w;
    m.height = h;
    m.pixelFormat = format;
    m.linesize[0] = w;
    m.linesize[1] = w / 2;
    m.linesize[2] = w / 2;
    return m;
}

// A frame whose plane pointers carry an id (never dereferenced by the fake backend).
PluginFrame frameWithId(int id, int w, int h) {
    PluginFrame f;
    f.data[0] = reinterpret_cast<uint8_t*>(uintptr_t(0x1000 + id * 16));
    f.data[1] = f.data[0] + 4;
    f.data[2] = f.data[0] + 8;
    f.linesize[0] = w;
    f.linesize[1] = w / 2;
    f.linesize[2] = w / 2;
    f.width = w;
    f.height = h;
    f.format = 6;
    return f;
}

int idOf(const PluginFrame& f) { return int((reinterpret_cast<uintptr_t>(f.data[0]) - 0x1000) / 16); }

PanoramaData sphereData(int type = 1) {
    PanoramaData d;
    d.image.type = type;
    d.image.urls = {"pano.jpg"};
    d.image.modelCode = 2002;
    d.image.calibration = "cal_string";
    return d;
}

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        log = std::make_shared<BackendLog>();
        player = std::make_unique<PanoPlayer>(std::make_unique<FakeBackend>(log));
        plugin = std::make_shared<FakePlugin>();
        player->setPluginFactory(1, [this] { ++made; return plugin; });
        player->setPanoPlayerListener(&rec);
        player->setPanoPlayerPluginListener(&rec);
        player->setDefaultFrameBufferObject(7);
        player->onSurfaceChanged(640, 320);
        plugin->metas = {meta(64, 32)};
    }
    void TearDown() override { player.reset(); }

    // Prepared report and one frame from a plug-in thread, as the image loader does it.
    void prepareFromThread(int id = 0, int w = 64, int h = 32) {
        std::thread t([&] {
            player->onPluginStateChanged(PluginState_PREPARED, "x");
            PluginFrame f = frameWithId(id, w, h);
            player->onPluginGetFrames(&f, 1);
        });
        t.join();
    }

    std::shared_ptr<BackendLog> log;
    std::unique_ptr<PanoPlayer> player;
    std::shared_ptr<FakePlugin> plugin;
    Recorder rec;
    int made = 0;
};

TEST_F(PlayerTest, PreparedThenSetupTaskThenDrawn) {
    player->play(sphereData());
    EXPECT_EQ(rec.loading, 1);
    EXPECT_EQ(plugin->loads, 1);
    // Nothing is drawn and no camera exists before the plug-in is prepared.
    player->onDrawFrame();
    EXPECT_EQ(log->drawCount(), 0u);
    EXPECT_EQ(player->getcurrentGestureData(), nullptr);

    prepareFromThread(3);
    ASSERT_EQ(rec.statuses.size(), 1u);
    EXPECT_EQ(rec.statuses[0].status, PanoPluginStatus_PREPARED);
    EXPECT_EQ(rec.statuses[0].message, "start playing");

    player->onDrawFrame();  // runs the set-up task, draws nothing yet
    EXPECT_EQ(log->drawCount(), 0u);
    ASSERT_EQ(log->setups.size(), 1u);
    EXPECT_EQ(rec.loaded, 1);
    const RenderSetupParams& p = log->setups[0];
    EXPECT_EQ(p.deviceId, 2002);
    EXPECT_EQ(p.kind, 1);
    EXPECT_EQ(p.calibration, "cal_string");
    EXPECT_EQ(p.width, 64);
    EXPECT_EQ(p.height, 32);
    EXPECT_EQ(p.linesize[1], 32);
    EXPECT_EQ(p.format, 6);
    EXPECT_EQ(p.defaultFramebuffer, 7);
    EXPECT_FLOAT_EQ(p.view.fov, 60.f);

    player->setDefaultFrameBufferObject(9);  // the surface was resized
    player->onDrawFrame();
    ASSERT_EQ(log->drawCount(), 1u);
    EXPECT_EQ(idOf(log->draws[0]), 3);
    EXPECT_EQ(log->drawFbos[0], 9);
    EXPECT_EQ(log->viewportW, 640);
    EXPECT_NE(player->getcurrentGestureData(), nullptr);
    // A still picture is drawn again on every repaint.
    player->onDrawFrame();
    EXPECT_EQ(log->drawCount(), 2u);
}

TEST_F(PlayerTest, SetupValuesFollowViewModeAndFormat) {
    struct Case {
        int viewMode;
        int pixelFormat;
        float fov;
        int format;
    } cases[] = {{1, 6, 60, 6}, {2, 8, 120, 8}, {7, 10, 140, 10}, {8, 0, 45, 0},
                 {6, 4, 60, 4}, {3, 3, 60, 6}, {5, 11, 60, 6}};
    for (const Case& c : cases) {
        PanoramaData d = sphereData();
        d.view.viewMode = c.viewMode;
        plugin->metas = {meta(64, 32, c.pixelFormat)};
        player->play(d);
        prepareFromThread();
        player->onDrawFrame();
        const RenderSetupParams& p = log->setups.back();
        EXPECT_FLOAT_EQ(p.view.fov, c.fov) << "mode " << c.viewMode;
        EXPECT_EQ(p.format, c.format) << "pixel format " << c.pixelFormat;
    }
    EXPECT_EQ(made, 1) << "the sphere plug-in comes from the cache after the first play";
}

TEST_F(PlayerTest, StateMappingTable) {
    player->play(sphereData());
    struct Row {
        int state;
        bool reported;
        PanoPluginStatus status;
        std::string message;
    } rows[] = {
        {PluginState_PLAYING, true, PanoPluginStatus_PLAYING, "start playing"},
        {PluginState_PAUSED, true, PanoPluginStatus_PAUSE, "player pause"},
        {PluginState_STOPPED, true, PanoPluginStatus_STOP, "player stop"},
        {PluginState_SEEK_COMPLETE, false, PanoPluginStatus_STOP, ""},
        {PluginState_FINISHED, true, PanoPluginStatus_FINISH, "player finish"},
        {PluginState_ERROR, true, PanoPluginStatus_ERROR, "player error"},
        {PluginState_CODEC_CHANGED, true, PanoPluginStatus_HW_TO_AVCODEC, "soft"},
        {8, false, PanoPluginStatus_STOP, ""},
        {-1, false, PanoPluginStatus_STOP, ""},
    };
    for (const Row& r : rows) {
        rec.statuses.clear();
        player->onPluginStateChanged(PluginState(r.state), "soft");
        if (!r.reported) {
            EXPECT_TRUE(rec.statuses.empty()) << "state " << r.state;
            continue;
        }
        ASSERT_EQ(rec.statuses.size(), 1u) << "state " << r.state;
        EXPECT_EQ(rec.statuses[0].status, r.status) << "state " << r.state;
        EXPECT_EQ(rec.statuses[0].message, r.message) << "state " << r.state;
    }
    player->onPluginProgressChanged(1500, 0, 9000);
    EXPECT_EQ(rec.progress, (std::vector<long>{1500, 0, 9000}));
}

TEST_F(PlayerTest, BlockFrameDrawsEveryFrameExactlyOnce) {
    player->play(sphereData(), {PlayerOption(kOptionBlockFrame, "true", 2)});
    player->onPluginStateChanged(PluginState_PREPARED, "");
    player->onDrawFrame();  // set-up
    ASSERT_EQ(log->setups.size(), 1u);

    constexpr int kFrames = 40;
    std::atomic<int> handed{0};
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i) {
            PluginFrame f = frameWithId(i, 64, 32);
            player->onPluginGetFrames(&f, 1);
            handed = i + 1;
        }
    });
    // The second hand-off waits until the first frame is drawn.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(handed.load(), 1);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (handed < kFrames && std::chrono::steady_clock::now() < deadline) player->onDrawFrame();
    player->onDrawFrame();
    producer.join();

    std::vector<int> fresh;
    for (const PluginFrame& f : log->draws)
        if (fresh.empty() || fresh.back() != idOf(f)) fresh.push_back(idOf(f));
    ASSERT_EQ(fresh.size(), size_t(kFrames)) << "every frame drawn, none skipped";
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(fresh[i], i);
}

TEST_F(PlayerTest, BlockedHandOffEndsOnPlayCloseAndNullFrame) {
    enum Ender { kPlay, kClose, kNullFrame };
    for (Ender ender : {kPlay, kClose, kNullFrame}) {
        player->play(sphereData(), {PlayerOption(kOptionBlockFrame, "true", 2)});
        std::promise<void> done;
        auto finished = done.get_future();
        std::thread producer([&] {
            PluginFrame a = frameWithId(1, 64, 32), b = frameWithId(2, 64, 32);
            player->onPluginGetFrames(&a, 1);
            player->onPluginGetFrames(&b, 1);  // blocks: nothing drew `a`
            done.set_value();
        });
        EXPECT_EQ(finished.wait_for(100ms), std::future_status::timeout) << "ender " << ender;
        if (ender == kPlay) player->play(sphereData());
        if (ender == kClose) player->close();
        if (ender == kNullFrame) player->onPluginGetFrames(nullptr, 1);
        EXPECT_EQ(finished.wait_for(5s), std::future_status::ready) << "ender " << ender;
        producer.join();
    }
    // The last play had no block-frame option: hand-offs no longer wait.
    player->play(sphereData());
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread producer([&] {
        PluginFrame a = frameWithId(1, 64, 32), b = frameWithId(2, 64, 32);
        player->onPluginGetFrames(&a, 1);
        player->onPluginGetFrames(&b, 1);
        done.set_value();
    });
    EXPECT_EQ(finished.wait_for(5s), std::future_status::ready) << "block-frame leaked into the next medium";
    producer.join();
}

TEST_F(PlayerTest, BlockFrameDrawPassDoesNotStallWithoutNewFrames) {
    player->play(sphereData(), {PlayerOption(kOptionBlockFrame, "true", 2)});
    prepareFromThread(5);
    player->onDrawFrame();  // set-up
    player->onDrawFrame();  // draws frame 5
    // A paused producer: the draw pass waits a bounded time, then redraws the same picture.
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) player->onDrawFrame();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ASSERT_EQ(log->drawCount(), 4u);
    EXPECT_EQ(idOf(log->draws.back()), 5);
}

TEST_F(PlayerTest, ScreenShotDroppedWhenNewMediumPrepared) {
    player->play(sphereData());
    prepareFromThread();
    player->onDrawFrame();
    player->getScreenShot(&rec);
    player->onPluginStateChanged(PluginState_PREPARED, "");  // next medium prepared before the repaint
    player->onDrawFrame();
    EXPECT_EQ(rec.shots, 0);

    player->onDrawFrame();
    player->getScreenShot(&rec);
    player->onDrawFrame();
    ASSERT_EQ(rec.shots, 1);
    EXPECT_EQ(rec.lastShot.width, 640);
    EXPECT_EQ(rec.lastShot.height, 320);
    // GL reads bottom row first; the shot's first row is the top one.
    EXPECT_EQ(rec.shotTopRowByte, uint8_t(319));
}

TEST_F(PlayerTest, ListenerMayCallBackIntoPlayerFromTask) {
    // onPanoPlayerLoaded runs inside the set-up task; calling the player there must not deadlock.
    rec.onLoaded = [&] { player->getScreenShot(&rec); };
    player->play(sphereData());
    prepareFromThread();
    auto ran = std::async(std::launch::async, [&] { player->onDrawFrame(); });
    ASSERT_EQ(ran.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(player->pendingTaskCount(), 1u);
    player->onDrawFrame();
    EXPECT_EQ(rec.shots, 1);
}

TEST_F(PlayerTest, VideoPluginStoppedBeforeNextMediumAndReused) {
    auto video = std::make_shared<FakePlugin>(kVideoPluginName);
    int videosMade = 0;
    player->setPluginFactory(2, [&] { ++videosMade; return video; });
    player->play(sphereData(2));
    EXPECT_EQ(video->calls, "");
    player->play(sphereData(2));
    EXPECT_EQ(video->calls, "psc");
    EXPECT_EQ(videosMade, 1);
    EXPECT_EQ(player->getPlugin(), video);
    player->play(sphereData(1));
    EXPECT_EQ(video->calls, "pscpsc");
    EXPECT_EQ(player->getPlugin(), plugin);
    EXPECT_EQ(plugin->getPluginListener(), player.get());
}

TEST_F(PlayerTest, UnknownTypeSelectsNoPlugin) {
    player->play(sphereData(5));
    EXPECT_EQ(player->getPlugin(), nullptr);
    player->onDrawFrame();
    EXPECT_TRUE(rec.statuses.empty());
    EXPECT_EQ(log->setups.size(), 0u);
}

TEST_F(PlayerTest, CameraCallbackZeroesWithoutGestureListener) {
    player->play(sphereData());
    prepareFromThread();
    player->onDrawFrame();
    log->camera.yaw = 1.f;
    log->camera.fov = 60.f;
    player->onDrawFrame();
    EXPECT_EQ(log->camera.yaw, 0.f);
    EXPECT_EQ(log->camera.fov, 0.f);

    struct Gestures : IGestureListener {
        void onGestureRequestData(GestureData* d, bool) override { d->yaw += 0.5f; }
    } g;
    player->setGestureListener(&g);
    player->onDrawFrame();
    EXPECT_FLOAT_EQ(log->camera.yaw, 0.5f);
}

}  // namespace
