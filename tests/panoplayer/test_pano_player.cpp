// The player's facade against a fake plug-in and a GL-free render backend.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <future>
#include <thread>

#include "fake_backend.h"
#include "panoplayer/pano_player.h"

using namespace VexaPanoPlayer;
using testing_support::BackendLog;
using testing_support::FakeBackend;
using namespace std::chrono_literals;

namespace {

// Stands in for a plug-in: it counts loads, records the order of its pause, stop and close calls,
// and hands the player whatever metadata the test sets.
class FakePlugin : public Plugin {
public:
    explicit FakePlugin(std::string name = "fake") : name_(std::move(name)) {}
    void setPanoData(PanoramaData data) override {
        // Keeps the base class's handling of the data, then counts the load.
        Plugin::setPanoData(data);
        ++loads;
    }
    std::vector<PluginMetaData> getPluginMetaDatas() override {
        std::lock_guard<std::mutex> l(m);
        return metas;
    }
    std::string getDescription() override { return name_; }
    // One letter per call, so a stop sequence reads as "psc".
    void pause() override { calls += "p"; }
    void stop() override { calls += "s"; }
    void close() override { calls += "c"; }
    void setPresentationLatency(double seconds) override { latencies.push_back(seconds); }

    // Written only from the thread that draws, which in these tests is the test's own thread, so
    // it has no lock.
    std::vector<double> latencies;  // GL thread (the test's)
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

// Implements the player, plug-in status and screenshot listeners at once. Statuses and progress
// are guarded by the mutex because plug-in threads report them.
class Recorder : public IPanoPlayerListener, public IPanoPlayerPluginListener, public ScreenShotListener {
public:
    void onPanoPlayerLoading() override { ++loading; }
    void onPanoPlayerLoaded() override {
        ++loaded;
        // Lets a test call back into the player from inside the loaded report.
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
        // Keeps the first byte of the shot's data, which tells which row comes first.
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

// A planar layout whose planes 1 and 2 are half as wide: meta(64, 32) gives linesizes 64, 32 and
// 32. Format 6 is the default.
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

// Spins with yield and pumps no Qt events, unlike the image loader tests' waitUntil. It returns
// false once the limit has passed.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// Undoes frameWithId: (0x1030 − 0x1000) / 16 = 3.
int idOf(const PluginFrame& f) { return int((reinterpret_cast<uintptr_t>(f.data[0]) - 0x1000) / 16); }

// The model code and calibration reach the set-up as deviceId and calibration. Type 1 is the key
// under which the fixture registers the fake plug-in.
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
        // Every play of type 1 gets the same plug-in instance; made counts how often the factory
        // ran.
        player->setPluginFactory(1, [this] { ++made; return plugin; });
        player->setPanoPlayerListener(&rec);
        player->setPanoPlayerPluginListener(&rec);
        player->setDefaultFrameBufferObject(7);
        player->onSurfaceChanged(640, 320);
        // The plug-in reports a 64x32 picture in format 6 unless a test replaces the metadata.
        plugin->metas = {meta(64, 32)};
    }
    // Members are destroyed in reverse order, so without this reset rec and the plug-in would be
    // destroyed while the player that reports to them still existed.
    void TearDown() override { player.reset(); }

    // Prepared report and one frame from a plug-in thread, as the image loader does it.
    void prepareFromThread(int id = 0, int w = 64, int h = 32) {
        // Reports from another thread, as a plug-in does. join returns only after both reports are
        // done.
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

    // Changed after the prepared report: the set-up and the draw use the framebuffer in effect
    // when the set-up task runs (9), not the one from when the picture was prepared (7).
    player->setDefaultFrameBufferObject(9);  // the surface was resized
    player->onDrawFrame();  // runs the set-up task first, then draws the picture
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
    EXPECT_EQ(p.defaultFramebuffer, 9);
    EXPECT_FLOAT_EQ(p.view.fov, 60.f);
    ASSERT_EQ(log->drawCount(), 1u);
    EXPECT_EQ(idOf(log->draws[0]), 3);
    EXPECT_EQ(log->drawFbos[0], 9);
    EXPECT_EQ(log->viewportW, 640);
    EXPECT_NE(player->getcurrentGestureData(), nullptr);
    // A repaint without a new picture draws what is already on the GPU: no second upload.
    player->onDrawFrame();
    EXPECT_EQ(log->drawCount(), 1u);
    // The repaint is counted in redraws, so drawCount stays 1 and only uploads of new pictures add
    // to it.
    EXPECT_EQ(log->redraws, 1);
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
    // All seven plays used the same type, and the factory ran only once.
    EXPECT_EQ(made, 1) << "the sphere plug-in comes from the cache after the first play";
}

TEST_F(PlayerTest, LayoutGivesTheInitialViewAndTheEyeChangesWithoutSetUp) {
    // Start: picture centre (hlookat 0), level, perspective 60 within 40..110. The look-at
    // grows to the left, so a view to the right lowers it.
    struct Case {
        const char* layout;
        bool fisheye;
        int viewMode;
        float hlookat, vlookat, fov;
    } cases[] = {
        {"", false, 1, 0, 0, 60},
        {"yaw=30;pitch=10;fov=70", false, 1, -30, 10, 70},
        {"yaw=-170;fov=150", false, 1, 170, 0, 110},      // fov within the mode's limits
        {"yaw=200", false, 1, 160, 0, 60},                // wrapped into -180..180
        {"fov=100", false, 7, 0, 0, 100},                  // the little planet's own group
        {"left=0.5", false, 1, -90, 0, 60},                // a tile opens on its centre
        {"left=0.25;right=0.25;top=0.5", false, 1, 0, -45, 60},
        {"left=0.5;yaw=10", false, 1, -10, 0, 60},         // unless it names a view
        {"yaw=30;fov=70", true, 1, 0, 0, 60},              // a fisheye camera keeps its start
    };
    for (const Case& c : cases) {
        PanoramaData d = sphereData();
        // A fisheye camera is a picture with a model code and calibration; clearing both lets the
        // layout decide the start.
        if (!c.fisheye) {
            d.image.modelCode = 0;
            d.image.calibration.clear();
        }
        d.view.hlookat = 0;
        d.view.viewMode = c.viewMode;
        PluginMetaData m = meta(64, 32);
        // mediaLayout_fromText returns 0 when the text parses.
        if (*c.layout) ASSERT_EQ(mediaLayout_fromText(&m.layout, c.layout), 0) << c.layout;
        plugin->metas = {m};
        player->play(d);
        prepareFromThread();
        player->onDrawFrame();
        const PanoNodeView& v = log->setups.back().view;
        // The worked cases: yaw 30 gives hlookat −30; yaw 200 gives −200, wrapped to 160; fov 150
        // is clamped to 110; left=0.5 starts at −90.
        EXPECT_FLOAT_EQ(v.hlookat, c.hlookat) << c.layout;
        EXPECT_FLOAT_EQ(v.vlookat, c.vlookat) << c.layout;
        EXPECT_FLOAT_EQ(v.fov, c.fov) << c.layout;
    }

    // The eye: set on the render object at once, kept for the next medium's set-up.
    const size_t setups = log->setups.size();
    // The default eye, left, is what the earlier set-ups received.
    EXPECT_EQ(log->setups.back().eye, MEDIA_EYE_LEFT);
    player->setEye(MEDIA_EYE_ANAGLYPH);
    // 7 is not a valid eye, so it changes nothing and is missing from the eyes log.
    player->setEye(7);  // ignored
    player->onDrawFrame();
    // Changing the eye reaches the render object without a new set-up.
    EXPECT_EQ(log->setups.size(), setups);
    EXPECT_EQ(log->eyes, (std::vector<int>{MEDIA_EYE_ANAGLYPH}));
    EXPECT_EQ(player->eye(), MEDIA_EYE_ANAGLYPH);
    // The next medium's set-up gets the eye last set, not the default.
    player->play(sphereData());
    prepareFromThread();
    player->onDrawFrame();
    EXPECT_EQ(log->setups.back().eye, MEDIA_EYE_ANAGLYPH);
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
        // An error carries the plug-in's message (its cause); "player error" without one.
        {PluginState_ERROR, true, PanoPluginStatus_ERROR, "soft"},
        {PluginState_CODEC_CHANGED, true, PanoPluginStatus_HW_TO_AVCODEC, "soft"},
        {8, false, PanoPluginStatus_STOP, ""},
        {-1, false, PanoPluginStatus_STOP, ""},
    };
    for (const Row& r : rows) {
        rec.statuses.clear();
        // Each state is sent with the message "soft", which shows which statuses carry the
        // plug-in's message and which use a fixed one.
        player->onPluginStateChanged(PluginState(r.state), "soft");
        if (!r.reported) {
            EXPECT_TRUE(rec.statuses.empty()) << "state " << r.state;
            continue;
        }
        ASSERT_EQ(rec.statuses.size(), 1u) << "state " << r.state;
        EXPECT_EQ(rec.statuses[0].status, r.status) << "state " << r.state;
        EXPECT_EQ(rec.statuses[0].message, r.message) << "state " << r.state;
    }
    rec.statuses.clear();
    // An error with an empty message falls back to "player error".
    player->onPluginStateChanged(PluginState_ERROR, "");
    ASSERT_EQ(rec.statuses.size(), 1u);
    EXPECT_EQ(rec.statuses[0].message, "player error");
    player->onPluginProgressChanged(1500, 0, 9000);
    // Progress values reach the listener unchanged and in the same order.
    EXPECT_EQ(rec.progress, (std::vector<long>{1500, 0, 9000}));
}

TEST_F(PlayerTest, BlockFrameDrawsEveryFrameExactlyOnce) {
    player->play(sphereData(), {PlayerOption(kOptionBlockFrame, "true", 2)});
    // Prepared from the test thread itself; no frame is handed over yet.
    player->onPluginStateChanged(PluginState_PREPARED, "");
    player->onDrawFrame();  // set-up
    ASSERT_EQ(log->setups.size(), 1u);

    // A long limit, so the producer only moves on once a frame is drawn, never on a time-out.
    player->setHandOffTimeoutMs(60000);  // exactness, however slow the machine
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
    ASSERT_TRUE(waitFor([&] { return player->producersWaiting() == 1; }, 10s));
    // The first hand-off returned at once; the second waits for a draw.
    EXPECT_EQ(handed.load(), 1);
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (handed < kFrames && std::chrono::steady_clock::now() < deadline) player->onDrawFrame();
    player->onDrawFrame();
    producer.join();

    std::vector<int> fresh;
    // Repeated draws of the same id are collapsed, so fresh is the order in which new frames
    // appeared, and it must be 0 to 39.
    for (const PluginFrame& f : log->draws)
        if (fresh.empty() || fresh.back() != idOf(f)) fresh.push_back(idOf(f));
    ASSERT_EQ(fresh.size(), size_t(kFrames)) << "every frame drawn, none skipped";
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(fresh[i], i);
}

TEST_F(PlayerTest, BlockedHandOffEndsOnPlayCloseAndNullFrame) {
    enum Ender { kPlay, kClose, kNullFrame };
    player->setHandOffTimeoutMs(60000);
    // Each ender must release a producer blocked on its second hand-off within 5 s; every round
    // plays a new medium with the block-frame option.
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
        ASSERT_TRUE(waitFor([&] { return player->producersWaiting() == 1; }, 10s)) << "ender " << ender;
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
    player->onDrawFrame();  // set-up, then frame 5 drawn
    // A paused producer: the draw pass never waits for it and redraws the uploaded picture.
    auto t0 = std::chrono::steady_clock::now();
    // With no new frame, each pass redraws frame 5 at once instead of waiting for the producer;
    // three passes give three redraws and no upload.
    for (int i = 0; i < 3; ++i) player->onDrawFrame();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
    ASSERT_EQ(log->drawCount(), 1u);
    EXPECT_EQ(log->redraws, 3);
    EXPECT_EQ(idOf(log->draws.back()), 5);
}

TEST_F(PlayerTest, BlockedHandOffIsBoundedAndSkippedWhenNothingPaints) {
    struct Row {
        const char* name;
        bool visible;
        int timeoutMs;
    } rows[] = {{"shown, never painted", true, 50}, {"hidden surface", false, 60000}};
    for (const Row& r : rows) {
        player->setHandOffTimeoutMs(r.timeoutMs);
        player->setSurfaceVisible(r.visible);
        player->play(sphereData(), {PlayerOption(kOptionBlockFrame, "true", 2)});
        // Frame 1 is handed over by prepareFromThread; frames 2 and 3 follow, and frames 1 and 2
        // are replaced before any draw.
        prepareFromThread(1);
        const auto before = player->statistics();
        auto handed = std::async(std::launch::async, [&] {
            PluginFrame b = frameWithId(2, 64, 32), c = frameWithId(3, 64, 32);
            player->onPluginGetFrames(&b, 1);
            player->onPluginGetFrames(&c, 1);
        });
        ASSERT_EQ(handed.wait_for(20s), std::future_status::ready) << r.name;
        const auto after = player->statistics();
        EXPECT_EQ(after.received - before.received, 2u) << r.name;
        EXPECT_EQ(after.unpainted - before.unpainted, 2u) << r.name << ": frames 1 and 2 were never drawn";
        player->onDrawFrame();  // set-up
        player->onDrawFrame();
        ASSERT_GE(log->drawCount(), 1u);
        // After set-up the draw shows frame 3, the latest frame, not one of the replaced ones.
        EXPECT_EQ(idOf(log->draws.back()), 3) << r.name;
    }
    player->setSurfaceVisible(true);
}

TEST_F(PlayerTest, ScreenShotDroppedWhenNewMediumPrepared) {
    player->play(sphereData());
    prepareFromThread();
    player->onDrawFrame();
    player->getScreenShot(&rec);
    // A new PREPARED arrives between the request and the next paint, so the pending screenshot
    // belongs to a picture that is gone.
    player->onPluginStateChanged(PluginState_PREPARED, "");  // next medium prepared before the repaint
    player->onDrawFrame();
    // The dropped screenshot is answered, with an empty shot.
    ASSERT_EQ(rec.shots, 1);
    EXPECT_EQ(rec.lastShot.data, nullptr);
    EXPECT_EQ(rec.lastShot.width, 0);

    // This pass runs the new set-up; the screenshot asked for next is taken at the surface's
    // 640x320 size.
    player->onDrawFrame();
    player->getScreenShot(&rec);
    player->onDrawFrame();
    ASSERT_EQ(rec.shots, 2);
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
    // On another thread, so a deadlock makes wait_for time out instead of hanging the test.
    auto ran = std::async(std::launch::async, [&] { player->onDrawFrame(); });
    ASSERT_EQ(ran.wait_for(5s), std::future_status::ready);
    // The screenshot asked for during the set-up is taken after that pass's draw.
    EXPECT_EQ(player->pendingTaskCount(), 0u);
    EXPECT_EQ(rec.shots, 1);
    EXPECT_NE(rec.lastShot.data, nullptr);
}

TEST_F(PlayerTest, VideoPluginStoppedBeforeNextMediumAndReused) {
    auto video = std::make_shared<FakePlugin>(kVideoPluginName);
    int videosMade = 0;
    // Type 2 selects the video fake, which the factory makes once.
    player->setPluginFactory(2, [&] { ++videosMade; return video; });
    player->play(sphereData(2));
    EXPECT_EQ(video->calls, "");
    player->play(sphereData(2));
    // A second play of the same type pauses, stops and closes the movie in that order, then reuses
    // the same instance.
    EXPECT_EQ(video->calls, "psc");
    EXPECT_EQ(videosMade, 1);
    EXPECT_EQ(player->getPlugin(), video);
    player->play(sphereData(1));
    EXPECT_EQ(video->calls, "pscpsc");
    EXPECT_EQ(player->getPlugin(), plugin);
    // The plug-in reports through the player's link for this medium.
    ASSERT_NE(plugin->getPluginListener(), nullptr);
    plugin->getPluginListener()->onPluginStateChanged(PluginState_PLAYING, "");
    ASSERT_EQ(rec.statuses.size(), 1u);
    EXPECT_EQ(rec.statuses[0].status, PanoPluginStatus_PLAYING);
}

TEST_F(PlayerTest, UnknownTypeSelectsNoPlugin) {
    // No factory is registered for type 5, so no plug-in is chosen; nothing is reported, and no
    // set-up runs.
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
    // With no gesture listener, each draw pass zeroes the camera fields the backend set.
    EXPECT_EQ(log->camera.yaw, 0.f);
    EXPECT_EQ(log->camera.fov, 0.f);

    struct Gestures : IGestureListener {
        // Adds 0.5 to whatever yaw the player passes in; the 0.5 seen afterwards means that yaw
        // started at 0.
        void onGestureRequestData(GestureData* d, bool) override { d->yaw += 0.5f; }
    } g;
    player->setGestureListener(&g);
    player->onDrawFrame();
    EXPECT_FLOAT_EQ(log->camera.yaw, 0.5f);
}

}  // namespace

namespace {

// Reports and pictures of a medium the user has left never reach the next one.
TEST_F(PlayerTest, OpenOneMediumThenAnother) {
    struct Row {
        const char* name;
        int firstType, secondType;  // secondType -1: the medium is left before the next one plays
        // What the first medium's plug-in does after the second was opened.
        bool lateError, latePrepared, lateFrame;
        bool preparedBeforeSecond;  // the first medium's set-up was queued before the second play
    } rows[] = {
        {"corrupt picture then good picture", 1, 1, true, false, false, false},
        {"large picture then movie", 1, 2, false, true, true, false},
        {"picture then cube", 1, 0, false, true, true, false},
        {"picture prepared, then movie before the repaint", 1, 2, false, false, false, true},
        {"movie, then left while the next medium is still being chosen", 2, -1, true, true, true, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // A new player and backend for each row, while rec is shared, so its reports and load
        // count are cleared by hand.
        log = std::make_shared<BackendLog>();
        player = std::make_unique<PanoPlayer>(std::make_unique<FakeBackend>(log));
        rec.statuses.clear();
        rec.loaded = 0;
        std::map<int, std::shared_ptr<FakePlugin>> plugins = {
            {0, std::make_shared<FakePlugin>(kCubePluginName)},
            {1, std::make_shared<FakePlugin>(kSpherePluginName)},
            {2, std::make_shared<FakePlugin>(kVideoPluginName)}};
        for (auto& e : plugins) {
            auto p = e.second;
            // Each factory returns its one instance, so after a play the instance's listener is
            // the link the player gave it.
            player->setPluginFactory(e.first, [p] { return p; });
        }
        plugins[1]->metas = {meta(64, 32)};
        plugins[2]->metas = {meta(128, 64, 8)};
        plugins[0]->metas = {};
        player->setPanoPlayerListener(&rec);
        player->setPanoPlayerPluginListener(&rec);
        player->onSurfaceChanged(640, 320);

        player->play(sphereData(r.firstType));
        // The first medium's link is kept past the second play, so the late reports below go
        // through the link of a medium that has been left.
        PluginListener* first = plugins[r.firstType]->getPluginListener();
        ASSERT_NE(first, nullptr);
        if (r.preparedBeforeSecond) first->onPluginStateChanged(PluginState_PREPARED, "");
        // Cleared so only what happens after the second play or the leave is counted.
        rec.statuses.clear();
        plugins[r.firstType]->calls.clear();
        PluginListener* second = nullptr;
        if (r.secondType >= 0) {
            player->play(sphereData(r.secondType));
            second = plugins[r.secondType]->getPluginListener();
        } else {
            player->leave();
            EXPECT_EQ(player->getPlugin(), nullptr);
        }
        // The outgoing movie is stopped at once, whatever comes next.
        if (r.firstType == 2) EXPECT_EQ(plugins[2]->calls, "psc");

        // Late reports come from another thread, as a real plug-in sends them.
        std::thread late([&] {
            if (r.lateError) first->onPluginStateChanged(PluginState_ERROR, "");
            if (r.latePrepared) first->onPluginStateChanged(PluginState_PREPARED, "");
            if (r.lateFrame) {
                PluginFrame f = frameWithId(1, 64, 32);
                first->onPluginGetFrames(&f, 1);
            }
            // Progress from the left medium must also be dropped.
            first->onPluginProgressChanged(1, 2, 3);
        });
        late.join();
        player->onDrawFrame();
        player->onDrawFrame();
        EXPECT_TRUE(rec.statuses.empty()) << "a report of the left medium reached the window";
        EXPECT_TRUE(rec.progress.empty());
        EXPECT_EQ(log->setups.size(), 0u) << "a set-up of the left medium ran";
        EXPECT_EQ(log->drawCount(), 0u) << "a picture of the left medium was drawn";
        EXPECT_EQ(rec.loaded, 0) << "loaded reported before the new medium was prepared";

        // The new medium's own reports still count, with its own plug-in's metadata.
        if (r.secondType > 0) {
            second->onPluginStateChanged(PluginState_PREPARED, "");
            PluginFrame f = frameWithId(2, 64, 32);
            second->onPluginGetFrames(&f, 1);
            player->onDrawFrame();
            player->onDrawFrame();
            ASSERT_EQ(log->setups.size(), 1u);
            // The set-up uses the second plug-in's own metadata: 64 for the sphere and 128 for the
            // movie.
            EXPECT_EQ(log->setups[0].width, plugins[r.secondType]->metas[0].width);
            ASSERT_EQ(log->drawCount(), 1u);
            EXPECT_EQ(idOf(log->draws[0]), 2);
            EXPECT_EQ(rec.loaded, 1);
        }
    }
}

TEST_F(PlayerTest, CloseStopAndNewMediumForgetThePicture) {
    enum Ender { kClose, kStopped, kPlay };
    for (Ender ender : {kClose, kStopped, kPlay}) {
        SCOPED_TRACE(ender);
        player->play(sphereData());
        prepareFromThread();
        player->onDrawFrame();  // set-up
        std::weak_ptr<int> firstOwner, secondOwner;
        {
            auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
            firstOwner = a;
            secondOwner = b;
            PluginFrame f = frameWithId(1, 64, 32);
            f.owner = a;
            player->onPluginGetFrames(&f, 1);
            player->onDrawFrame();
            EXPECT_FALSE(firstOwner.expired()) << "the drawn picture is kept while it may be drawn again";
            PluginFrame g = frameWithId(2, 64, 32);
            g.owner = b;
            player->onPluginGetFrames(&g, 1);
        }
        EXPECT_TRUE(firstOwner.expired()) << "the previous picture is released once the next is taken";
        EXPECT_FALSE(secondOwner.expired());
        const size_t draws = log->drawCount();
        const int redraws = log->redraws;
        // Closing, a STOPPED report and a new play must each release the held picture at once; the
        // next pass then neither draws nor redraws.
        if (ender == kClose) player->close();
        if (ender == kStopped) player->onPluginStateChanged(PluginState_STOPPED, "");
        if (ender == kPlay) player->play(sphereData());
        EXPECT_TRUE(secondOwner.expired());
        player->onDrawFrame();
        EXPECT_EQ(log->drawCount(), draws);
        EXPECT_EQ(log->redraws, redraws) << "the forgotten picture is still drawn";
    }
}

TEST_F(PlayerTest, NewMediumAnswersPendingScreenShotAndDropsSetUp) {
    player->play(sphereData());
    prepareFromThread();
    player->getScreenShot(&rec);
    // The new play answers the pending screenshot with an empty shot and drops the set-up queued
    // by the prepared report.
    player->play(sphereData());
    player->onDrawFrame();
    ASSERT_EQ(rec.shots, 1);
    EXPECT_EQ(rec.lastShot.data, nullptr);
    EXPECT_EQ(log->setups.size(), 0u);
    EXPECT_EQ(rec.loaded, 0);
}

TEST_F(PlayerTest, PaintsAreRequestedForPicturesAndTasks) {
    std::atomic<int> requests{0};
    player->setRepaintRequest([&] { ++requests; });
    player->play(sphereData());
    const int afterPlay = requests;
    prepareFromThread();
    // The prepared report and the handed frame each ask for a paint, so there are at least two
    // requests.
    EXPECT_GE(requests - afterPlay, 2) << "prepared and the picture each ask for a paint";
    player->onDrawFrame();  // set-up and the picture's draw in one pass
    EXPECT_EQ(log->drawCount(), 1u);
    EXPECT_FALSE(player->wantsContinuousRedraw());
    log->animating = true;
    // Continuous redraw follows the backend's animating flag.
    EXPECT_TRUE(player->wantsContinuousRedraw());
    // Cleared because the callback captures the local counter by reference, and the player lives
    // on until TearDown.
    player->setRepaintRequest(nullptr);
}

// Each picture's time from hand-over to the screen (the surface's swap) goes to the plug-in as
// a median of the recent pictures; swaps that show no new picture are no samples.
TEST_F(PlayerTest, PresentationLatencyReachesThePlugin) {
    player->play(sphereData());
    prepareFromThread();
    player->onDrawFrame();
    // The first draw and swap of frame 0, before the timed pictures.
    player->onFrameSwapped();
    // Busy-waits instead of sleeping, so each picture spends at least the given time between
    // hand-over and draw.
    const auto hold = [](std::chrono::milliseconds d) {  // the time a picture takes to the screen
        const auto until = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
    };
    for (int i = 1; i <= 8; ++i) {
        PluginFrame f = frameWithId(i, 64, 32);
        player->onPluginGetFrames(&f, 1);
        // Every picture is held 30 ms, so each sample, and hence the median, is at least 0.030 s.
        hold(30ms);
        player->onDrawFrame();
        player->onFrameSwapped();
    }
    ASSERT_FALSE(plugin->latencies.empty());
    EXPECT_GE(plugin->latencies.back(), 0.030);
    EXPECT_LT(plugin->latencies.back(), 1.0);
    const size_t told = plugin->latencies.size();
    // A repaint shows no new picture, so its swap adds no sample.
    player->onDrawFrame();  // a repaint of the same picture
    player->onFrameSwapped();
    EXPECT_EQ(plugin->latencies.size(), told);
    // The statistics give the same measurement in milliseconds.
    EXPECT_GE(player->statistics().presentationMs, 30.0);
    // The next medium's plug-in hears the measurement with its first picture on screen.
    auto next = std::make_shared<FakePlugin>("next");
    next->metas = {meta(64, 32)};
    // Type 2 is pointed at a fresh plug-in, so the only latency it hears comes from the next
    // medium.
    player->setPluginFactory(2, [next] { return next; });
    player->play(sphereData(2));
    std::thread([&] {
        player->onPluginStateChanged(PluginState_PREPARED, "x");
        PluginFrame f = frameWithId(20, 64, 32);
        player->onPluginGetFrames(&f, 1);
    }).join();
    player->onDrawFrame();
    player->onFrameSwapped();
    // One report, with the first picture on screen, carrying at least the 30 ms measured for the
    // previous medium.
    ASSERT_EQ(next->latencies.size(), 1u);
    EXPECT_GE(next->latencies[0], 0.030);
}

}  // namespace
