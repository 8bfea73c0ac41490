/*
 * Changes the tempo of interleaved 16-bit audio without changing its pitch, by overlap-adding
 * Hann-windowed segments of the input. Pushed samples are converted to float and appended to a
 * buffer. process then repeatedly picks an analysis position near a nominal one that advances by
 * hop times rate, choosing the candidate whose start best correlates with the natural continuation
 * of the previous segment. It adds that segment into an accumulator and emits the completed half
 * as output. Consumed input is trimmed and positions are shifted to stay relative to the buffer;
 * output is pulled in frames.
 */
#include "media/audio/time_stretch.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <vector>

struct HvTimeStretch {
    int channels;
    int frame_len;   // N: analysis/synthesis window
    int hop_out;     // N / 2, synthesis hop
    int search;      // +- frames searched around the nominal position
    float rate;
    // Periodic Hann window of frame_len points; at a hop of frame_len/2 two overlapping windows
    // sum to exactly 1, so the overlap-add keeps unity gain.
    std::vector<float> window;
    std::vector<float> in;        // interleaved input not yet consumed
    std::vector<float> acc;       // overlap accumulator, frame_len frames
    std::vector<int16_t> out;     // interleaved output ready
    size_t out_read;              // frames already pulled from out
    double nominal;               // next nominal analysis position (frames into in)
    long prev;                    // previous chosen position, -1 before the first frame
};

static inline int in_frames(const HvTimeStretch *ts)
{
    return (int)(ts->in.size() / (size_t)ts->channels);
}

// Sum, not average, of all channels of one frame; only correlation uses it, and its normalization
// makes the scale irrelevant.
static inline float mono_at(const HvTimeStretch *ts, long frame)
{
    const float *p = &ts->in[(size_t)frame * ts->channels];
    float sum = 0.0f;
    for (int c = 0; c < ts->channels; c++)
        sum += p[c];
    return sum;
}

// Normalized cross-correlation of the mono sums of two len-frame stretches starting at frames a
// and b, sampling every step-th frame; the result lies in -1..1, and is 0 when either stretch is
// silent.
static double correlation(const HvTimeStretch *ts, long a, long b, int len, int step)
{
    double dot = 0.0, na = 0.0, nb = 0.0;
    for (int i = 0; i < len; i += step) {
        float x = mono_at(ts, a + i);
        float y = mono_at(ts, b + i);
        dot += (double)x * y;
        na += (double)x * x;
        nb += (double)y * y;
    }
    if (na <= 0.0 || nb <= 0.0)
        return 0.0;
    return dot / sqrt(na * nb);
}

HvTimeStretch *hv_time_stretch_create(int sample_rate, int channels)
{
    if (sample_rate <= 0 || channels <= 0 || channels > 8)
        return NULL;
    HvTimeStretch *ts = new (std::nothrow) HvTimeStretch();
    if (!ts)
        return NULL;
    ts->channels = channels;
    // At 48000 Hz this is 1920 frames, and at 8000 Hz 320; it is rounded down to even so hop_out
    // is exact.
    ts->frame_len = (sample_rate * 40 / 1000) & ~1;  // 40 ms windows
    // Sample rates below 1600 Hz would give fewer than 64 frames; the floor keeps a usable window.
    if (ts->frame_len < 64)
        ts->frame_len = 64;
    ts->hop_out = ts->frame_len / 2;
    // Search radius of 12 ms: 576 frames at 48000 Hz.
    ts->search = sample_rate * 12 / 1000;
    ts->rate = 1.0f;
    ts->window.resize((size_t)ts->frame_len);
    for (int i = 0; i < ts->frame_len; i++)
        ts->window[(size_t)i] = 0.5f - 0.5f * cosf(2.0f * (float)M_PI * (float)i / (float)ts->frame_len);
    ts->acc.assign((size_t)ts->frame_len * channels, 0.0f);
    // Called after acc is sized, because reset only zero-fills acc and never resizes it.
    hv_time_stretch_reset(ts);
    return ts;
}

void hv_time_stretch_free(HvTimeStretch *ts)
{
    delete ts;
}

void hv_time_stretch_set_rate(HvTimeStretch *ts, float rate)
{
    // !(rate > 0) also rejects NaN, and a rejected rate leaves the current one. process reads rate
    // once per call, so a new rate applies from the next push.
    if (!ts || !(rate > 0.0f))
        return;
    if (rate < 0.25f)
        rate = 0.25f;
    if (rate > 4.0f)
        rate = 4.0f;
    ts->rate = rate;
}

void hv_time_stretch_reset(HvTimeStretch *ts)
{
    if (!ts)
        return;
    ts->in.clear();
    ts->out.clear();
    ts->out_read = 0;
    // acc keeps its size of frame_len frames; only its contents are cleared.
    std::fill(ts->acc.begin(), ts->acc.end(), 0.0f);
    ts->nominal = 0.0;
    ts->prev = -1;
}

// Emits one hop of output per iteration until the buffered input cannot cover the next step.
// Example at 48000 Hz and rate 2: hop_in is 1920, so each 960 output frames consume about 1920
// input frames.
static void process(HvTimeStretch *ts)
{
    const int n = ts->frame_len;
    const int hop = ts->hop_out;
    const int ch = ts->channels;
    const double hop_in = hop * (double)ts->rate;
    for (;;) {
        long nominal = (long)ts->nominal;
        long lo = nominal - ts->search;
        if (lo < 0)
            lo = 0;
        long hi = nominal + ts->search;
        long need = hi + n;
        // The natural successor prev + hop must also have a whole frame buffered, since later
        // steps read a full frame from around there.
        if (ts->prev >= 0 && ts->prev + hop + n > need)
            need = ts->prev + hop + n;
        if (need > in_frames(ts))
            return;

        // The very first segment (prev < 0) is taken at the nominal position without any search.
        long chosen = nominal;
        if (ts->prev >= 0) {
            // Pick the segment that best continues the previous one's natural successor.
            long natural = ts->prev + hop;
            int len = hop;
            // Below any correlation value, so the first candidate is always taken.
            double best = -2.0;
            // Coarse pass: every fourth candidate in lo..hi, correlating every fourth frame.
            for (long c = lo; c <= hi; c += 4) {
                double r = correlation(ts, c, natural, len, 4);
                if (r > best) {
                    best = r;
                    chosen = c;
                }
            }
            // Fine pass: each candidate within 3 of the coarse winner, clipped to lo..hi, at every
            // second frame; it replaces the winner only on a strictly higher score.
            long rlo = chosen - 3 < lo ? lo : chosen - 3;
            long rhi = chosen + 3 > hi ? hi : chosen + 3;
            for (long c = rlo; c <= rhi; c++) {
                double r = correlation(ts, c, natural, len, 2);
                if (r > best) {
                    best = r;
                    chosen = c;
                }
            }
        }

        // Windowed overlap-add of the chosen segment into the accumulator.
        for (int i = 0; i < n; i++) {
            float w = ts->window[(size_t)i];
            const float *src = &ts->in[(size_t)(chosen + i) * ch];
            float *dst = &ts->acc[(size_t)i * ch];
            for (int c = 0; c < ch; c++)
                dst[c] += w * src[c];
        }
        // The first hop frames now hold both overlapping windows and are final; they are clipped
        // to the 16-bit range and rounded to the nearest integer.
        for (int i = 0; i < hop * ch; i++) {
            float v = ts->acc[(size_t)i];
            if (v > 32767.0f)
                v = 32767.0f;
            else if (v < -32768.0f)
                v = -32768.0f;
            ts->out.push_back((int16_t)lrintf(v));
        }
        // Shift the accumulator left by one hop and clear the freed tail, so the next segment's
        // first half overlaps this one's second half.
        memmove(ts->acc.data(), ts->acc.data() + (size_t)hop * ch, sizeof(float) * (size_t)(n - hop) * ch);
        std::fill(ts->acc.begin() + (size_t)(n - hop) * ch, ts->acc.end(), 0.0f);

        ts->prev = chosen;
        ts->nominal += hop_in;

        // Drop input that no later step can reach.
        long keep_from = (long)ts->nominal - ts->search;
        // The next step reads nothing before nominal - search (its lo) nor before prev + hop (its
        // natural successor), so the smaller of the two is the first frame that must stay.
        if (ts->prev + hop < keep_from)
            keep_from = ts->prev + hop;
        // Positions are indices into in, so after keep_from frames are erased, nominal and prev
        // shift down by the same amount.
        if (keep_from > 0) {
            ts->in.erase(ts->in.begin(), ts->in.begin() + (size_t)keep_from * ch);
            ts->nominal -= (double)keep_from;
            ts->prev -= keep_from;
        }
    }
}

// Converts and appends count frames, then runs as many stretch steps as the new input allows. An
// allocation failure anywhere in that, including output growth inside process, is caught and
// reported as -2.
int hv_time_stretch_push(HvTimeStretch *ts, const int16_t *frames, int count)
{
    if (!ts || !frames || count <= 0)
        return 0;
    try {
        size_t base = ts->in.size();
        ts->in.resize(base + (size_t)count * ts->channels);
        for (size_t i = 0; i < (size_t)count * ts->channels; i++)
            ts->in[base + i] = (float)frames[i];
        process(ts);
    } catch (...) {
        return -2;
    }
    return 0;
}

int hv_time_stretch_pending_input(HvTimeStretch *ts)
{
    if (!ts)
        return 0;
    // nominal is relative to the trimmed buffer, so this counts buffered frames at or past the
    // next nominal position.
    const long pending = (long)in_frames(ts) - (long)ts->nominal;
    return pending > 0 ? (int)pending : 0;
}

int hv_time_stretch_available(HvTimeStretch *ts)
{
    if (!ts)
        return 0;
    // out holds samples, while out_read counts frames.
    return (int)(ts->out.size() / (size_t)ts->channels - ts->out_read);
}

int hv_time_stretch_pull(HvTimeStretch *ts, int16_t *frames, int count)
{
    if (!ts || !frames || count <= 0)
        return 0;
    int avail = hv_time_stretch_available(ts);
    // Copies min(count, available) frames; when nothing is available it copies nothing and returns
    // 0.
    int n = count < avail ? count : avail;
    memcpy(frames, ts->out.data() + ts->out_read * ts->channels, sizeof(int16_t) * (size_t)n * ts->channels);
    ts->out_read += (size_t)n;
    // When everything has been read, out is emptied. Otherwise, once more than 65536 frames have
    // been read, the consumed prefix is erased so the buffer does not grow without bound.
    if (ts->out_read * ts->channels == ts->out.size()) {
        ts->out.clear();
        ts->out_read = 0;
    } else if (ts->out_read > 65536) {
        ts->out.erase(ts->out.begin(), ts->out.begin() + ts->out_read * ts->channels);
        ts->out_read = 0;
    }
    return n;
}
