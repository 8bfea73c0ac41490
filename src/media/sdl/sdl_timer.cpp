/*
 * Provides monotonic clocks, a full-length sleep and three independent rate meters.
 * SDL_SpeedSampler keeps a ring of recent event times in microseconds and reports events per
 * second across it; SDL_SpeedSampler2 folds quantities into a sliding millisecond window;
 * SDL_Profiler averages the durations between Begin and End. Each meter should be reset before
 * use, and each reads the clock itself on every call.
 */
#include "media/sdl/sdl_timer.h"

extern "C" {
#include <libavutil/log.h>
}

#include <errno.h>
#include <string.h>
#include <time.h>

void SDL_Delay(Uint32 ms)
{
    struct timespec remaining;
    remaining.tv_sec = ms / 1000;
    remaining.tv_nsec = (long)(ms % 1000) * 1000000L;
    // nanosleep writes the unslept time back into remaining, so after a signal the loop sleeps
    // only what is left; any other error ends the sleep.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

Uint64 SDL_GetTickHRus(void)
{
    struct timespec now;
    // Falls back to wall-clock time only when the monotonic clock cannot be read.
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        clock_gettime(CLOCK_REALTIME, &now);
    return (Uint64)now.tv_sec * 1000000ULL + (Uint64)now.tv_nsec / 1000ULL;
}

Uint64 SDL_GetTickHR(void)
{
    return SDL_GetTickHRus() / 1000ULL;
}

void SDL_SpeedSamplerReset(SDL_SpeedSampler *sampler)
{
    if (!sampler)
        return;
    memset(sampler, 0, sizeof(*sampler));
    sampler->capacity = SDL_SPEED_SAMPLER_CAPACITY;
}

float SDL_SpeedSamplerAdd(SDL_SpeedSampler *sampler, int enable_log, const char *log_tag)
{
    if (!sampler)
        return 0.0f;
    // A record that was never reset (capacity out of range) is reset here, dropping any stored
    // events.
    if (sampler->capacity <= 0 || sampler->capacity > SDL_SPEED_SAMPLER_CAPACITY)
        SDL_SpeedSamplerReset(sampler);

    Uint64 now = SDL_GetTickHRus();
    sampler->samples[sampler->next_index] = now;
    // Ring write: once full, next_index equals first_index, so the newest time overwrites the
    // oldest and first_index advances past it.
    sampler->next_index = (sampler->next_index + 1) % sampler->capacity;
    if (sampler->count < sampler->capacity)
        sampler->count++;
    else
        sampler->first_index = (sampler->first_index + 1) % sampler->capacity;

    if (sampler->count < 2)
        return 0.0f;

    Uint64 oldest = sampler->samples[sampler->first_index];
    Uint64 newest = now;
    // Events within one clock step give no measurable interval: report no rate rather than
    // dividing by zero.
    if (newest <= oldest)
        return 0.0f;
    // Ten events spread over 900,000 µs give 9 intervals: 9 × 1,000,000 / 900,000 = 10 per second.
    float samples_per_second = (float)((double)(sampler->count - 1) * 1000000.0 / (double)(newest - oldest));

    if (enable_log) {
        Uint64 now_ms = now / 1000ULL;
        // The first log line appears at once because last_log_time starts at 0.
        if (sampler->last_log_time == 0 || now_ms - sampler->last_log_time >= 1000) {
            sampler->last_log_time = now_ms;
            av_log(NULL, AV_LOG_WARNING, "%s: %.2f\n", log_tag ? log_tag : "speed", samples_per_second);
        }
    }
    return samples_per_second;
}

void SDL_SpeedSampler2Reset(SDL_SpeedSampler2 *sampler, int sample_range)
{
    if (!sampler)
        return;
    memset(sampler, 0, sizeof(*sampler));
    // A range of zero or less becomes 1 ms so the later divisions by the range never divide by
    // zero.
    sampler->sample_range = sample_range > 0 ? sample_range : 1;
    sampler->last_profile_tick = (Sint64)SDL_GetTickHR();
}

Sint64 SDL_SpeedSampler2Add(SDL_SpeedSampler2 *sampler, int quantity)
{
    if (!sampler)
        return 0;
    if (sampler->sample_range <= 0)
        sampler->sample_range = 1;
    if (quantity < 0)
        return 0;

    Sint64 sample_range = sampler->sample_range;
    Sint64 last_tick = sampler->last_profile_tick;
    Sint64 last_duration = sampler->last_profile_duration;
    Sint64 last_quantity = sampler->last_profile_quantity;
    Sint64 now = (Sint64)SDL_GetTickHR();
    Sint64 elapsed = now - last_tick;

    // Also restarts when the clock went back. The new quantity is spread over a whole window: 500
    // in a 1000 ms range gives 500 per second.
    if (elapsed < 0 || elapsed >= sample_range) {
        // A gap of a whole window: start a new one.
        sampler->last_profile_tick = now;
        sampler->last_profile_duration = sample_range;
        sampler->last_profile_quantity = quantity;
        sampler->last_profile_speed = quantity * 1000 / sample_range;
        return sampler->last_profile_speed;
    }

    Sint64 new_quantity = last_quantity + quantity;
    Sint64 new_duration = last_duration + elapsed;
    // Trims the window by scaling the quantity down in proportion: 500 over 1200 ms in a 1000 ms
    // range becomes 416 over 1000 ms, that is 416 per second.
    if (new_duration > sample_range) {
        new_quantity = new_quantity * sample_range / new_duration;
        new_duration = sample_range;
    }
    // The tick moves to each call's time, so elapsed always measures from the previous add rather
    // than from a fixed window start.
    sampler->last_profile_tick = now;
    sampler->last_profile_duration = new_duration;
    sampler->last_profile_quantity = new_quantity;
    if (new_duration > 0)
        sampler->last_profile_speed = new_quantity * 1000 / new_duration;
    return sampler->last_profile_speed;
}

Sint64 SDL_SpeedSampler2GetSpeed(SDL_SpeedSampler2 *sampler)
{
    if (!sampler)
        return 0;
    Sint64 now = (Sint64)SDL_GetTickHR();
    Sint64 elapsed = now - sampler->last_profile_tick;
    // No add within a whole range reports 0 instead of a stale speed.
    if (elapsed < 0 || elapsed >= sampler->sample_range)
        return 0;
    return sampler->last_profile_speed;
}

void SDL_ProfilerReset(SDL_Profiler *profiler, int max_sample)
{
    if (!profiler)
        return;
    memset(profiler, 0, sizeof(*profiler));
    // A max_sample of 0 turns statistics off; SDL_ProfilerEnd then only returns the delta.
    profiler->max_sample = max_sample < 0 ? 3 : max_sample;
}

void SDL_ProfilerBegin(SDL_Profiler *profiler)
{
    if (!profiler)
        return;
    profiler->begin_time = (Sint64)SDL_GetTickHR();
}

Sint64 SDL_ProfilerEnd(SDL_Profiler *profiler)
{
    if (!profiler)
        return 0;
    Sint64 delta = (Sint64)SDL_GetTickHR() - profiler->begin_time;

    if (profiler->max_sample > 0) {
        profiler->total_elapsed += delta;
        profiler->total_counter += 1;
        profiler->sample_elapsed += delta;
        profiler->sample_counter += 1;
        // Approximates dropping the oldest sample: with max_sample 3 and three 20 ms samples, a 40
        // ms one gives 100 − 20 = 80 ms over 3 samples, an average of 26.
        if (profiler->sample_counter > profiler->max_sample) {
            // Keep a running window: drop one average measurement.
            profiler->sample_elapsed -= profiler->average_elapsed;
            profiler->sample_counter -= 1;
        }
        if (profiler->sample_counter > 0)
            profiler->average_elapsed = profiler->sample_elapsed / profiler->sample_counter;
        // Measurements per second over the window: 3 samples in 80 ms give 37.5.
        if (profiler->sample_elapsed > 0)
            profiler->sample_per_seconds = (float)profiler->sample_counter * 1000.0f / (float)profiler->sample_elapsed;
    }
    return delta;
}
