// Engine core through the player handle, on clips generated with ffmpeg; pictures are
// compared with ffmpeg's framemd5, sound with ffmpeg's decoded samples, seeks with ffprobe.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine_test_util.h"
#include "media/msg/ff_ffmsg.h"
#include "media/player/ff_engine.h"

using namespace enginetest;

namespace {

const double kPlayTimeout = 20.0;

// Pictures must be exactly ffmpeg's, in order; the engine may drop late pictures under load,
// so missing ones are allowed only when the engine counted them as dropped.
void expect_same_pictures(const std::vector<std::string>& ref, const Recorder& r, int64_t dropped) {
    std::vector<std::string> got = md5s(r);
    ASSERT_FALSE(ref.empty());
    if (dropped == 0) {
        EXPECT_EQ(got, ref);
        return;
    }
    size_t j = 0;
    for (size_t i = 0; i < got.size(); i++) {
        while (j < ref.size() && ref[j] != got[i]) j++;
        ASSERT_LT(j, ref.size()) << "picture " << i << " is not one of ffmpeg's, in order";
        j++;
    }
    EXPECT_LE(ref.size() - got.size(), (size_t)dropped);
}

// (display time - pts) stays put once audio and video are in step.
double lag_spread(const Recorder& r, size_t skip) {
    double lo = 1e9, hi = -1e9;
    for (size_t i = skip; i < r.pictures.size(); i++) {
        double lag = r.pictures[i].t - r.pictures[i].pts;
        lo = std::min(lo, lag);
        hi = std::max(hi, lag);
    }
    return hi - lo;
}

}  // namespace

class ContainerTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ContainerTest, PicturesMatchFramemd5AndFollowTheirTimes) {
    std::string clip = standard_clip(GetParam());
    std::vector<std::string> ref = framemd5(clip);
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout)) << "no completion";
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    EXPECT_EQ(r.count_msg(FFP_MSG_VIDEO_DECODER_OPEN), 1);
    EXPECT_EQ(hvmp_get_state(r.mp), MP_STATE_FINISHED);
    r.release();
    expect_same_pictures(ref, r, dropped);
    for (auto& p : r.pictures) {
        EXPECT_EQ(p.w, 320);
        EXPECT_EQ(p.h, 240);
        EXPECT_EQ(p.fmt, "I420");
        EXPECT_EQ(p.full_range, 0);
    }
    // Loose enough for a loaded machine, far below the clip's length.
    if (dropped == 0) EXPECT_LT(lag_spread(r, 12), 0.4);
}

// Parameterised rows are named after their parameters.
static std::string param_name(const ::testing::TestParamInfo<std::string>& i) { return i.param; }

INSTANTIATE_TEST_SUITE_P(Containers, ContainerTest, ::testing::Values("mp4", "mov", "flv", "ts"), param_name);

TEST(EngineCore, LoopPlaysTheGivenNumberOfTimesThenCompletes) {
    std::string clip = standard_clip("mp4");
    std::vector<std::string> ref = framemd5(clip);
    Recorder r;
    r.create();
    hvmp_set_loop(r.mp, 2);
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 2 * kPlayTimeout));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(r.count_msg(FFP_MSG_COMPLETED), 1);
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    r.release();
    std::vector<std::string> twice = ref;
    twice.insert(twice.end(), ref.begin(), ref.end());
    expect_same_pictures(twice, r, dropped);
}

// Plays the standard MP4 to its end, seeks to seek_ms (unless negative), starts again and plays
// to the end once more; *first_pts is the pts of the first picture of the second run.
static void replay_after_completion(int seek_ms, double* first_pts) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    size_t before = r.pictures.size();
    if (seek_ms >= 0) ASSERT_EQ(hvmp_seek_to(r.mp, seek_ms), 0);
    ASSERT_EQ(hvmp_start(r.mp), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout, 2));
    r.release();
    ASSERT_GT(r.pictures.size(), before);
    *first_pts = r.pictures[before].pts;
}

TEST(EngineCore, StartAfterCompletionRestartsFromTheBeginning) {
    double pts = NAN;
    ASSERT_NO_FATAL_FAILURE(replay_after_completion(-1, &pts));
    EXPECT_NEAR(pts, 0.0, 1e-6);
}

struct SeekCase {
    const char* ext;
    long target_ms;
    bool accurate;
    bool exact_key = false;  // TS rows that must land exactly (key frame at or before the target)
};
void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.ext << " " << c.target_ms << " ms" << (c.accurate ? " accurate" : "") << (c.exact_key ? " exact" : "");
}

class SeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekTest, LandsWhereFfprobeSays) {
    const SeekCase& c = GetParam();
    std::string clip = standard_clip(c.ext);
    std::vector<std::string> ref = framemd5(clip);
    std::vector<double> keys = keyframe_times(clip);
    ASSERT_GE(keys.size(), 3u);
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_PLAYER, "enable-accurate-seek", c.accurate ? "1" : "0"}});
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_VIDEO_RENDERING_START, 10));
    double first_pts;
    {
        std::lock_guard<std::mutex> lock(r.m);
        first_pts = r.pictures.front().pts;
    }
    // Messages are held so the seek stays outstanding for the handle: a local seek can end
    // before the next call otherwise.
    r.hold_messages(true);
    ASSERT_EQ(hvmp_seek_to(r.mp, c.target_ms), 0);
    EXPECT_EQ(hvmp_get_current_position(r.mp), c.target_ms);  // the target while the seek is outstanding
    r.hold_messages(false);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_SEEK_COMPLETE, 10));
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    if (c.accurate) EXPECT_TRUE(r.has_msg(FFP_MSG_ACCURATE_SEEK_DONE));
    r.release();
    {
        std::lock_guard<std::mutex> lock(r.m);
        for (auto& m : r.msgs)
            if (m.what == FFP_MSG_SEEK_COMPLETE) {
                EXPECT_EQ(m.arg1, c.target_ms);
                EXPECT_EQ(m.arg2, 0);
            }
    }
    // The seek was made right after the first picture: the landing picture is the first one
    // far from the start.
    double target = c.target_ms / 1000.0;
    const Picture* landing = nullptr;
    size_t landing_index = 0;
    for (size_t i = 0; i < r.pictures.size(); i++)
        if (r.pictures[i].pts - first_pts > 0.4) {
            landing = &r.pictures[i];
            landing_index = i;
            break;
        }
    ASSERT_NE(landing, nullptr);
    double rel = landing->pts - first_pts;
    double key_before = 0;
    for (double k : keys)
        if (k - keys.front() <= target + 1e-6) key_before = k - keys.front();
    if (c.accurate) {
        // Positions count from the container's start; the first picture may start a bit later.
        double offset = keys.front() -
                        atof(run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + clip + "'").c_str());
        double exact = std::ceil((target - offset) * 25 - 1e-6) / 25.0;  // first picture at or after the target
        if (std::string(c.ext) == "ts" && !c.exact_key) {
            // FFmpeg's generic MPEG-TS search may land past the target (decoding resumes at the
            // next key frame): then the first picture after the landing is shown.
            EXPECT_GE(rel, exact - 0.001);
            EXPECT_LE(rel, exact + 0.5);
        } else {
            EXPECT_NEAR(rel, exact, 0.001);
        }
    } else if (std::string(c.ext) == "mp4" || std::string(c.ext) == "mov") {
        EXPECT_NEAR(rel, key_before, 0.001) << "landed off the key frame ffprobe lists";
    } else if (c.exact_key) {
        // The target counts from the container's start, which precedes the first picture.
        double start = atof(run("ffprobe -v error -show_entries format=start_time -of csv=p=0 '" + clip + "'").c_str());
        double key = keys.front();
        for (double k : keys)
            if (k <= start + target + 1e-6) key = k;
        EXPECT_NEAR(rel, key - keys.front(), 0.001) << "not the key frame at or before the target";
    } else {
        EXPECT_GE(rel, key_before - 0.481);
        EXPECT_LE(rel, target + 0.5);
    }
    // From the landing on, the pictures are ffmpeg's pictures of those times.
    for (size_t i = landing_index; i < r.pictures.size(); i++) {
        long idx = lround((r.pictures[i].pts - first_pts) * 25);
        ASSERT_GE(idx, 0);
        ASSERT_LT((size_t)idx, ref.size());
        EXPECT_EQ(r.pictures[i].md5, ref[idx]) << "picture at " << r.pictures[i].pts;
    }
}

INSTANTIATE_TEST_SUITE_P(Seeks, SeekTest,
                         ::testing::Values(SeekCase{"mp4", 1000, false}, SeekCase{"mp4", 1100, true},
                                           SeekCase{"mov", 1500, false}, SeekCase{"ts", 1000, false},
                                           SeekCase{"ts", 1100, true, true}, SeekCase{"ts", 1700, false, true},
                                           SeekCase{"flv", 1000, false}),
                         [](const ::testing::TestParamInfo<SeekCase>& i) {
                             return std::string(i.param.ext) + "_" + std::to_string(i.param.target_ms) +
                                    (i.param.accurate ? "_accurate" : "") + (i.param.exact_key ? "_exact" : "");
                         });

TEST(EngineCore, SeekWhilePendingLandsAtTheNewestTarget) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_VIDEO_RENDERING_START, 10));
    // A slider drag: several targets in a row, the last one wins.
    for (long t : {300L, 500L, 800L, 1500L}) ASSERT_EQ(hvmp_seek_to(r.mp, t), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    r.release();
    std::lock_guard<std::mutex> lock(r.m);
    int mid = 0;
    bool reached = false;
    for (auto& p : r.pictures) {
        if (p.pts > 0.6 && p.pts < 1.40) mid++;
        if (std::fabs(p.pts - 1.44) < 0.001) reached = true;
    }
    EXPECT_TRUE(reached);
    EXPECT_LE(mid, 2) << "playback went on from an older target";
    int last_target = -1;
    for (auto& m : r.msgs)
        if (m.what == FFP_MSG_SEEK_COMPLETE) last_target = m.arg1;
    EXPECT_EQ(last_target, 1500);
}

TEST(EngineCore, SeekAfterCompletionPlaysOnAndCompletesAgain) {
    double pts = NAN;
    ASSERT_NO_FATAL_FAILURE(replay_after_completion(1000, &pts));
    EXPECT_NEAR(pts, 0.96, 0.001);  // the seek target's key frame, not 0
}

TEST(EngineCore, PauseStopsPicturesAndResumeGoesOn) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait([&] { return r.pictures.size() >= 10; }, 10));
    ASSERT_EQ(hvmp_pause(r.mp), 0);
    ASSERT_TRUE(r.wait([&] { return hvmp_get_state(r.mp) == MP_STATE_PAUSED; }, 5));
    r.expect_still(200, 600);
    ASSERT_EQ(hvmp_start(r.mp), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    r.release();
    EXPECT_EQ(r.pictures.size() + dropped, 50u);
}

TEST(EngineCore, VideoOnlyPicturesFollowTheirTimes) {
    std::string clip = make_clip("video-only.mp4",
                                 "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -c:v libx264 -preset veryfast "
                                 "-pix_fmt yuv420p -g 12 -f mp4");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    r.release();
    expect_same_pictures(framemd5(clip), r, dropped);
    if (dropped == 0) EXPECT_LT(lag_spread(r, 2), 0.3);
    // Two seconds of pictures take about two seconds.
    EXPECT_NEAR(r.pictures.back().t - r.pictures.front().t, r.pictures.back().pts - r.pictures.front().pts, 0.3);
}

// ---------------------------------------------------------------- sound

namespace {

std::vector<int16_t> read_wav_samples(const std::string& path, int* channels, int* rate) {
    std::ifstream f(path, std::ios::binary);
    std::vector<char> d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> s;
    if (d.size() < 12 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "WAVE", 4)) return s;
    size_t pos = 12;
    while (pos + 8 <= d.size()) {
        uint32_t len;
        memcpy(&len, d.data() + pos + 4, 4);
        if (!memcmp(d.data() + pos, "fmt ", 4) && pos + 24 <= d.size()) {
            uint16_t ch;
            uint32_t r;
            memcpy(&ch, d.data() + pos + 10, 2);
            memcpy(&r, d.data() + pos + 12, 4);
            *channels = ch;
            *rate = (int)r;
        } else if (!memcmp(d.data() + pos, "data", 4)) {
            size_t n = std::min<size_t>(len, d.size() - pos - 8) / 2;
            s.resize(n);
            memcpy(s.data(), d.data() + pos + 8, n * 2);
            return s;
        }
        pos += 8 + len + (len & 1);
    }
    return s;
}

std::vector<int16_t> ffmpeg_samples(const std::string& clip, int channels, int rate) {
    std::string raw = run("ffmpeg -nostdin -loglevel error -i '" + clip + "' -map 0:a:0 -f s16le -ac " +
                          std::to_string(channels) + " -ar " + std::to_string(rate) + " -");
    std::vector<int16_t> s(raw.size() / 2);
    memcpy(s.data(), raw.data(), s.size() * 2);
    return s;
}

// Walks the capture along the reference: equal samples advance both, silence the engine
// inserted (start-up, gaps) is skipped. Returns how many reference samples were matched.
size_t matched_prefix(const std::vector<int16_t>& ref, const std::vector<int16_t>& cap, double gain) {
    size_t i = 0, j = 0;
    while (i < ref.size() && j < cap.size()) {
        int expect = (int)lrint(ref[i] * gain);
        if (std::abs(cap[j] - expect) <= 1) {
            i++;
            j++;
        } else if (cap[j] == 0) {
            j++;
        } else if (i > 0) {
            break;
        } else {
            j++;
        }
    }
    return i;
}

std::string capture(const std::string& clip, const std::string& name,
                    const std::vector<std::tuple<int, std::string, std::string>>& opts) {
    std::string wav = clip_dir() + "/" + name + "-" + std::to_string(getpid()) + ".wav";
    unlink(wav.c_str());
    setenv("HALVION_AUDIO_SINK", "wav", 1);
    setenv("HALVION_AUDIO_WAV", wav.c_str(), 1);
    {
        Recorder r;
        r.create(opts);
        EXPECT_EQ(r.open(clip), 0);
        EXPECT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
        r.release();
    }
    setenv("HALVION_AUDIO_SINK", "null", 1);
    unsetenv("HALVION_AUDIO_WAV");
    return wav;
}

}  // namespace

TEST(EngineSound, CapturedSoundIsFfmpegsDecodedSound) {
    std::string clip = standard_clip("mp4");
    std::string wav = capture(clip, "full", {});
    int ch = 0, rate = 0;
    std::vector<int16_t> cap = read_wav_samples(wav, &ch, &rate);
    ASSERT_GT(ch, 0);
    ASSERT_FALSE(cap.empty());
    std::vector<int16_t> ref = ffmpeg_samples(clip, ch, rate);
    ASSERT_GT(ref.size(), (size_t)rate);
    size_t m = matched_prefix(ref, cap, 1.0);
    EXPECT_GE(m, ref.size() * 98 / 100) << "only " << m << " of " << ref.size() << " samples match";
    unlink(wav.c_str());
    unlink((wav + ".log").c_str());
}

class VolumeTest : public ::testing::TestWithParam<bool> {};

// Half volume, as the start-up option (the engine's own gain) or as the playback volume
// handed to the sound output: half the amplitude, not silence.
TEST_P(VolumeTest, HalfVolumeIsHalfTheAmplitude) {
    std::string clip = standard_clip("mp4");
    std::string wav;
    if (GetParam()) {
        wav = capture(clip, "half", {{HVMP_OPT_CATEGORY_PLAYER, "volume", "50"}});
    } else {
        wav = clip_dir() + "/half-playback-" + std::to_string(getpid()) + ".wav";
        setenv("HALVION_AUDIO_SINK", "wav", 1);
        setenv("HALVION_AUDIO_WAV", wav.c_str(), 1);
        Recorder r;
        r.create();
        hvmp_set_playback_volume(r.mp, 0.5f);
        ASSERT_EQ(r.open(clip), 0);
        ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
        r.release();
        setenv("HALVION_AUDIO_SINK", "null", 1);
    }
    int ch = 0, rate = 0;
    std::vector<int16_t> cap = read_wav_samples(wav, &ch, &rate);
    ASSERT_FALSE(cap.empty());
    std::vector<int16_t> ref = ffmpeg_samples(clip, ch, rate);
    double peak = 0, ref_peak = 0;
    for (int16_t s : cap) peak = std::max(peak, std::fabs((double)s));
    for (int16_t s : ref) ref_peak = std::max(ref_peak, std::fabs((double)s));
    ASSERT_GT(ref_peak, 1000);
    EXPECT_NEAR(peak / ref_peak, 0.5, 0.02) << "50 % must be half the amplitude, not silence";
    unlink(wav.c_str());
    unlink((wav + ".log").c_str());
}

INSTANTIATE_TEST_SUITE_P(Volume, VolumeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "startup" : "playback"; });

namespace {

// Tone of each 50 ms window of a capture (first channel): 0 for silence, else the frequency
// from the zero crossings.
std::vector<double> window_tones(const std::vector<int16_t>& cap, int channels, int rate) {
    std::vector<double> tones;
    const size_t win = (size_t)rate / 20;
    const size_t frames = cap.size() / channels;
    for (size_t start = 0; start + win <= frames; start += win) {
        int peak = 0, crossings = 0;
        for (size_t i = start; i < start + win; i++) {
            int v = cap[i * channels];
            peak = std::max(peak, std::abs(v));
            if (i > start && (cap[(i - 1) * channels] < 0) != (v < 0)) crossings++;
        }
        tones.push_back(peak < 300 ? 0.0 : crossings * 10.0);
    }
    return tones;
}

}  // namespace

// A sound track chosen mid-play is heard from about where it was chosen, and the pictures go
// on to the end. The tracks are two tones, 440 Hz and 1000 Hz.
TEST(EngineSound, SwitchingTheSoundTrackMidPlayIsHeardAndPicturesGoOn) {
    std::string clip = make_clip("two-tracks.mp4",
                                 "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 "
                                 "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=4 "
                                 "-f lavfi -i sine=frequency=1000:sample_rate=44100:duration=4 "
                                 "-map 0:v -map 1:a -map 2:a -c:v libx264 -g 12 -pix_fmt yuv420p -c:a aac -f mp4");
    std::string wav = clip_dir() + "/two-tracks-" + std::to_string(getpid()) + ".wav";
    unlink(wav.c_str());
    setenv("HALVION_AUDIO_SINK", "wav", 1);
    setenv("HALVION_AUDIO_WAV", wav.c_str(), 1);
    double last_pts = 0, first_pts = 0;
    double old_hz = 0, new_hz = 0;
    {
        Recorder r;
        r.create();
        ASSERT_EQ(r.open(clip), 0);
        ASSERT_TRUE(r.wait([&r] { return !r.pictures.empty() && r.pictures.back().pts - r.pictures.front().pts >= 1.5; },
                           kPlayTimeout));
        // Streams 1 (440 Hz) and 2 (1000 Hz) are the sound tracks: the other one is chosen. An
        // index past the end is refused.
        const int64_t playing = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_SELECTED_AUDIO_STREAM, -1);
        ASSERT_TRUE(playing == 1 || playing == 2) << playing;
        old_hz = playing == 1 ? 440 : 1000;
        new_hz = playing == 1 ? 1000 : 440;
        EXPECT_EQ(hvmp_set_stream_selected(r.mp, playing == 1 ? 2 : 1, 1), 0);
        EXPECT_EQ(hvmp_set_stream_selected(r.mp, 9, 1), -1);
        EXPECT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout)) << "the end never came after the switch";
        EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
        r.release();
        std::lock_guard<std::mutex> lock(r.m);
        ASSERT_FALSE(r.pictures.empty());
        first_pts = r.pictures.front().pts;
        last_pts = r.pictures.back().pts;
    }
    setenv("HALVION_AUDIO_SINK", "null", 1);
    unsetenv("HALVION_AUDIO_WAV");
    EXPECT_GE(last_pts - first_pts, 3.8) << "pictures stopped before the end";

    int ch = 0, rate = 0;
    std::vector<int16_t> cap = read_wav_samples(wav, &ch, &rate);
    ASSERT_GT(ch, 0);
    std::vector<double> tones = window_tones(cap, ch, rate);
    auto is_tone = [](double f, double want) { return f > want * 0.85 && f < want * 1.15; };
    size_t first_new = tones.size();
    for (size_t i = 0; i < tones.size(); i++)
        if (is_tone(tones[i], new_hz)) {
            first_new = i;
            break;
        }
    ASSERT_LT(first_new, tones.size()) << "the second track was never heard";
    // The old track until about the switch (1.5 s), the new one from there to the end: at
    // least the 2.5 s that were left, with no old tone after it and hardly any silence.
    size_t last_sound = first_new;
    for (size_t i = first_new; i < tones.size(); i++)
        if (tones[i] != 0.0) last_sound = i;
    size_t old_tone = 0, new_tone = 0, old_after = 0, silent_after = 0;
    for (size_t i = 0; i <= last_sound; i++) {
        if (i < first_new) {
            old_tone += is_tone(tones[i], old_hz);
        } else {
            new_tone += is_tone(tones[i], new_hz);
            old_after += is_tone(tones[i], old_hz);
            silent_after += tones[i] == 0.0;
        }
    }
    std::string trace;
    for (double f : tones) trace += std::to_string((int)f) + " ";
    SCOPED_TRACE("tones per 50 ms: " + trace);
    EXPECT_GE(old_tone, 25u) << "first track before the switch: " << old_tone * 50 << " ms";
    EXPECT_GE(new_tone, 48u) << "second track after the switch: " << new_tone * 50 << " ms";
    EXPECT_LE(old_after, 1u);
    EXPECT_LE(silent_after, 6u) << silent_after * 50 << " ms of silence after the switch";
    unlink(wav.c_str());
    unlink((wav + ".log").c_str());
}

// ---------------------------------------------------------------- robustness

struct BadCase {
    const char* name;
    std::function<std::string()> make;
    bool must_error;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

static std::string write_file(const std::string& name, const std::string& data) {
    std::string p = clip_dir() + "/" + name;
    std::string tmp = p + ".tmp" + std::to_string(getpid());
    std::ofstream(tmp, std::ios::binary) << data;
    rename(tmp.c_str(), p.c_str());
    return p;
}

static std::string file_bytes(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

class BadInputTest : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadInputTest, ReportsAndReleases) {
    std::string path = GetParam().make();
    int threads_before = count_threads();
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(path), 0);
    bool ended = r.wait([&] {
        for (auto& m : r.msgs)
            if (m.what == FFP_MSG_ERROR || m.what == FFP_MSG_COMPLETED) return true;
        return false;
    }, kPlayTimeout);
    EXPECT_TRUE(ended) << "neither an error nor the end was reported";
    if (GetParam().must_error) EXPECT_TRUE(r.has_msg(FFP_MSG_ERROR));
    double ms = r.release();
    EXPECT_LT(ms, 2000);
    // Threads leave the process list a moment after they are joined: wait for the count.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count_threads() != threads_before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(count_threads(), threads_before);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BadInputTest,
    ::testing::Values(
        BadCase{"empty", [] { return write_file("empty.mp4", ""); }, true},
        BadCase{"text", [] { return write_file("text.mp4", std::string(5000, 'x') + "\nnot a movie\n"); }, true},
        BadCase{"missing", [] { return clip_dir() + "/does-not-exist.mp4"; }, true},
        // A still picture is a valid one-picture input for the demuxer: it may play and end.
        BadCase{"jpeg_named_mp4",
                [] {
                    std::string j = make_clip("pic.jpg", "-f lavfi -i testsrc2=size=64x48:duration=0.04 -frames:v 1");
                    return write_file("pic-named.mp4", file_bytes(j));
                },
                false},
        BadCase{"half_moov_first",
                [] {
                    std::string d = file_bytes(standard_clip("mp4-faststart"));
                    return write_file("half-moov-first.mp4", d.substr(0, d.size() / 2));
                },
                false},
        BadCase{"half_moov_last",
                [] {
                    std::string d = file_bytes(standard_clip("mp4"));
                    return write_file("half-moov-last.mp4", d.substr(0, d.size() / 2));
                },
                true},
        BadCase{"byte_flips",
                [] {
                    std::string d = file_bytes(standard_clip("mp4-faststart"));
                    unsigned seed = 12345;
                    for (int i = 0; i < 200; i++) {
                        seed = seed * 1103515245u + 12345u;
                        size_t at = 2000 + (seed >> 8) % (d.size() - 2000);
                        d[at] = (char)(d[at] ^ (1 << ((seed >> 4) & 7)));
                    }
                    return write_file("flipped.mp4", d);
                },
                false},
        BadCase{"byte_flips_ts",
                [] {
                    std::string d = file_bytes(standard_clip("ts"));
                    unsigned seed = 777;
                    for (int i = 0; i < 300; i++) {
                        seed = seed * 1103515245u + 12345u;
                        size_t at = (seed >> 8) % d.size();
                        d[at] = (char)(d[at] ^ 0xff);
                    }
                    return write_file("flipped.ts", d);
                },
                false}),
    [](const ::testing::TestParamInfo<BadCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- lifecycle

TEST(EngineLifecycle, RepeatedCyclesLeaveNoThreadsOrFilesBehind) {
    std::string clip = standard_clip("mp4");
    {
        // Warm-up: FFmpeg and the sound layer keep a few process-wide things.
        Recorder r;
        r.create();
        ASSERT_EQ(r.open(clip), 0);
        ASSERT_TRUE(r.wait_msg(FFP_MSG_VIDEO_RENDERING_START, 10));
        r.release();
    }
    int threads = count_threads(), fds = count_fds();
    for (int i = 0; i < 6; i++) {
        Recorder r;
        r.create();
        ASSERT_EQ(r.open(clip), 0);
        ASSERT_TRUE(r.wait_msg(FFP_MSG_VIDEO_RENDERING_START, 10));
        if (i % 2) ASSERT_EQ(hvmp_seek_to(r.mp, 1200), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * (i % 3)));
        EXPECT_LT(r.release(), 1500);
    }
    EXPECT_EQ(count_threads(), threads);
    EXPECT_EQ(count_fds(), fds);
}

TEST(EngineLifecycle, PrepareAfterStopPlaysAgain) {
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait([&] { return r.pictures.size() >= 5; }, 10));
    ASSERT_EQ(hvmp_stop(r.mp), 0);
    EXPECT_EQ(hvmp_get_state(r.mp), MP_STATE_STOPPED);
    size_t before;
    {
        std::lock_guard<std::mutex> lock(r.m);
        before = r.pictures.size();
        r.msgs.clear();
    }
    ASSERT_EQ(hvmp_prepare_async(r.mp), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    r.release();
    ASSERT_GT(r.pictures.size(), before + 25);
    EXPECT_NEAR(r.pictures[before].pts, 0.0, 1e-6);
}

TEST(EngineLifecycle, RefusedCallsReturnInvalidState) {
    Recorder r;
    r.create();
    EXPECT_EQ(hvmp_start(r.mp), HVMP_INVALID_STATE);
    EXPECT_EQ(hvmp_seek_to(r.mp, 100), HVMP_INVALID_STATE);
    EXPECT_EQ(hvmp_stop(r.mp), HVMP_INVALID_STATE);
    EXPECT_EQ(hvmp_prepare_async(r.mp), HVMP_INVALID_STATE);
    EXPECT_EQ(hvmp_set_data_source(r.mp, standard_clip("mp4").c_str()), 0);
    EXPECT_EQ(hvmp_set_data_source(r.mp, "x"), HVMP_INVALID_STATE);
    EXPECT_EQ(hvmp_get_state(r.mp), MP_STATE_SOURCE_SET);
}

namespace {
std::atomic<int> g_loop_done{0};
int stopping_loop(HvMediaPlayer* mp) {
    for (;;) {
        FFMessage msg{};
        int r = hvmp_get_msg(mp, &msg, 1);
        if (r < 0) break;
        if (r > 0 && msg.what == FFP_MSG_PREPARED) hvmp_stop(mp);
        msg_free_res(&msg);
    }
    g_loop_done = 1;
    return 0;
}
}  // namespace

TEST(EngineLifecycle, LoopThreadDroppingTheLastReferenceDoesNotJoinItself) {
    std::string clip = standard_clip("mp4");
    int threads = count_threads();
    for (int i = 0; i < 3; i++) {
        g_loop_done = 0;
        hvmp_global_init();
        HvMediaPlayer* mp = hvmp_create(stopping_loop);
        ASSERT_NE(mp, nullptr);
        hvmp_get_vout(mp)->display_overlay = nullptr;
        ASSERT_EQ(hvmp_set_data_source(mp, clip.c_str()), 0);
        ASSERT_EQ(hvmp_prepare_async(mp), 0);
        hvmp_dec_ref(mp);  // the loop thread now holds the last reference
        for (int k = 0; k < 200 && !g_loop_done; k++) std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(g_loop_done);
    }
    for (int k = 0; k < 100 && count_threads() != threads; k++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(count_threads(), threads);
}

// ---------------------------------------------------------------- pictures

TEST(EnginePictures, HardwareRequestFallsBackToSoftwareCleanly) {
    // No VA-API device here (and a device path that cannot exist): software pictures, reported.
    setenv("HALVION_VAAPI_DEVICE", "/nonexistent/renderD128", 1);
    std::string clip = standard_clip("mp4");
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_PLAYER, "videotoolbox", "1"},
              {HVMP_OPT_CATEGORY_CODEC, "video_forced_codec_name", "h264_vda"},
              {HVMP_OPT_CATEGORY_PLAYER, "overlay-format", "fcc-_vda"}});
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    EXPECT_EQ(hvmp_get_property_int64(r.mp, FFP_PROP_INT64_VIDEO_DECODER, 0), FFP_PROPV_DECODER_AVCODEC);
    r.release();
    unsetenv("HALVION_VAAPI_DEVICE");
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    expect_same_pictures(framemd5(clip), r, dropped);
    std::lock_guard<std::mutex> lock(r.m);
    int opens = 0;
    for (auto& m : r.msgs)
        if (m.what == FFP_MSG_VIDEO_DECODER_OPEN) {
            opens++;
            EXPECT_EQ(m.arg1, 0);
        }
    EXPECT_EQ(opens, 1);
    for (auto& p : r.pictures) EXPECT_EQ(p.fmt, "I420");  // planar 4:2:0 as announced, never packed 4:2:2
}

TEST(EnginePictures, FullRangeSourcesAreMarked) {
    std::string clip = make_clip("mjpeg.mov",
                                 "-f lavfi -i testsrc2=size=320x240:rate=25:duration=0.5 -c:v mjpeg -pix_fmt yuvj420p "
                                 "-f mov");
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    r.release();
    ASSERT_FALSE(r.pictures.empty());
    for (auto& p : r.pictures) EXPECT_EQ(p.full_range, 1);
}

TEST(EnginePictures, FrameAtTimeWithOneCaptureWritesOnePicture) {
    std::string clip = standard_clip("mp4");
    std::string dir = clip_dir() + "/fat-" + std::to_string(getpid());
    mkdir(dir.c_str(), 0755);
    Recorder r;
    r.create({{HVMP_OPT_CATEGORY_PLAYER, "get-frame-mode", "1"}});
    hvmp_set_frame_at_time(r.mp, dir.c_str(), 500, 500, 1, 1);
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_FRAME_AT_TIME_STATE, 10));
    r.release();
    Msg m{};
    {
        std::lock_guard<std::mutex> lock(r.m);
        for (auto& x : r.msgs)
            if (x.what == FFP_MSG_FRAME_AT_TIME_STATE) m = x;
    }
    EXPECT_EQ(m.arg1, 520);  // first picture at or after 500 ms
    EXPECT_EQ(m.arg2, 1);    // the only capture is also the last
    EXPECT_EQ(m.obj, "520.png");
    const std::string png = dir + "/" + m.obj;
    std::string info = run("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" + png + "'");
    EXPECT_EQ(info, "png,320,180\n");
    // The pixels are ffmpeg's decode of the picture at 520 ms at that size, not of a neighbour.
    auto rgb = [](const std::string& input) {
        return run("ffmpeg -nostdin -v error " + input +
                   " -frames:v 1 -vf scale=320:180 -pix_fmt rgb24 -f rawvideo - 2>/dev/null");
    };
    auto mean_diff = [](const std::string& a, const std::string& b) {
        if (a.size() != b.size() || a.empty()) return 255.0;
        double sum = 0;
        for (size_t i = 0; i < a.size(); i++) sum += std::abs(int((unsigned char)a[i]) - int((unsigned char)b[i]));
        return sum / double(a.size());
    };
    const std::string got = rgb("-i '" + png + "'");
    ASSERT_EQ(got.size(), 320u * 180u * 3u);
    const double at = mean_diff(got, rgb("-i '" + clip + "' -ss 0.52"));
    const double before = mean_diff(got, rgb("-i '" + clip + "' -ss 0.48"));
    const double after = mean_diff(got, rgb("-i '" + clip + "' -ss 0.56"));
    EXPECT_LT(at, 3.0) << "differs from ffmpeg's picture at 520 ms";
    EXPECT_LT(at, before) << "closer to the picture at 480 ms";
    EXPECT_LT(at, after) << "closer to the picture at 560 ms";
    run("rm -rf '" + dir + "'");
}

TEST(EnginePictures, FrameAtTimeRefusesBadRequests) {
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(standard_clip("mp4")), 0);
    hvmp_set_frame_at_time(r.mp, "/tmp", 100, 50, 2, 0);  // end before start
    hvmp_set_frame_at_time(r.mp, "/tmp", 0, 50, 0, 0);    // no capture asked
    ASSERT_TRUE(r.wait_msg(FFP_MSG_FRAME_AT_TIME_STATE, 5, 2));
    r.release();
    std::lock_guard<std::mutex> lock(r.m);
    for (auto& m : r.msgs)
        if (m.what == FFP_MSG_FRAME_AT_TIME_STATE) {
            EXPECT_EQ(m.arg1, 0);
            EXPECT_EQ(m.arg2, -1);
        }
}

TEST(EngineSync, SlowRendererDropsPicturesInsteadOfDrifting) {
    std::string clip = make_clip("four-seconds.mp4",
                                 "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100:duration=4 -c:v libx264 -preset veryfast "
                                 "-pix_fmt yuv420p -g 25 -c:a aac -shortest -f mp4");
    Recorder r;
    r.create();
    r.slow_display_ms = 70;  // every hand-off takes longer than a picture lasts (40 ms)
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, 30));
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    r.release();
    EXPECT_GT(dropped, 0);
    // Without dropping the picture shown at the end would be ~3 s late; with it the lag stays
    // near the 0.5 s drop threshold plus a hand-off or two (seen up to ~1.05 s on a loaded machine).
    EXPECT_LT(lag_spread(r, 12), 1.5);
    ASSERT_FALSE(r.pictures.empty());
    EXPECT_GT(r.pictures.back().pts, 3.0);
}

namespace {

// A consumer that draws each picture handed over for a while on its own thread and tells the
// output through its ready callback whether the last one is drawn yet.
struct BusyConsumer {
    std::mutex m;
    std::condition_variable cv;
    int (*recorder_display)(SDL_Vout*, SDL_VoutOverlay*) = nullptr;
    bool undrawn = false;
    bool stop = false;
    int handed = 0;
    int replaced_undrawn = 0;  // hand-overs that found the last picture not drawn yet
};
BusyConsumer* g_busy = nullptr;

int busy_ready(SDL_Vout*) {
    std::lock_guard<std::mutex> lock(g_busy->m);
    return !g_busy->undrawn;
}

int busy_display(SDL_Vout* vout, SDL_VoutOverlay* overlay) {
    {
        std::lock_guard<std::mutex> lock(g_busy->m);
        if (g_busy->undrawn) g_busy->replaced_undrawn++;
        g_busy->undrawn = true;
        g_busy->handed++;
    }
    g_busy->cv.notify_all();
    return g_busy->recorder_display(vout, overlay);
}

}  // namespace

TEST(EngineSync, BusyConsumerGetsOnlyPicturesItDrawsAndSyncHolds) {
    std::string clip = make_clip("four-seconds-b.mp4",
                                 "-f lavfi -i testsrc2=size=320x240:rate=25:duration=4 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=44100:duration=4 -c:v libx264 -preset veryfast "
                                 "-bf 3 -pix_fmt yuv420p -g 25 -c:a aac -shortest -f mp4");
    std::vector<std::string> ref = framemd5(clip);
    ASSERT_EQ(ref.size(), 100u);
    BusyConsumer busy;
    g_busy = &busy;
    Recorder r;
    r.create();
    SDL_Vout* vout = hvmp_get_vout(r.mp);
    busy.recorder_display = vout->display_overlay;
    vout->display_overlay = busy_display;
    vout->ready = busy_ready;
    // Drawing a picture takes 150 ms, almost four pictures' time.
    std::thread drawer([&] {
        std::unique_lock<std::mutex> lock(busy.m);
        for (;;) {
            busy.cv.wait(lock, [&] { return busy.undrawn || busy.stop; });
            if (busy.stop) return;
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            lock.lock();
            busy.undrawn = false;
        }
    });
    ASSERT_EQ(r.open(clip), 0);
    const bool completed = r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout);
    const int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    r.release();
    {
        std::lock_guard<std::mutex> lock(busy.m);
        busy.stop = true;
    }
    busy.cv.notify_all();
    drawer.join();
    g_busy = nullptr;
    ASSERT_TRUE(completed);
    EXPECT_EQ(busy.replaced_undrawn, 0) << "of " << busy.handed << " pictures handed over";
    // The pictures shown are ffmpeg's, in order, and follow the clock: the ones the consumer
    // had no time for were passed over, not shown late (which drifts to the 0.5 s threshold).
    expect_same_pictures(ref, r, (int64_t)ref.size());
    EXPECT_GT(dropped, 0);
    EXPECT_LT(lag_spread(r, 12), 0.45);
    ASSERT_FALSE(r.pictures.empty());
    EXPECT_GT(r.pictures.back().pts, 3.0);
    // Taking fewer than every other picture, the consumer has the decoder skip non-reference
    // pictures: fewer were decoded than the clip has.
    EXPECT_LT((int64_t)r.pictures.size() + dropped, (int64_t)ref.size());
}

// Sound ending before the pictures must not hold the clock: the rest of the video plays at
// its own pace and the position keeps counting up to the end.
class ShortSoundTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ShortSoundTest, VideoPlaysOnAtItsPaceAfterTheSoundEnds) {
    std::string ext = GetParam();
    std::string clip = make_clip("short-sound." + ext,
                                 "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -f lavfi -i "
                                 "sine=frequency=440:sample_rate=48000:duration=1 -c:v libx264 -preset veryfast "
                                 "-pix_fmt yuv420p -g 25 -c:a aac -f " + std::string(ext == "ts" ? "mpegts" : "mp4"));
    std::vector<std::string> ref = framemd5(clip);
    ASSERT_EQ(ref.size(), 75u);
    Recorder r;
    r.create();
    ASSERT_EQ(r.open(clip), 0);
    ASSERT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    long position = hvmp_get_current_position(r.mp);
    int64_t dropped = hvmp_get_property_int64(r.mp, FFP_PROP_INT64_DROPPED_FRAMES, 0);
    EXPECT_FALSE(r.has_msg(FFP_MSG_ERROR));
    r.release();
    expect_same_pictures(ref, r, dropped);
    ASSERT_GE(r.pictures.size(), 40u);
    // From half a second in (the start waits for the sound output's latency) to the end; a
    // stopped clock showed the last two seconds at half speed (4.4 s instead of 2.5).
    const Picture& from = r.pictures[12];
    const Picture& last = r.pictures.back();
    EXPECT_NEAR(last.t - from.t, last.pts - from.pts, 0.3);
    EXPECT_NEAR(position, 3000, 300);
}

INSTANTIATE_TEST_SUITE_P(Containers, ShortSoundTest, ::testing::Values("mp4", "ts"), param_name);

// Plays one white picture at 1.00 s with a 1 kHz beep starting at 1.00 s (black and silent
// otherwise) into the WAV sink at a playback rate; returns when the flash was handed over minus
// when the beep is heard, in ms, and the sink's buffer length in *buffer_ms.
static double flash_minus_beep_ms(float output_latency_s, double* buffer_ms, float playback_rate = 1.f) {
    std::string clip = make_clip("flash-beep.mp4",
                                 "-f lavfi -i color=c=black:s=320x240:r=25:d=2 -f lavfi -i "
                                 "aevalsrc='if(between(t\\,1\\,1.08)\\,0.8*sin(2*PI*1000*t)\\,0)':s=44100:d=2 "
                                 "-vf drawbox=c=white:t=fill:enable='eq(n\\,25)' -c:v libx264 -preset veryfast "
                                 "-pix_fmt yuv420p -g 25 -c:a aac -b:a 96k -shortest -f mp4");
    std::vector<std::string> ref = framemd5(clip);
    EXPECT_GT(ref.size(), 26u);
    if (ref.size() <= 26u) return NAN;
    std::string flash_md5 = ref[25];
    EXPECT_NE(flash_md5, ref[24]);

    std::string wav = clip_dir() + "/sync-" + std::to_string(getpid()) + ".wav";
    setenv("HALVION_AUDIO_SINK", "wav", 1);
    setenv("HALVION_AUDIO_WAV", wav.c_str(), 1);
    Recorder r;
    r.create();
    hvmp_set_property_float(r.mp, FFP_PROP_FLOAT_VIDEO_OUTPUT_LATENCY, output_latency_s);
    hvmp_set_property_float(r.mp, FFP_PROP_FLOAT_PLAYBACK_RATE, playback_rate);
    EXPECT_EQ(r.open(clip), 0);
    EXPECT_TRUE(r.wait_msg(FFP_MSG_COMPLETED, kPlayTimeout));
    r.release();
    setenv("HALVION_AUDIO_SINK", "null", 1);

    double flash_ms = -1;
    for (auto& p : r.pictures)
        if (p.md5 == flash_md5) {
            flash_ms = std::chrono::duration<double, std::milli>(r.t0.time_since_epoch()).count() + p.t * 1000.0;
            break;
        }
    EXPECT_GT(flash_ms, 0) << "the flash was not shown";

    int ch = 0, rate = 0;
    std::vector<int16_t> cap = read_wav_samples(wav, &ch, &rate);
    EXPECT_GT(rate, 0);
    long onset = -1;
    for (size_t i = 0; i < cap.size(); i++)
        if (std::abs(cap[i]) > 3000) {
            onset = (long)(i / ch);
            break;
        }
    EXPECT_GE(onset, 0) << "no beep in the capture";
    // The sink's log says when each buffer (first sample frame) is heard.
    std::ifstream log(wav + ".log");
    std::string line;
    double beep_ms = -1;
    *buffer_ms = 0;
    while (std::getline(log, line)) {
        long long frame;
        double play_ms;
        size_t bytes = 0;
        const int got = sscanf(line.c_str(), "buffer=%*d frame=%lld play_ms=%lf bytes=%zu", &frame, &play_ms, &bytes);
        if (got >= 2 && frame <= onset) beep_ms = play_ms + (onset - frame) * 1000.0 / rate;
        if (got == 3) *buffer_ms = std::max(*buffer_ms, bytes * 1000.0 / (2.0 * ch * rate));
    }
    EXPECT_GT(beep_ms, 0);
    unlink(wav.c_str());
    unlink((wav + ".log").c_str());
    if (flash_ms <= 0 || beep_ms <= 0 || rate <= 0) return NAN;
    std::printf("flash handed over %.1f ms after the beep is heard (output latency %.0f ms, rate %.2f, sink buffer %.1f ms)\n",
                flash_ms - beep_ms, output_latency_s * 1000.0, playback_rate, *buffer_ms);
    return flash_ms - beep_ms;
}

TEST(EngineSync, FlashAndBeepAreWithinOneFrame) {
    double buffer_ms = 0;
    const double apart = flash_minus_beep_ms(0.f, &buffer_ms);
    // Audio is clocked by whole sink buffers and pictures by whole frames: a loaded machine may
    // put the two one picture (40 ms), one buffer and the refresh loop's 10 ms tick apart.
    const double tolerance = 40.0 + buffer_ms + 10.0;
    EXPECT_LT(std::fabs(apart), tolerance) << "sink buffer " << buffer_ms << " ms";
}

// Faster and slower playback: the sound is stretched, the pictures follow its clock.
TEST(EngineSync, FlashAndBeepStayTogetherAtOtherRates) {
    for (float rate : {0.5f, 1.5f, 2.0f}) {
        double buffer_ms = 0;
        const double apart = flash_minus_beep_ms(0.f, &buffer_ms, rate);
        // One picture at this rate, one buffer of the sink, the refresh tick.
        const double tolerance = 40.0 / rate + buffer_ms + 10.0;
        EXPECT_LT(std::fabs(apart), tolerance) << "rate " << rate << ", sink buffer " << buffer_ms << " ms";
    }
}

// A video output that takes 200 ms to bring a picture to the screen gets it 200 ms earlier.
TEST(EngineSync, PicturesGoOutAheadByTheOutputLatency) {
    double buffer_ms = 0;
    const double apart = flash_minus_beep_ms(0.2f, &buffer_ms);
    const double tolerance = 40.0 + buffer_ms + 10.0;
    EXPECT_LT(std::fabs(apart + 200.0), tolerance) << "sink buffer " << buffer_ms << " ms";
}

// Every handle call ignores a null handle and answers with its neutral value.
TEST(EngineHandle, NullHandleIsIgnored) {
    HvMediaPlayer* mp = nullptr;
    hvmp_inc_ref(mp);
    hvmp_set_option(mp, 1, "x", "1");
    hvmp_set_option_int(mp, 1, "x", 1);
    EXPECT_EQ(hvmp_set_data_source(mp, "file.mp4"), -1);
    EXPECT_EQ(hvmp_prepare_async(mp), -1);
    EXPECT_EQ(hvmp_start(mp), -1);
    EXPECT_EQ(hvmp_pause(mp), -1);
    EXPECT_EQ(hvmp_stop(mp), -1);
    EXPECT_EQ(hvmp_seek_to(mp, 1000), -1);
    EXPECT_EQ(hvmp_is_playing(mp), 0);
    EXPECT_EQ(hvmp_get_current_position(mp), 0);
    EXPECT_EQ(hvmp_get_duration(mp), 0);
    hvmp_set_loop(mp, 2);
    hvmp_set_playback_volume(mp, 0.5f);
    EXPECT_EQ(hvmp_get_property_float(mp, 1, 7.5f), 7.5f);
    EXPECT_EQ(hvmp_get_property_int64(mp, 1, 42), 42);
    char buf[16] = "";
    EXPECT_EQ(hvmp_get_video_codec_info(mp, buf, sizeof buf), -1);
    hvmp_lock_meta(mp);
    EXPECT_EQ(hvmp_get_meta_l(mp), nullptr);
    hvmp_unlock_meta(mp);
    EXPECT_EQ(hvmp_get_vout(mp), nullptr);
    FFMessage msg;
    EXPECT_EQ(hvmp_get_msg(mp, &msg, 0), -1);
    hvmp_shutdown(mp);
    hvmp_dec_ref(mp);
    hvmp_dec_ref_p(&mp);
}
