// Time, sleeping and rate samplers.
#pragma once

#include "media/sdl/sdl_stdinc.h"

// Sleeps the full time, resuming after signals.
void SDL_Delay(Uint32 ms);
// Monotonic milliseconds.
Uint64 SDL_GetTickHR(void);
// Monotonic microseconds (same time base as SDL_GetTickHR).
Uint64 SDL_GetTickHRus(void);

// Events per second over the last SDL_SPEED_SAMPLER_CAPACITY events.
#define SDL_SPEED_SAMPLER_CAPACITY 10
typedef struct SDL_SpeedSampler {
    Uint64 samples[SDL_SPEED_SAMPLER_CAPACITY];  // event times in microseconds
    int capacity;
    int count;
    int first_index;
    int next_index;
    Uint64 last_log_time;  // ms
} SDL_SpeedSampler;

void SDL_SpeedSamplerReset(SDL_SpeedSampler *sampler);
// Records one event now and returns the rate; 0 with fewer than 2 events or no measurable
// time between them. With enable_log on, prints "<name>: <rate>" at most once a second.
float SDL_SpeedSamplerAdd(SDL_SpeedSampler *sampler, int enable_log, const char *log_tag);

// Bytes per second over a sliding window.
typedef struct SDL_SpeedSampler2 {
    Sint64 sample_range;           // ms
    Sint64 last_profile_tick;      // ms, start of the window
    Sint64 last_profile_duration;  // ms
    Sint64 last_profile_quantity;
    Sint64 last_profile_speed;
} SDL_SpeedSampler2;

void SDL_SpeedSampler2Reset(SDL_SpeedSampler2 *sampler, int sample_range);
Sint64 SDL_SpeedSampler2Add(SDL_SpeedSampler2 *sampler, int quantity);
Sint64 SDL_SpeedSampler2GetSpeed(SDL_SpeedSampler2 *sampler);

// Averaging profiler over the last max_sample measurements (3 when negative).
typedef struct SDL_Profiler {
    Sint64 total_elapsed;
    int total_counter;
    Sint64 sample_elapsed;
    int sample_counter;
    float sample_per_seconds;
    Sint64 average_elapsed;
    Sint64 begin_time;
    int max_sample;
} SDL_Profiler;

void SDL_ProfilerReset(SDL_Profiler *profiler, int max_sample);
void SDL_ProfilerBegin(SDL_Profiler *profiler);
// Returns the elapsed ms of this measurement.
Sint64 SDL_ProfilerEnd(SDL_Profiler *profiler);
