// Test signal generation for the sound output and measurements on what came out.
#pragma once

#include "media/sdl/sdl_aout.h"
#include "media/sdl/sdl_timer.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// State shared between the test and sine_callback. Only the callback touches phase; the counters
// are atomic so the test can read them while sound is playing.
struct SineSource {
    double freq = 1000.0;
    double amplitude = 0.5;  // of full scale
    int rate = 44100;
    int channels = 2;
    double phase = 0.0;
    std::atomic<int> calls{0};
    std::atomic<long long> frames{0};
    std::atomic<unsigned long long> last_call_us{0};
};

// The engine's audio callback stand-in: a continuous sine on every channel.
inline void sine_callback(void *userdata, Uint8 *stream, int len)
{
    SineSource *s = (SineSource *)userdata;
    // len is in bytes at 2 bytes per sample per channel. For example, 4096 bytes of stereo gives
    // 1024 frames.
    int frames = len / (2 * s->channels);
    for (int i = 0; i < frames; i++) {
        // With amplitude 0.5 the peak is about 16384.
        Sint16 v = (Sint16)lrint(sin(s->phase) * s->amplitude * 32767.0);
        s->phase += 2.0 * M_PI * s->freq / s->rate;
        // Wrapping keeps phase small, so precision does not drift over long runs.
        if (s->phase > 2.0 * M_PI)
            s->phase -= 2.0 * M_PI;
        // The same sample is written to every channel of the interleaved frame.
        for (int c = 0; c < s->channels; c++)
            memcpy(stream + (size_t)(i * s->channels + c) * 2, &v, 2);
    }
    s->frames += frames;
    s->calls++;
    // The time of the latest call, so a test can tell when callbacks stopped.
    s->last_call_us = SDL_GetTickHRus();
}

// Spec as the engine asks for it: 2 << log2(rate / callbacks per second) samples per buffer.
inline SDL_AudioSpec engine_spec(SineSource *src, int callbacks_per_second)
{
    SDL_AudioSpec spec;
    memset(&spec, 0, sizeof(spec));
    spec.freq = src->rate;
    spec.format = AUDIO_S16SYS;
    spec.channels = (Uint8)src->channels;
    int samples = 512;
    // For example, 44100 / 50 = 882 and floor(log2) = 9, so 2 << 9 = 1024 samples. At 20 callbacks
    // per second, 2205 gives 11 and 4096 samples. 512 is the floor.
    int bits = (int)floor(log2((double)src->rate / callbacks_per_second));
    if ((2 << bits) > samples)
        samples = 2 << bits;
    spec.samples = (Uint16)samples;
    spec.callback = sine_callback;
    spec.userdata = src;
    return spec;
}

struct Pcm {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
    size_t frames() const { return channels ? samples.size() / (size_t)channels : 0; }
};

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Accepts only the plain 44-byte header: format 1, 16 bits per sample, the "data" chunk at byte
// 36, and a data length that ends exactly at the end of the file. Any extra chunk makes it return
// false.
inline bool read_wav(const std::string &path, Pcm *pcm)
{
    std::vector<uint8_t> b = read_bytes(path);
    if (b.size() < 44 || memcmp(b.data(), "RIFF", 4) != 0 || memcmp(b.data() + 8, "WAVE", 4) != 0)
        return false;
    auto le16 = [&](size_t o) { return (int)(b[o] | (b[o + 1] << 8)); };
    auto le32 = [&](size_t o) { return (uint32_t)(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | ((uint32_t)b[o + 3] << 24)); };
    if (le16(20) != 1 || le16(34) != 16)
        return false;
    pcm->channels = le16(22);
    pcm->rate = (int)le32(24);
    uint32_t data_len = le32(40);
    if (memcmp(b.data() + 36, "data", 4) != 0 || 44 + (size_t)data_len != b.size())
        return false;
    pcm->samples.resize(data_len / 2);
    memcpy(pcm->samples.data(), b.data() + 44, data_len / 2 * 2);
    return true;
}

// Headerless samples. Returns false only when the file is missing or empty, and an odd trailing
// byte is dropped.
inline bool read_raw_s16(const std::string &path, int rate, int channels, Pcm *pcm)
{
    std::vector<uint8_t> b = read_bytes(path);
    pcm->rate = rate;
    pcm->channels = channels;
    pcm->samples.resize(b.size() / 2);
    memcpy(pcm->samples.data(), b.data(), pcm->samples.size() * 2);
    return !b.empty();
}

// RMS of one channel over [start, start + count) frames, as a fraction of full scale.
inline double rms(const Pcm &p, int channel, size_t start, size_t count)
{
    // Clamps the window to the frames present; a start past the end yields 0.
    if (start + count > p.frames())
        count = start < p.frames() ? p.frames() - start : 0;
    if (count == 0)
        return 0.0;
    double sum = 0.0;
    for (size_t i = start; i < start + count; i++) {
        // Dividing by 32768 maps full scale to 1.0, so a sine of amplitude 0.5 measures about
        // 0.354.
        double v = p.samples[i * p.channels + channel] / 32768.0;
        sum += v * v;
    }
    return sqrt(sum / count);
}

// Frequency from upward zero crossings (with sub-sample interpolation).
inline double zero_crossing_frequency(const Pcm &p, int channel, size_t start, size_t count)
{
    if (start + count > p.frames())
        count = start < p.frames() ? p.frames() - start : 0;
    double first = -1.0, last = -1.0;
    int crossings = 0;
    // An upward crossing is a < 0 and b >= 0, placed by linear interpolation. For example, a =
    // -100 and b = 300 put it a quarter of the way past frame i-1.
    for (size_t i = start + 1; i < start + count; i++) {
        int a = p.samples[(i - 1) * p.channels + channel];
        int b = p.samples[i * p.channels + channel];
        if (a < 0 && b >= 0) {
            double t = (double)(i - 1) + (double)(-a) / (double)(b - a);
            if (first < 0)
                first = t;
            last = t;
            crossings++;
        }
    }
    if (crossings < 2)
        return 0.0;
    // Cycles between the first and last crossing, divided by their time span. For example, 11
    // crossings 441 frames apart at 44100 Hz give 10 cycles in 0.01 s, which is 1000 Hz.
    return (crossings - 1) * (double)p.rate / (last - first);
}

// Runs of 20 ms windows classified by level.
inline std::vector<double> window_levels(const Pcm &p, int channel, double window_s = 0.02)
{
    std::vector<double> levels;
    // 882 frames per window at 44100 Hz. A final partial window is left out.
    size_t w = (size_t)(p.rate * window_s);
    for (size_t start = 0; start + w <= p.frames(); start += w)
        levels.push_back(rms(p, channel, start, w));
    return levels;
}
