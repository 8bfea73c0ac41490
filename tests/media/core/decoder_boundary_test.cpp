// The decoder boundary: null decoders, decoder names, local paths that look like URLs, the
// media information record, seek events, and events posted to a main thread that arrive after
// the decoder has gone.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "engine_test_util.h"
#include "media/decoder/hv_ff_decoder.h"

using namespace enginetest;

namespace {

// Seconds allowed for every wait; also passed as 20000 ms to the shutdown waits.
const double kTimeout = 20.0;

// Collects decoder callbacks, which arrive on decoder threads. Every field is guarded by m, and cv
// is notified after each change.
struct Sink {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<int>> states;  // {code, arg1, arg2}
    int frames = 0;
    int width = 0, height = 0, format = -1;
    // pred runs with m held, so it must use count_l rather than count. Returns false if kTimeout
    // passes before pred becomes true.
    bool wait(const std::function<bool()>& pred) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::duration<double>(kTimeout), pred);
    }
    int count_l(int code) {  // the caller holds m
        int n = 0;
        for (auto& s : states) n += s[0] == code;
        return n;
    }
    int count(int code) {
        std::lock_guard<std::mutex> lock(m);
        return count_l(code);
    }
    int framesSeen() {
        std::lock_guard<std::mutex> lock(m);
        return frames;
    }
};

// Counts frames and keeps only the latest frame's size and format.
void onFrame(void* user, HvVideoFrame* f) {
    Sink* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> lock(s->m);
    s->frames++;
    s->width = f->width;
    s->height = f->height;
    s->format = f->format;
    s->cv.notify_all();
}

void onState(void* user, int code, int a1, int a2) {
    Sink* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> lock(s->m);
    s->states.push_back({code, a1, a2});
    s->cv.notify_all();
}

// Only the frame and state slots are set; the last two slots, which ReleaseWatch fills with its
// abort and released handlers, are null here.
const HvFfDecoderCallbacks kCallbacks{onFrame, onState, nullptr, nullptr};

// Runs the set-up in order: callbacks and decoder name before the data source, then prepare and
// start. Using EXPECT lets a failed step show up later as an absent frame or an error state.
HvFfDecoder* open(const std::string& url, Sink* sink, const char* name = nullptr) {
    HvFfDecoder* d = hvFfDecoder_create();
    EXPECT_EQ(hvFfDecoder_setDecoderCallBack(d, sink, &kCallbacks), 0);
    EXPECT_EQ(hvFfDecoder_setHwDecoderName(d, name), 0);
    EXPECT_EQ(hvFfDecoder_setDataSource(d, url.c_str()), 0);
    EXPECT_EQ(hvFfDecoder_prepare(d), 0);
    EXPECT_EQ(hvFfDecoder_start(d), 0);
    return d;
}

void release(HvFfDecoder* d) {
    hvFfDecoder_release(d);
    // The wait for all background shutdowns comes before the caller's Sink goes out of scope, so
    // no shutdown is still calling into it.
    EXPECT_EQ(hvFfDecoder_waitShutdowns(int(kTimeout * 1000)), 0);
}

// 1440x240 at 4:3 sample aspect, 29.97 fps, stereo 48 kHz, camera tags and stream languages;
// its name would be a protocol ("a:") if it were handed over as it is.
std::string taggedClip() {
    // The clip is generated once; later calls return it while it is readable.
    std::string dir = clip_dir();
    std::string path = dir + "/a:b.mp4";
    if (access(path.c_str(), R_OK) == 0) return path;
    // ffmpeg writes under a per-process temporary name, and the file is renamed into place, so the
    // final path never holds a half-written clip.
    std::string tmp = dir + "/tmp-" + std::to_string(getpid()) + ".mp4";
    // setsar=4/3 sets the sample aspect, and -movflags use_metadata_tags keeps the custom tags
    // comment, lens_param and device_sn in the MP4.
    run("ffmpeg -nostdin -y -loglevel error -f lavfi -i testsrc2=size=1440x240:rate=30000/1001:duration=1 "
        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 -ac 2 -vf setsar=4/3 -c:v libx264 "
        "-preset veryfast -c:a aac -metadata comment=2_1_2_3 -metadata lens_param=lens_x -metadata device_sn=Z5ABC "
        "-metadata:s:a:0 language=eng -metadata:s:v:0 language=fra -movflags use_metadata_tags -shortest '" +
        tmp + "'");
    rename(tmp.c_str(), path.c_str());
    return path;
}

}  // namespace

TEST(DecoderBoundary, NullDecoderIsIgnored) {
    HvMediaMetaInfo info{};
    EXPECT_EQ(hvFfDecoder_isPlaying(nullptr), 0);
    EXPECT_EQ(hvFfDecoder_getVolume(nullptr), -1.0f);
    EXPECT_EQ(hvFfDecoder_getCurrentPosition(nullptr), -1);
    EXPECT_EQ(hvFfDecoder_getDuration(nullptr), -1);
    EXPECT_EQ(hvFfDecoder_start(nullptr), -1);
    EXPECT_EQ(hvFfDecoder_seekTo(nullptr, 10), -1);
    EXPECT_EQ(hvFfDecoder_getMediaMeta(nullptr, &info), -1);
    EXPECT_EQ(hvFfDecoder_release(nullptr), -1);
    EXPECT_EQ(hvFfDecoder_setDataSource(nullptr, "x.mp4"), -1);
    HvFfDecoder* d = hvFfDecoder_create();
    // Empty and null sources and a null callback table are each refused with -1.
    EXPECT_EQ(hvFfDecoder_setDataSource(d, ""), -1);
    EXPECT_EQ(hvFfDecoder_setDataSource(d, nullptr), -1);
    EXPECT_EQ(hvFfDecoder_setDecoderCallBack(d, nullptr, nullptr), -1);
    EXPECT_EQ(hvFfDecoder_isPlaying(d), 0);
    release(d);
}

TEST(DecoderBoundary, DecoderNamesUpToFifteenCharacters) {
    HvFfDecoder* d = hvFfDecoder_create();
    EXPECT_EQ(hvFfDecoder_setHwDecoderName(d, "h264_cuvid"), 0);
    // 15 characters are accepted and 16 refused with -1; null is accepted.
    EXPECT_EQ(hvFfDecoder_setHwDecoderName(d, "123456789012345"), 0);
    EXPECT_EQ(hvFfDecoder_setHwDecoderName(d, "1234567890123456"), -1);
    EXPECT_EQ(hvFfDecoder_setHwDecoderName(d, nullptr), 0);
    release(d);
}

// Local paths are files whatever their characters: ':' names no protocol, '%d' no sequence.
class LocalPathTest : public ::testing::TestWithParam<std::string> {};

TEST_P(LocalPathTest, OpensAsAFile) {
    std::string src = taggedClip();
    std::string dir = clip_dir();
    std::string name = GetParam();
    std::string path = dir + "/" + name;
    // a:b.mp4 is the generated clip itself; every other name gets a copy of it.
    if (name != "a:b.mp4") run("cp '" + src + "' '" + path + "'");
    std::string url = path;
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof(cwd)));
    // a:b.mp4 is opened by its bare relative name after chdir, so the URL begins with "a:" as a
    // protocol would. The working directory is restored after the wait.
    const bool relative = name == "a:b.mp4";
    if (relative) {
        ASSERT_EQ(chdir(dir.c_str()), 0);
        url = name;
    }
    Sink sink;
    HvFfDecoder* d = open(url, &sink, "h264_soft");
    // An error also ends the wait, so a failing path is reported without waiting the full 20 s.
    EXPECT_TRUE(sink.wait([&] { return sink.frames >= 1 || sink.count_l(HV_MSG_ERROR) > 0; }));
    if (relative) ASSERT_EQ(chdir(cwd), 0);
    EXPECT_GE(sink.framesSeen(), 1) << url;
    EXPECT_EQ(sink.count(HV_MSG_ERROR), 0) << url;
    release(d);
}

INSTANTIATE_TEST_SUITE_P(Names, LocalPathTest, ::testing::Values("a:b.mp4", "pct%d.mp4", "sp ace#1.mp4"),
                         [](const ::testing::TestParamInfo<std::string>& i) {
                             std::string s;
                             for (char c : i.param) s += isalnum((unsigned char)c) ? c : '_';
                             return s;
                         });

TEST(DecoderBoundary, MediaInformationRecord) {
    Sink sink;
    HvFfDecoder* d = open(taggedClip(), &sink, "h264_soft");
    // The record is read only after a first frame has been delivered.
    ASSERT_TRUE(sink.wait([&] { return sink.frames >= 1; }));
    HvMediaMetaInfo m{};
    ASSERT_EQ(hvFfDecoder_getMediaMeta(d, &m), 0);
    EXPECT_EQ(m.width, 1440);
    EXPECT_EQ(m.height, 240);
    EXPECT_EQ(m.sar_num, 4);
    EXPECT_EQ(m.sar_den, 3);
    EXPECT_EQ(m.fps_num, 30000);
    EXPECT_EQ(m.fps_den, 1001);
    EXPECT_GT(m.tbr_num, 0);
    EXPECT_GT(m.video_bitrate, 0);
    EXPECT_STREQ(m.video_codec_name, "h264");
    EXPECT_NE(std::string(m.video_codec_long_name).find("H.264"), std::string::npos);
    EXPECT_STREQ(m.audio_codec_name, "aac");
    EXPECT_EQ(m.sample_rate, 48000);
    // AV_CH_LAYOUT_STEREO is a 64-bit mask, cast here to the record's 32-bit field.
    EXPECT_EQ(m.channel_layout, int32_t(AV_CH_LAYOUT_STEREO));
    EXPECT_EQ(m.channels, 2);
    EXPECT_STREQ(m.channel_layout_name, "stereo");
    EXPECT_GT(m.audio_bitrate, 0);
    EXPECT_STREQ(m.video_language, "fra");
    EXPECT_STREQ(m.audio_language, "eng");
    EXPECT_STREQ(m.comment, "2_1_2_3");
    EXPECT_STREQ(m.lens_param, "lens_x");
    EXPECT_STREQ(m.device_sn, "Z5ABC");
    // The clip lasts one second; 100 ms of tolerance is allowed.
    EXPECT_NEAR(double(m.duration_ms), 1000.0, 100.0);
    // Its one sound track, playing; the video stream is no sound track.
    HvAudioTrack tracks[4];
    ASSERT_EQ(hvFfDecoder_getAudioTracks(d, tracks, 4), 1);
    EXPECT_EQ(tracks[0].playing, 1);
    EXPECT_EQ(tracks[0].channels, 2);
    EXPECT_EQ(tracks[0].sample_rate, 48000);
    EXPECT_STREQ(tracks[0].codec_name, "aac");
    EXPECT_STREQ(tracks[0].language, "eng");
    // In this two-stream clip, the index that is not the audio stream's is the video stream, which
    // cannot be selected; neither can the nonexistent stream 99.
    EXPECT_EQ(hvFfDecoder_selectAudioTrack(d, tracks[0].stream == 0 ? 1 : 0), -1);
    EXPECT_EQ(hvFfDecoder_selectAudioTrack(d, 99), -1);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        EXPECT_EQ(sink.width, 1440);
        // Frames reach the sink as I420 at the coded width of 1440, not the natural width of 1920.
        EXPECT_EQ(sink.format, HV_FRAME_FORMAT_I420);
    }
    release(d);
}

// The seek reports a state change at once, on the seeking thread, then its completion.
TEST(DecoderBoundary, SeekReportsStateChangeThenCompletion) {
    Sink sink;
    HvFfDecoder* d = open(standard_clip("mp4"), &sink, "h264_soft");
    // Two delivered frames mean playback is running before the seek.
    ASSERT_TRUE(sink.wait([&] { return sink.frames >= 2; }));
    size_t before;
    {
        std::lock_guard<std::mutex> lock(sink.m);
        before = sink.states.size();
    }
    // The state change is checked right after seekTo returns, with no wait, so it must have been
    // delivered on this thread during the call.
    ASSERT_EQ(hvFfDecoder_seekTo(d, 1000), 0);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        ASSERT_GT(sink.states.size(), before);
        EXPECT_EQ(sink.states[before][0], HV_MSG_STATE_CHANGED);
    }
    ASSERT_TRUE(sink.wait([&] { return sink.count_l(HV_MSG_SEEK_COMPLETE) > 0; }));
    {
    std::lock_guard<std::mutex> lock(sink.m);
    for (auto& s : sink.states)
        if (s[0] == HV_MSG_SEEK_COMPLETE) {
            EXPECT_EQ(s[1], 1000);
            EXPECT_EQ(s[2], 0);
        }
    }
    release(d);  // the sink outlives every callback
}

// Events go through the application's main-thread poster; those still queued when the decoder
// has been released are dropped.
namespace {
// Calls posted by the decoder: queuePoster only stores the function and its argument, and nothing
// runs until runQueue is called.
std::mutex g_queue_mutex;
std::condition_variable g_queue_cv;
std::deque<std::pair<void (*)(void*), void*>> g_queue;
void queuePoster(void*, void (*fn)(void*), void* arg) {
    std::lock_guard<std::mutex> lock(g_queue_mutex);
    g_queue.emplace_back(fn, arg);
    g_queue_cv.notify_all();
}
int runQueue() {
    std::deque<std::pair<void (*)(void*), void*>> q;
    {
        std::lock_guard<std::mutex> lock(g_queue_mutex);
        // Swapping under the lock and running outside it lets a running call post again without
        // deadlock; calls posted meanwhile wait for the next runQueue. Returns how many calls ran.
        q.swap(g_queue);
    }
    for (auto& e : q) e.first(e.second);
    return int(q.size());
}
}  // namespace

TEST(DecoderBoundary, PostedEventsRunOnTheMainThreadAndNotAfterRelease) {
    hvFfDecoder_setMainThreadPoster(queuePoster, nullptr);
    Sink sink;
    HvFfDecoder* d = open(standard_clip("mp4"), &sink, "h264_soft");
    ASSERT_TRUE(sink.wait([&] { return sink.frames >= 3; }));
    {
        std::lock_guard<std::mutex> lock(sink.m);
        // No state event reached the sink before runQueue, so these events went through the
        // poster.
        EXPECT_TRUE(sink.states.empty()) << "an event ran before the main thread took it";
    }
    EXPECT_GT(runQueue(), 0);
    // Running the queue delivers "prepared" exactly once.
    EXPECT_EQ(sink.count(HV_MSG_PREPARED), 1);
    size_t delivered;
    // A seek's completion is posted: it is still queued when the decoder goes.
    ASSERT_EQ(hvFfDecoder_seekTo(d, 500), 0);
    {
        std::lock_guard<std::mutex> lock(sink.m);
        delivered = sink.states.size();
    }
    {
        std::unique_lock<std::mutex> lock(g_queue_mutex);
        // Waits until the seek's completion or another event is queued, so something is still
        // pending when the decoder is released.
        ASSERT_TRUE(g_queue_cv.wait_for(lock, std::chrono::duration<double>(kTimeout), [] { return !g_queue.empty(); }));
    }
    hvFfDecoder_release(d);
    ASSERT_EQ(hvFfDecoder_waitShutdowns(int(kTimeout * 1000)), 0);
    // The queued calls still run, but none of them may reach the sink.
    EXPECT_GT(runQueue(), 0);
    std::lock_guard<std::mutex> lock(sink.m);
    EXPECT_EQ(sink.states.size(), delivered) << "an event of a released decoder was delivered";
    // Clears the global poster so later tests do not post into this queue.
    hvFfDecoder_setMainThreadPoster(nullptr, nullptr);
}

// A second data source shuts the first controller down in the background; a release right
// after must not free the record (or say "released") while that shutdown still calls back.
namespace {
// Shared by the four watch callbacks under m. blocked is set while a frame callback is holding,
// aborted once abort has run, and released once release has run. after_release counts callback
// entries and exits seen after released.
struct ReleaseWatch {
    std::mutex m;
    std::condition_variable cv;
    bool blocked = false, aborted = false, released = false;
    int after_release = 0;  // callbacks that began or ended after "released"
};
// Holds the frame thread until abort runs or kTimeout passes, so the first controller is
// mid-delivery when the second source arrives. Both its entry and its exit are counted if they
// come after released.
void watchFrame(void* user, HvVideoFrame*) {
    ReleaseWatch* w = static_cast<ReleaseWatch*>(user);
    std::unique_lock<std::mutex> lock(w->m);
    if (w->released) w->after_release++;
    // Holds the picture like a consumer's hand-off until the engine aborts the pictures.
    w->blocked = true;
    w->cv.notify_all();
    w->cv.wait_for(lock, std::chrono::duration<double>(kTimeout), [w] { return w->aborted; });
    if (w->released) w->after_release++;
}
void watchState(void* user, int, int, int) {
    ReleaseWatch* w = static_cast<ReleaseWatch*>(user);
    std::lock_guard<std::mutex> lock(w->m);
    if (w->released) w->after_release++;
}
// Sets aborted and wakes a held watchFrame, then waits up to 1 s for released and counts it if it
// arrived during this callback.
void watchAbort(void* user) {
    ReleaseWatch* w = static_cast<ReleaseWatch*>(user);
    std::unique_lock<std::mutex> lock(w->m);
    w->aborted = true;
    w->cv.notify_all();
    // The old controller's shutdown is in here: give an early "released" the time to show.
    w->cv.wait_for(lock, std::chrono::seconds(1), [w] { return w->released; });
    if (w->released) w->after_release++;
}
void watchReleased(void* user) {
    ReleaseWatch* w = static_cast<ReleaseWatch*>(user);
    std::lock_guard<std::mutex> lock(w->m);
    w->released = true;
    w->cv.notify_all();
}
}  // namespace

// Waits until a frame is held, then sets a second source so the first controller shuts down in the
// background, releases at once, and waits for every shutdown.
TEST(DecoderBoundary, ReleaseAfterASecondSourceWaitsForTheFirstShutdown) {
    ReleaseWatch w;
    const HvFfDecoderCallbacks callbacks{watchFrame, watchState, watchAbort, watchReleased};
    HvFfDecoder* d = hvFfDecoder_create();
    ASSERT_EQ(hvFfDecoder_setDecoderCallBack(d, &w, &callbacks), 0);
    ASSERT_EQ(hvFfDecoder_setDataSource(d, standard_clip("mp4").c_str()), 0);
    ASSERT_EQ(hvFfDecoder_prepare(d), 0);
    ASSERT_EQ(hvFfDecoder_start(d), 0);
    {
        std::unique_lock<std::mutex> lock(w.m);
        ASSERT_TRUE(w.cv.wait_for(lock, std::chrono::duration<double>(kTimeout), [&w] { return w.blocked; }));
    }
    ASSERT_EQ(hvFfDecoder_setDataSource(d, standard_clip("mp4").c_str()), 0);
    ASSERT_EQ(hvFfDecoder_release(d), 0);
    ASSERT_EQ(hvFfDecoder_waitShutdowns(int(kTimeout * 1000)), 0);
    std::lock_guard<std::mutex> lock(w.m);
    EXPECT_TRUE(w.released);
    // A count of 0 means "released" arrived only after the first controller's last callback had
    // returned.
    EXPECT_EQ(w.after_release, 0) << "the first controller called back after the decoder was released";
}

// The controller under the boundary: natural size from the sample aspect ratio (1440 wide at
// 4:3 is 1920), and the position before anything is open is 0, never NaN or garbage.
#include "media/decoder/hv_movie_controller.h"

TEST(MovieController, NaturalSizeFollowsTheSampleAspectRatio) {
    Sink sink;
    HvMovieDelegate delegate{&sink, onFrame, onState, nullptr};
    HvMovieController* c = hvmc_create(taggedClip().c_str(), &delegate);
    ASSERT_NE(c, nullptr);
    // Before prepare, the position is 0.
    EXPECT_EQ(hvmc_position_ms(c), 0);
    // A null or empty URL gives no controller.
    EXPECT_EQ(hvmc_create(nullptr, &delegate), nullptr);
    EXPECT_EQ(hvmc_create("", &delegate), nullptr);
    // Requests I420 overlays through the overlay-format option.
    hvmc_set_option(c, 4, "overlay-format", "fcc-i420");
    ASSERT_EQ(hvmc_prepare(c), 0);
    // The size and aspect messages come before "prepared", on the same message thread.
    ASSERT_TRUE(sink.wait([&] { return sink.count_l(HV_MSG_PREPARED) >= 1; }));
    int w = 0, h = 0;
    hvmc_natural_size(c, &w, &h);
    // 1440 × 4/3 = 1920 wide; the height stays 240.
    EXPECT_EQ(w, 1920);
    EXPECT_EQ(h, 240);
    hvmc_shutdown(c, nullptr, nullptr);
    // Waits up to 20 s for every background shutdown to finish before the Sink goes out of scope.
    EXPECT_EQ(hvmc_wait_shutdowns(int(kTimeout * 1000)), 0);
}
