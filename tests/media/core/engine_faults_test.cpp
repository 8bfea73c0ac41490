// Faults of the engine core found in review: shutdown racing a stop, seeks and the sound
// output, the handle's seek/restart bookkeeping, options across a replay, stream selection,
// accurate-seek reports, unknown durations and the decoder report after a hardware request.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

#include "engine_test_util.h"
#include "media/msg/ff_ffmsg.h"
#include "media/player/hvmediaplayer.h"

extern "C" {
#include <libavutil/dict.h>
}

using namespace enginetest;

namespace {

const double kTimeout = 20.0;

// Engine threads of this process by name ("ff_read", "ff_vout", ...).
int count_named_threads(const std::string& prefix) {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(in, name);
        if (name.compare(0, prefix.size(), prefix) == 0) n++;
    }
    closedir(d);
    return n;
}

int engine_threads() {
    return count_named_threads("ff_read") + count_named_threads("ff_vout") + count_named_threads("ff_video_dec") +
           count_named_threads("ff_audio_dec");
}

size_t picture_count(Recorder& r) {
    std::lock_guard<std::mutex> lock(r.m);
    return r.pictures.size();
}

bool wait_pictures(Recorder& r, size_t n) {
    return r.wait([&] { return r.pictures.size() >= n; }, kTimeout);
}

}  // namespace

// A stop on one thread and a shutdown on another: the shutdown returns only when the stop's
// close has finished, so dropping the last reference right after it is safe.
TEST(EngineFaults, ShutdownWaitsForACloseStartedOnAnotherThread) {
    std::string clip = standard_clip("mp4");
    for (int i = 0; i < 5; i++) {
        Recorder r;
        r.create();
        ASSERT_EQ(r.open(clip), 0);
        ASSERT_TRUE(wait_pictures(r, 2));
        std::thread stopper([&] { hvmp_stop(r.mp); });
        // The stop has taken the stream out of the handle once it reports "stopped"; its close
        // (joining the engine threads) runs after that, without the lock.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (hvmp_get_state(r.mp) != MP_STATE_STOPPED && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        hvmp_shutdown(r.mp);
        EXPECT_EQ(engine_threads(), 0) << "round " << i << ": shutdown returned while a close was running";
        stopper.join();
        r.release();
    }
}

// The sound output holds the old position after a seek unless the seek drops it.
TEST(EngineFaults, SeekFlushesTheSoundOutput) {
    std::string clip = standard_clip("mp4");
    std::string wav = clip_dir() + "/flush-" + std::to_string(getpid()) + ".wav";
    setenv("HALVION_AUDIO_SINK", "wav", 1);
    setenv("HALVION_AUDIO_WAV", wav.c_str(), 1);
    {
        Recorder r;
        r.create();
        ASSERT_EQ(r.open(clip), 0);
        ASSERT_TRUE(wait_pictures(r, 3));
        ASSERT_EQ(hvmp_seek_to(r.mp, 1000), 0);
        ASSERT_TRUE(r.wait_msg(FFP_MSG_SEEK_COMPLETE, kTimeout));
        // Playing again, so that the sound output writes after its flush.
        ASSERT_TRUE(wait_pictures(r, picture_count(r) + 10));
        r.release();
    }
    setenv("HALVION_AUDIO_SINK", "null", 1);
    unsetenv("HALVION_AUDIO_WAV");
    std::ifstream log(wav + ".log");
    std::stringstream all;
    all << log.rdbuf();
    EXPECT_NE(all.str().find("flush"), std::string::npos) << "no flush of the output after the seek";
    // The file is what would be heard: the device's own count of frames (which a flush sets
    // back by what it drops), not every buffer handed to it.
    std::istringstream lines(all.str());
    std::string line;
    long long last_frame = -1, last_bytes = 0;
    bool flush_last = false;
    while (std::getline(lines, line)) {
        long long index, frame, bytes;
        double ms;
        if (sscanf(line.c_str(), "buffer=%lld frame=%lld play_ms=%lf bytes=%lld", &index, &frame, &ms, &bytes) == 4) {
            last_frame = frame;
            last_bytes = bytes;
            flush_last = false;
        } else if (line.compare(0, 6, "flush ") == 0) {
            flush_last = true;
        }
    }
    ASSERT_FALSE(flush_last) << "no buffer after the flush";
    std::ifstream in(wav, std::ios::binary);
    std::string head(44, '\0');
    in.read(&head[0], 44);
    ASSERT_EQ(head.compare(0, 4, "RIFF"), 0);
    uint16_t channels;
    uint32_t data_bytes;
    memcpy(&channels, &head[22], 2);
    memcpy(&data_bytes, &head[40], 4);
    ASSERT_GT(channels, 0);
    ASSERT_GE(last_frame, 0);
    EXPECT_EQ((long long)data_bytes / (2 * channels), last_frame + last_bytes / (2 * channels))
        << "the file holds sound the flush dropped\n" << all.str();
    unlink(wav.c_str());
    unlink((wav + ".log").c_str());
}

// The handle's seek and restart requests end with the seek (by any path) and with the run.
struct BookkeepingCase {
    const char* name;
    void (*run)(const std::string& clip);
};

void accurate_seek_past_the_end(const std::string& clip) {
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_PLAYER, "enable-accurate-seek", "1"}});
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(wait_pictures(r, 2));
    ASSERT_EQ(hvmp_seek_to(r.mp, 5000), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_SEEK_COMPLETE, kTimeout)) << "a seek at the end must complete";
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kTimeout));
    EXPECT_LE(hvmp_get_current_position(r.mp), 2100) << "the position stayed at the seek target";
}

void seek_before_stop_is_forgotten(const std::string& clip) {
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(wait_pictures(r, 2));
    r.hold_messages(true);  // the seek request stays pending in the handle
    ASSERT_EQ(hvmp_seek_to(r.mp, 1500), 0);
    hvmp_stop(r.mp);
    r.hold_messages(false);
    {
        std::lock_guard<std::mutex> lock(r.m);
        r.pictures.clear();
        r.msgs.clear();
    }
    ASSERT_EQ(hvmp_prepare_async(r.mp), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_PREPARED, kTimeout));
    EXPECT_LT(hvmp_get_current_position(r.mp), 1000) << "a seek of the previous run survived the stop";
    ASSERT_TRUE(wait_pictures(r, 1));
    std::lock_guard<std::mutex> lock(r.m);
    EXPECT_LT(r.pictures.front().pts, 0.5);
}

void restart_flag_does_not_outlive_the_run(const std::string& clip) {
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kTimeout));
    hvmp_stop(r.mp);
    {
        std::lock_guard<std::mutex> lock(r.m);
        r.msgs.clear();
    }
    {
        std::lock_guard<std::mutex> lock(r.m);
        r.pictures.clear();
    }
    ASSERT_EQ(hvmp_prepare_async(r.mp), 0);
    ASSERT_TRUE(r.wait([&] { return !r.pictures.empty() && r.pictures.back().pts >= 0.6; }, kTimeout));
    ASSERT_EQ(hvmp_pause(r.mp), 0);
    ASSERT_TRUE(r.wait([&] { return hvmp_get_state(r.mp) == MP_STATE_PAUSED; }, kTimeout));
    double paused_at;
    size_t n;
    {
        std::lock_guard<std::mutex> lock(r.m);
        paused_at = r.pictures.back().pts;
        n = r.pictures.size();
    }
    ASSERT_EQ(hvmp_start(r.mp), 0);
    ASSERT_TRUE(wait_pictures(r, n + 3));
    std::lock_guard<std::mutex> lock(r.m);
    for (size_t i = n; i < r.pictures.size(); i++)
        EXPECT_GE(r.pictures[i].pts, paused_at) << "the resume started again from the beginning";
}

// Paused, an accurate seek shows the picture at the target at once: the sound side, which
// takes nothing while paused, is not waited for (its time-out is 5 s).
void accurate_seek_while_paused_shows_the_target(const std::string& clip) {
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_PLAYER, "enable-accurate-seek", "1"}});
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(wait_pictures(r, 3));
    ASSERT_EQ(hvmp_pause(r.mp), 0);
    r.expect_still(200, 200);
    double first_pts;
    {
        std::lock_guard<std::mutex> lock(r.m);
        first_pts = r.pictures.front().pts;
    }
    ASSERT_EQ(hvmp_seek_to(r.mp, 1300), 0);
    // 1.3 s lies between the key frames at 0.96 and 1.44: the picture shown is the one at 1.32.
    EXPECT_TRUE(r.wait([&] { return r.pictures.back().pts - first_pts >= 1.28 && r.pictures.back().pts - first_pts < 1.36; },
                       3.0))
        << "no picture at the target while paused";
    EXPECT_FALSE(hvmp_is_playing(r.mp));
}

class BookkeepingTest : public ::testing::TestWithParam<BookkeepingCase> {};

TEST_P(BookkeepingTest, EndsWithTheSeekAndTheRun) { GetParam().run(standard_clip("mp4")); }

INSTANTIATE_TEST_SUITE_P(
    Engine, BookkeepingTest,
    ::testing::Values(BookkeepingCase{"AccurateSeekPastTheEnd", accurate_seek_past_the_end},
                      BookkeepingCase{"SeekBeforeStopIsForgotten", seek_before_stop_is_forgotten},
                      BookkeepingCase{"RestartDoesNotOutliveTheRun", restart_flag_does_not_outlive_the_run},
                      BookkeepingCase{"AccurateSeekWhilePausedShowsTheTarget",
                                      accurate_seek_while_paused_shows_the_target}),
    [](const ::testing::TestParamInfo<BookkeepingCase>& i) { return std::string(i.param.name); });

// A replay after stop opens with the same format options: "ignore_editlist" moves the first
// picture of this clip from 0 to 0.08 s, in both runs.
TEST(EngineFaults, PrepareAfterStopKeepsTheFormatOptions) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_FORMAT, "ignore_editlist", "1"}});
    ASSERT_EQ(r.open(clip), 0);
    for (int run = 0; run < 2; run++) {
        ASSERT_TRUE(wait_pictures(r, 1));
        {
            std::lock_guard<std::mutex> lock(r.m);
            EXPECT_NEAR(r.pictures.front().pts, 0.08, 0.001) << "run " << run;
            r.pictures.clear();
        }
        if (run == 0) {
            hvmp_stop(r.mp);
            {
                std::lock_guard<std::mutex> lock(r.m);
                r.pictures.clear();
            }
            ASSERT_EQ(hvmp_prepare_async(r.mp), 0);
        }
    }
}

TEST(EngineFaults, SelectingTheOpenStreamKeepsItsOneDecoder) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(wait_pictures(r, 2));
    int64_t video = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_SELECTED_VIDEO_STREAM, -1);
    int64_t audio = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_SELECTED_AUDIO_STREAM, -1);
    ASSERT_GE(video, 0);
    ASSERT_GE(audio, 0);
    EXPECT_EQ(hvmp_set_stream_selected(r.mp, (int)video, 1), 0);
    EXPECT_EQ(hvmp_set_stream_selected(r.mp, (int)audio, 1), 0);
    EXPECT_EQ(count_named_threads("ff_video_dec"), 1);
    EXPECT_EQ(count_named_threads("ff_audio_dec"), 1);
    size_t n = picture_count(r);
    EXPECT_TRUE(wait_pictures(r, n + 5)) << "pictures stopped after the selection";
}

TEST(EngineFaults, OneAccurateSeekDoneMessagePerSeek) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_PLAYER, "enable-accurate-seek", "1"}});
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(wait_pictures(r, 2));
    ASSERT_EQ(hvmp_seek_to(r.mp, 900), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_ACCURATE_SEEK_DONE, kTimeout));
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kTimeout));
    EXPECT_EQ(r.count_msg(FFP_MSG_ACCURATE_SEEK_DONE), 1);
}

// A raw H.264 stream has no duration (ffprobe: N/A): 0 and no "duration_us", never INT64_MIN.
TEST(EngineFaults, UnknownDurationIsZero) {
    std::string clip = make_clip("raw.h264",
                                 "-f lavfi -i testsrc2=size=160x120:rate=25:duration=2 -c:v libx264 -preset veryfast -f h264");
    ASSERT_EQ(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + clip + "'"), "N/A\n");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(wait_pictures(r, 1));
    EXPECT_EQ(hvmp_get_duration(r.mp), 0);
    hvmp_lock_meta(r.mp);
    AVDictionary* meta = static_cast<AVDictionary*>(hvmp_get_meta_l(r.mp));
    const AVDictionaryEntry* d = av_dict_get(meta, "duration_us", nullptr, 0);
    EXPECT_TRUE(!d || strtoll(d->value, nullptr, 10) > 0) << (d ? d->value : "");
    hvmp_unlock_meta(r.mp);
}

// Without a VA-API device a hardware request decodes in software, and says so everywhere.
TEST(EngineFaults, HardwareRequestThatEndsInSoftwareReportsSoftware) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_CODEC, "video_forced_codec_name", "h264_vda"}});
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(wait_pictures(r, 3));
    ASSERT_TRUE(r.wait_msg(FFP_MSG_VIDEO_DECODER_OPEN, kTimeout));
    std::string fmt;
    int last_open = -1;
    {
        std::lock_guard<std::mutex> lock(r.m);
        for (const Msg& m : r.msgs)
            if (m.what == FFP_MSG_VIDEO_DECODER_OPEN) last_open = m.arg1;
        fmt = r.pictures.back().fmt;
    }
    const bool hw = last_open == 1;
    EXPECT_EQ(hvmp_get_property_int64(r.mp, FFP_PROP_INT64_VIDEO_DECODER, 0),
              hw ? FFP_PROPV_DECODER_HWACCEL : FFP_PROPV_DECODER_AVCODEC);
    EXPECT_EQ(fmt, hw ? "NV12" : "I420");
}
