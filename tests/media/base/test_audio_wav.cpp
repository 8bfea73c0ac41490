// The sound output through its WAV-capture and null sinks: what a listener would have got
// (length, level, frequency) and when (buffer play times).
#include "audio_signal.h"
#include "temp_dir.h"

#include "media/sdl/sdl_aout.h"
#include "media/sdl/sdl_aout_linux.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace {

std::string temp_path(const char *name)
{
    return private_temp_dir("audio") + "/" + name;
}

// One parsed line of the sink's text log, which is read from the WAV path plus ".log". kind stays
// empty for a line that matches neither format, and such lines are dropped.
struct LogLine {
    std::string kind;  // "buffer", "pause", "resume", "flush"
    double play_ms = 0;
    long long frame = 0;
};

// Reads the log in file order. A line starting with "buffer=" counts only when sscanf fills all
// four fields. Any other line counts when it starts with a word of at most 15 characters followed
// by play_ms. For example, "pause play_ms=812.5" gives kind "pause" at 812.5.
std::vector<LogLine> read_log(const std::string &path)
{
    std::vector<LogLine> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        LogLine l;
        // rfind from position 0 can only match at the start, so this is a prefix test.
        if (line.rfind("buffer=", 0) == 0) {
            int index;
            long long frame;
            double play;
            size_t bytes;
            // index and bytes are parsed only so that the count reaches 4; they are not kept.
            if (sscanf(line.c_str(), "buffer=%d frame=%lld play_ms=%lf bytes=%zu", &index, &frame, &play, &bytes) == 4) {
                l.kind = "buffer";
                l.frame = frame;
                l.play_ms = play;
            }
        } else {
            // 16 bytes hold the 15 characters that %15s may store plus the terminator.
            char kind[16];
            double play;
            if (sscanf(line.c_str(), "%15s play_ms=%lf", kind, &play) == 2) {
                l.kind = kind;
                l.play_ms = play;
            }
        }
        if (!l.kind.empty())
            lines.push_back(l);
    }
    return lines;
}

// The output starts with this many silent buffers, like a device with its queue primed.
const int kPrefill = 3;

// Duration of one device buffer: 4096 samples at 44100 Hz is about 0.0929 s.
double buffer_seconds(const SDL_AudioSpec &spec)
{
    return (double)spec.samples / spec.freq;
}

// A WAV-capture output playing src's 1 kHz sine, asked for as the engine asks at 15 callbacks
// a second. The test frees aout.
struct WavOutput {
    // Path of the WAV file; the sink's log is read from this path plus ".log".
    std::string wav;
    // Callback state; the tests read its frames and calls counters during and after playback.
    SineSource src;
    // desired is kept because tests size the primed silence from desired.samples.
    SDL_AudioSpec desired{};
    SDL_AudioSpec obtained{};
    SDL_Aout *aout = nullptr;
};

// Creates the output on the file `name` in the test folder, lets `configure` set it up (volume,
// rate) and opens it. False when it cannot be created or opened.
bool start_wav(WavOutput *out, const char *name, const std::function<void(SDL_Aout *)> &configure = nullptr)
{
    out->wav = temp_path(name);
    out->aout = SDL_AoutLinux_CreateWithSink("wav", out->wav.c_str());
    if (!out->aout)
        return false;
    if (configure)
        configure(out->aout);
    // The spec is built after configure, so volume and rate are already set when the stream opens.
    // 15 is the callback rate the first test expects from the wav sink.
    out->desired = engine_spec(&out->src, 15);
    return SDL_AoutOpenAudio(out->aout, &out->desired, &out->obtained) == 0;
}

// Opens the wav sink, lets it play for about 1.5 s, and then checks four things. The file's
// format. A frame count equal to what the source gave plus the primed silence. The level and
// pitch. That the log's buffers are evenly spaced.
TEST(SdlAudioWav, SinePlaysAtRealTimeWithItsLengthLevelAndFrequency)
{
    std::string wav = temp_path("sine.wav");
    SDL_Aout *aout = SDL_AoutLinux_CreateWithSink("wav", wav.c_str());
    ASSERT_NE(aout, nullptr);
    // The wav sink reports 15 callbacks a second, and engine_spec at that rate asks for 4096
    // samples.
    EXPECT_EQ(SDL_AoutGetAudioPerSecondCallBacks(aout), 15);

    SineSource src;
    SDL_AudioSpec desired = engine_spec(&src, SDL_AoutGetAudioPerSecondCallBacks(aout));
    EXPECT_EQ(desired.samples, 4096);
    SDL_AudioSpec obtained;
    Uint64 t0 = SDL_GetTickHRus();
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, &obtained), 0);
    EXPECT_STREQ(SDL_AoutLinux_GetSinkName(aout), "wav");
    EXPECT_EQ(obtained.freq, 44100);
    EXPECT_EQ(obtained.channels, 2);
    // 4096 frames × 2 channels × 2 bytes = 16384 bytes per buffer.
    EXPECT_EQ(obtained.size, 4096u * 4);
    EXPECT_EQ(obtained.silence, 0);

    SDL_Delay(400);
    // Measured after 400 ms so the primed queue has settled. The bounds of 0.9 and 4.1 buffers are
    // about 84 ms and 381 ms.
    double latency = SDL_AoutGetLatencySeconds(aout);
    // The device holds up to three buffers plus the one being filled.
    EXPECT_GE(latency, buffer_seconds(obtained) * 0.9);
    EXPECT_LE(latency, buffer_seconds(obtained) * 4.1);
    SDL_Delay(1100);
    // Closed before elapsed is taken, so elapsed covers only the span the stream ran.
    SDL_AoutCloseAudio(aout);
    double elapsed = (SDL_GetTickHRus() - t0) / 1e6;
    SDL_AoutFree(aout);

    Pcm pcm;
    ASSERT_TRUE(read_wav(wav, &pcm));
    EXPECT_EQ(pcm.rate, 44100);
    EXPECT_EQ(pcm.channels, 2);
    // 3 × 4096 = 12288 silent frames precede every frame the source supplied, and nothing else may
    // be added or dropped.
    EXPECT_EQ((long long)pcm.frames(), src.frames.load() + kPrefill * obtained.samples);
    // An RMS of exactly 0 means the prefill is digital silence, in line with obtained.silence
    // being 0.
    EXPECT_EQ(rms(pcm, 0, 0, kPrefill * obtained.samples), 0.0);
    const size_t sound = kPrefill * obtained.samples;
    double played = (double)pcm.frames() / pcm.rate;
    // Paced by the clock: what was written is what elapsed plus the device's queue.
    EXPECT_GE(played, elapsed - buffer_seconds(obtained));
    // The upper bound allows about five buffers, near 0.46 s, for the queue and for scheduling.
    EXPECT_LE(played, elapsed + 5 * buffer_seconds(obtained));

    for (int ch = 0; ch < 2; ch++) {
        // 0.5/sqrt(2) ≈ 0.354 is the RMS of a sine with a peak of 0.5.
        EXPECT_NEAR(rms(pcm, ch, sound, pcm.frames() - sound), 0.5 / sqrt(2.0), 0.005);
        EXPECT_NEAR(zero_crossing_frequency(pcm, ch, sound, pcm.frames() - sound), 1000.0, 1.0);
    }

    // Buffers follow each other without gaps at the buffer duration.
    std::vector<LogLine> log = read_log(wav + ".log");
    // Starting from 1, the loop also requires every entry after the first to be a buffer, so no
    // pause or flush entry may appear.
    ASSERT_GE(log.size(), 10u);
    for (size_t i = 1; i < log.size(); i++) {
        ASSERT_EQ(log[i].kind, "buffer");
        // Consecutive play times must differ by one buffer, about 92.88 ms, within 0.1 ms. Entry i
        // must start at frame i × 4096, so the first entry is frame 0.
        EXPECT_NEAR(log[i].play_ms - log[i - 1].play_ms, buffer_seconds(obtained) * 1000.0, 0.1) << i;
        EXPECT_EQ(log[i].frame, (long long)i * obtained.samples);
    }
}

// Each case opens a fresh output. It expects each channel's RMS to be the full level times the
// playback volume times that channel's stereo volume. For example, half volume gives 0.354 × 0.5 ≈
// 0.177, and volume 0 gives 0.
TEST(SdlAudioWav, VolumeIsARealGain)
{
    struct Case {
        float playback_volume;
        float left, right;
    };
    const Case cases[] = {
        {1.0f, 1.0f, 1.0f}, {0.5f, 1.0f, 1.0f}, {0.1f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 0.5f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.playback_volume);
        SCOPED_TRACE(c.right);
        WavOutput o;
        ASSERT_TRUE(start_wav(&o, "volume.wav", [&](SDL_Aout *aout) {
            SDL_AoutSetPlaybackVolume(aout, c.playback_volume);
            SDL_AoutSetStereoVolume(aout, c.left, c.right);
        }));
        // 150 ms of playing; the size check below needs more than one sounding buffer past the
        // prefill.
        SDL_Delay(150);
        SDL_AoutFree(o.aout);
        Pcm pcm;
        ASSERT_TRUE(read_wav(o.wav, &pcm));
        const size_t sound = kPrefill * o.desired.samples;
        // More than 12288 + 4096 frames, so the measured span reaches beyond the first sine
        // buffer.
        ASSERT_GT(pcm.frames(), sound + 4096u);
        double full = 0.5 / sqrt(2.0);
        EXPECT_NEAR(rms(pcm, 0, sound, pcm.frames() - sound), full * c.playback_volume * c.left, 0.002);
        EXPECT_NEAR(rms(pcm, 1, sound, pcm.frames() - sound), full * c.playback_volume * c.right, 0.002);
    }
}

// 400 ms at full volume, then 500 ms at half. The first buffer after the prefill and the file's
// last buffer must differ by a factor of 0.5, while the last buffer keeps 1 kHz.
TEST(SdlAudioWav, VolumeChangeHalvesTheAmplitudeWhilePlaying)
{
    WavOutput o;
    ASSERT_TRUE(start_wav(&o, "volume_change.wav"));
    SDL_Delay(400);
    SDL_AoutSetPlaybackVolume(o.aout, 0.5f);
    SDL_Delay(500);
    SDL_AoutFree(o.aout);
    Pcm pcm;
    ASSERT_TRUE(read_wav(o.wav, &pcm));
    size_t buf = o.obtained.samples;
    // At least nine buffers (36864 frames), so that the first and last measured buffers lie on
    // either side of the change.
    ASSERT_GT(pcm.frames(), (kPrefill + 6) * buf);
    double first = rms(pcm, 0, kPrefill * buf, buf);
    double last = rms(pcm, 0, pcm.frames() - buf, buf);
    EXPECT_NEAR(last / first, 0.5, 0.01);
    EXPECT_NEAR(zero_crossing_frequency(pcm, 0, pcm.frames() - buf, buf), 1000.0, 3.0);
}

// Pauses for 600 ms after 300 ms of playing. Checks both that the source stops being called and
// that the log shows a gap of about that length between buffer play times.
TEST(SdlAudioWav, PauseStopsTheSamplesAndResumeContinues)
{
    WavOutput o;
    ASSERT_TRUE(start_wav(&o, "pause.wav"));
    SDL_Delay(300);
    SDL_AoutPauseAudio(o.aout, 1);
    int calls_at_pause = o.src.calls.load();
    SDL_Delay(600);
    // Nothing is pulled while paused; a callback already under way when the pause came may end.
    EXPECT_LE(o.src.calls.load(), calls_at_pause + 1);
    SDL_AoutPauseAudio(o.aout, 0);
    SDL_Delay(300);
    // Pulling has resumed after the unpause.
    EXPECT_GT(o.src.calls.load(), calls_at_pause);
    SDL_AoutFree(o.aout);

    // In the log the buffer after the pause starts to be heard the pause's length later.
    std::vector<LogLine> log = read_log(o.wav + ".log");
    double buffer_ms = buffer_seconds(o.obtained) * 1000.0;
    double biggest_gap = 0;
    bool saw_pause = false, saw_resume = false;
    const LogLine *prev = nullptr;
    for (const LogLine &l : log) {
        saw_pause |= l.kind == "pause";
        saw_resume |= l.kind == "resume";
        if (l.kind != "buffer")
            continue;
        // The gap is the step in play time minus one buffer, so back-to-back buffers give 0 and a
        // 600 ms pause gives about 600.
        if (prev)
            biggest_gap = std::max(biggest_gap, l.play_ms - prev->play_ms - buffer_ms);
        prev = &l;
    }
    EXPECT_TRUE(saw_pause);
    EXPECT_TRUE(saw_resume);
    EXPECT_GE(biggest_gap, 600.0);
    // The 1000 ms ceiling leaves room for scheduling around the 600 ms delay.
    EXPECT_LE(biggest_gap, 1000.0);
}

// Flushes after 400 ms of playing. In the log, the first buffer entry after the flush entry must
// play less than 1.5 buffers (about 139 ms) after it.
TEST(SdlAudioWav, FlushDropsWhatTheDeviceHolds)
{
    WavOutput o;
    ASSERT_TRUE(start_wav(&o, "flush.wav"));
    SDL_Delay(400);
    SDL_AoutFlushAudio(o.aout);
    SDL_Delay(300);
    SDL_AoutFree(o.aout);

    // Before the flush a new buffer is heard about three buffers after it is written; the first
    // buffer after the flush is heard at once.
    std::vector<LogLine> log = read_log(o.wav + ".log");
    double buffer_ms = buffer_seconds(o.obtained) * 1000.0;
    bool checked = false;
    for (size_t i = 0; i + 1 < log.size(); i++) {
        if (log[i].kind != "flush")
            continue;
        size_t next = i + 1;
        // Steps over any non-buffer entries between the flush and the next buffer.
        while (next < log.size() && log[next].kind != "buffer")
            next++;
        ASSERT_LT(next, log.size());
        EXPECT_LT(log[next].play_ms - log[i].play_ms, 1.5 * buffer_ms);
        checked = true;
        // Only the first flush entry is checked.
        break;
    }
    EXPECT_TRUE(checked);
}

// At rate 2 the source must drain about twice as fast as frames are written, and at 0.5 about half
// as fast. The written sine must keep 1 kHz and roughly its full level.
TEST(SdlAudioWav, PlaybackRateChangesTempoNotPitch)
{
    for (float rate : {2.0f, 0.5f}) {
        SCOPED_TRACE(rate);
        WavOutput o;
        ASSERT_TRUE(start_wav(&o, "rate.wav", [rate](SDL_Aout *aout) { SDL_AoutSetPlaybackRate(aout, rate); }));
        SDL_Delay(900);
        SDL_AoutFree(o.aout);
        Pcm pcm;
        ASSERT_TRUE(read_wav(o.wav, &pcm));
        ASSERT_GT(pcm.frames(), 44100u / 2);
        // Source frames pulled per frame written after the prefill. The tolerance is a quarter of
        // the rate: 1.5 to 2.5 for rate 2, and 0.375 to 0.625 for rate 0.5.
        double consumed_per_played =
            (double)o.src.frames.load() / (double)(pcm.frames() - kPrefill * o.desired.samples);
        EXPECT_NEAR(consumed_per_played, rate, rate * 0.25);
        // 4410 frames is 0.1 s at 44100 Hz.
        size_t skip = kPrefill * o.desired.samples + 4410;  // primed silence and the stretcher's start-up
        EXPECT_NEAR(zero_crossing_frequency(pcm, 0, skip, pcm.frames() - skip), 1000.0, 10.0);
        EXPECT_NEAR(rms(pcm, 0, skip, pcm.frames() - skip), 0.5 / sqrt(2.0), 0.05);
    }
}

// 1.0000005 differs from 1 by 5e-7, below a millionth, so the output must pass the samples through
// bit for bit.
TEST(SdlAudioWav, RateWithinAMillionthOfOneIsNotStretched)
{
    WavOutput o;
    ASSERT_TRUE(start_wav(&o, "rate_one.wav", [](SDL_Aout *aout) { SDL_AoutSetPlaybackRate(aout, 1.0000005f); }));
    SDL_Delay(300);
    SDL_AoutFree(o.aout);
    Pcm pcm;
    ASSERT_TRUE(read_wav(o.wav, &pcm));
    // Every pulled sample is played unchanged.
    EXPECT_EQ((long long)pcm.frames(), o.src.frames.load() + kPrefill * o.desired.samples);
    // A new SineSource starts from the state o.src started from, so one call regenerates the first
    // buffer the output pulled.
    SineSource again;
    std::vector<int16_t> expected(o.desired.samples * 2);
    // expected holds samples × 2 channels of int16, so its length in bytes is twice its element
    // count.
    sine_callback(&again, (Uint8 *)expected.data(), (int)expected.size() * 2);
    ASSERT_GE(pcm.samples.size(), (kPrefill + 1) * expected.size());
    // Compared right after the 3 × 4096 × 2 primed samples.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pcm.samples.begin() + kPrefill * expected.size()));
}

// Each bad spec must be refused by the null sink. Then a mono spec must open, and opening the same
// output again must succeed too.
TEST(SdlAudio, OpenRefusesWhatTheOutputCannotPlay)
{
    SDL_Aout *aout = SDL_AoutLinux_CreateWithSink("null", nullptr);
    ASSERT_NE(aout, nullptr);
    SineSource src;
    struct Case {
        const char *name;
        Uint16 format;
        Uint8 channels;
        int freq;
        bool callback;
    };
    const Case cases[] = {
        {"6 channels", AUDIO_S16SYS, 6, 44100, true},
        {"no channels", AUDIO_S16SYS, 0, 44100, true},
        {"unsigned 8-bit", AUDIO_U8, 2, 44100, true},
        {"no rate", AUDIO_S16SYS, 2, 0, true},
        {"no callback", AUDIO_S16SYS, 2, 44100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid engine spec and changes only the fields under test.
        SDL_AudioSpec spec = engine_spec(&src, 15);
        spec.format = c.format;
        spec.channels = c.channels;
        spec.freq = c.freq;
        if (!c.callback)
            spec.callback = nullptr;
        EXPECT_EQ(SDL_AoutOpenAudio(aout, &spec, nullptr), -1);
    }
    SDL_AudioSpec mono = engine_spec(&src, 15);
    // The source switches to one channel so that its callback fills mono buffers matching the
    // spec.
    src.channels = 1;
    mono.channels = 1;
    SDL_AudioSpec obtained;
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &mono, &obtained), 0);
    // Mono 16-bit uses 2 bytes per frame.
    EXPECT_EQ(obtained.size, (Uint32)mono.samples * 2);
    // Opening again replaces the running stream.
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &mono, &obtained), 0);
    SDL_AoutFree(aout);
}

// Without a device, the null sink still pulls from the source at the clock's pace. The frames
// pulled plus the primed buffers must match the elapsed time to within −1 and +5 buffers.
TEST(SdlAudio, NullSinkPacesInRealTime)
{
    SDL_Aout *aout = SDL_AoutLinux_CreateWithSink("null", nullptr);
    ASSERT_NE(aout, nullptr);
    SineSource src;
    SDL_AudioSpec desired = engine_spec(&src, 15);
    SDL_AudioSpec obtained;
    Uint64 t0 = SDL_GetTickHRus();
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, &obtained), 0);
    EXPECT_STREQ(SDL_AoutLinux_GetSinkName(aout), "null");
    SDL_Delay(1000);
    SDL_AoutCloseAudio(aout);
    double elapsed = (SDL_GetTickHRus() - t0) / 1e6;
    // The three primed buffers take up play time without coming from the source, so they are added
    // back.
    double pulled = (double)src.frames.load() / obtained.freq + kPrefill * buffer_seconds(obtained);
    EXPECT_GE(pulled, elapsed - buffer_seconds(obtained));
    EXPECT_LE(pulled, elapsed + 5 * buffer_seconds(obtained));
    // Closed: the latency falls back to the stored default.
    SDL_AoutSetDefaultLatencySeconds(aout, 0.25);
    EXPECT_DOUBLE_EQ(SDL_AoutGetLatencySeconds(aout), 0.25);
    SDL_AoutFree(aout);
}

// Checks three choices in turn: pulse with an unreachable server, the wav sink chosen through
// HALVION_AUDIO_SINK and HALVION_AUDIO_WAV, and the wav sink with no file. PULSE_SERVER and
// HALVION_AUDIO_SINK are put back at the end.
TEST(SdlAudio, SinkChoiceAndFallback)
{
    SineSource src;
    SDL_AudioSpec desired = engine_spec(&src, 15);
    // No sound server at this address: the output falls back to the null sink.
    const char *old_server = getenv("PULSE_SERVER");
    std::string saved = old_server ? old_server : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/hv-no-server", 1);
    SDL_Aout *aout = SDL_AoutLinux_CreateWithSink("pulse", nullptr);
    // Open still returns 0: falling back is not an error.
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, nullptr), 0);
    EXPECT_STREQ(SDL_AoutLinux_GetSinkName(aout), "null");
    SDL_AoutFree(aout);

    // The environment chooses when the program does not.
    std::string wav = temp_path("env.wav");
    const char *old_sink = getenv("HALVION_AUDIO_SINK");
    std::string saved_sink = old_sink ? old_sink : "";
    setenv("HALVION_AUDIO_SINK", "wav", 1);
    setenv("HALVION_AUDIO_WAV", wav.c_str(), 1);
    aout = SDL_AoutLinux_Create();
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, nullptr), 0);
    EXPECT_STREQ(SDL_AoutLinux_GetSinkName(aout), "wav");
    SDL_AoutFree(aout);
    // The wav sink created the file named by the environment.
    EXPECT_EQ(access(wav.c_str(), R_OK), 0);
    // A WAV sink without a file falls back to the null sink.
    unsetenv("HALVION_AUDIO_WAV");
    aout = SDL_AoutLinux_Create();
    ASSERT_EQ(SDL_AoutOpenAudio(aout, &desired, nullptr), 0);
    EXPECT_STREQ(SDL_AoutLinux_GetSinkName(aout), "null");
    SDL_AoutFree(aout);

    if (saved_sink.empty())
        unsetenv("HALVION_AUDIO_SINK");
    else
        setenv("HALVION_AUDIO_SINK", saved_sink.c_str(), 1);
    if (saved.empty())
        unsetenv("PULSE_SERVER");
    else
        setenv("PULSE_SERVER", saved.c_str(), 1);
}

// Every wrapper must accept a null output; the test expects 30 callbacks a second and 0 latency
// from it. The spec and mix helpers are checked against worked tables.
TEST(SdlAudio, WrappersAndMixing)
{
    SDL_AudioSpec spec = {};
    EXPECT_EQ(SDL_AoutOpenAudio(nullptr, &spec, nullptr), -1);
    EXPECT_EQ(SDL_AoutGetAudioPerSecondCallBacks(nullptr), 30);
    EXPECT_EQ(SDL_AoutGetLatencySeconds(nullptr), 0.0);
    SDL_AoutPauseAudio(nullptr, 1);
    SDL_AoutFlushAudio(nullptr);
    SDL_AoutCloseAudio(nullptr);
    SDL_AoutSetPlaybackRate(nullptr, 2.0f);
    SDL_AoutSetPlaybackVolume(nullptr, 0.5f);
    SDL_AoutFree(nullptr);

    // A bare output made with SDL_Aout_CreateInternal(0). The test expects open to fail, latency
    // to come from default_latency_seconds, and the callback rate to be 30.
    SDL_Aout *bare = SDL_Aout_CreateInternal(0);
    ASSERT_NE(bare, nullptr);
    bare->default_latency_seconds = 0.125;
    EXPECT_EQ(SDL_AoutOpenAudio(bare, &spec, nullptr), -1);
    EXPECT_EQ(SDL_AoutGetLatencySeconds(bare), 0.125);
    EXPECT_EQ(SDL_AoutGetAudioPerSecondCallBacks(bare), 30);
    SDL_AoutFree(bare);

    struct SpecCase {
        Uint16 format;
        Uint8 channels;
        Uint16 samples;
        Uint8 silence;
        Uint32 size;
    };
    // size is samples × channels × bytes per sample: 4096×2×2 = 16384, 512×1×1 = 512, 1024×1×2 =
    // 2048. Unsigned 8-bit silence is 0x80, and signed silence is 0.
    for (const SpecCase &c : {SpecCase{AUDIO_S16SYS, 2, 4096, 0, 16384}, SpecCase{AUDIO_U8, 1, 512, 0x80, 512},
                              SpecCase{AUDIO_S16SYS, 1, 1024, 0, 2048}}) {
        SDL_AudioSpec s = {};
        s.format = c.format;
        s.channels = c.channels;
        s.samples = c.samples;
        SDL_CalculateAudioSpec(&s);
        EXPECT_EQ(s.silence, c.silence);
        EXPECT_EQ(s.size, c.size);
    }

    struct MixCase {
        Sint16 dst, src;
        int volume;
        Sint16 expected;
    };
    // src is scaled by volume/128 before being added to dst: 10000 × 32/128 = 2500, plus 100 gives
    // 2600. Sums beyond 16 bits clip, so 30000+10000 gives 32767 and −40000 gives −32768. Volume
    // 200 is expected to act like 128.
    const MixCase mixes[] = {
        {0, 10000, 128, 10000}, {0, 10000, 64, 5000}, {0, 10000, 0, 0},         {100, 10000, 32, 2600},
        {30000, 10000, 128, 32767}, {-30000, -10000, 128, -32768}, {0, -10000, 200, -10000},
    };
    for (const MixCase &m : mixes) {
        Sint16 d = m.dst;
        // A length of 2 bytes is one Sint16 sample.
        SDL_MixAudio((Uint8 *)&d, (const Uint8 *)&m.src, 2, m.volume);
        EXPECT_EQ(d, m.expected) << m.dst << " + " << m.src << " @" << m.volume;
    }
}

}  // namespace
