#pragma once
#include <stdbool.h>
#include <stdint.h>

// Frame-counted tweens carrying one float along an easing curve.

typedef enum EaseTypes {
    BackIn = 0,
    BackOut = 1,
    BackInOut = 2,
    Bouncein = 3,
    Bounceout = 4,
    Bounceinout = 5,
    CircIn = 6,
    CircOut = 7,
    CircInOut = 8,
    CubicIn = 9,
    CubicOut = 10,
    CubicInOut = 11,
    ElasticIn = 12,
    ElasticOut = 13,
    ElasticInOut = 14,
    ExpoIn = 15,
    ExpoOut = 16,
    ExpoInOut = 17,
    LinearIn = 18,
    LinearOut = 19,
    LinearInOut = 20,
    QuadIn = 21,
    QuadOut = 22,
    QuadInOut = 23,
    QuartIn = 24,
    QuartOut = 25,
    QuartInOut = 26,
    QuintIn = 27,
    QuintOut = 28,
    QuintInOut = 29,
    SineIn = 30,
    SineOut = 31,
    SineInOut = 32,
    EaseTypeCount = 33
} EaseTypes;

typedef struct EaseParameters {
    float start;     // b
    float time;      // t, frames elapsed
    float duration;  // d, frames
    float change;    // c
    int32_t type;    // EaseTypes
} EaseParameters;

typedef struct Tween {
    int32_t step;  // frames added per update: 1 playing, 0 paused/finished
    float time;
    float duration;
    int32_t repeat;  // 0: stop at the end
    float value;
    float progress;
    float start;
    float change;
    EaseParameters ease;
} Tween;

#ifdef __cplusplus
extern "C" {
#endif

bool easeType_isValid(int32_t type);

void tween_setup(Tween* tween, float frames, int32_t easeType, float start, float end);
void tween_play(Tween* tween);
void tween_pause(Tween* tween);
void tween_stop(Tween* tween);
bool tween_finished(const Tween* tween);
// One frame: tick, then progress and the eased value. The first update already shows time 1.
void update(Tween* tween);
void tick(Tween* tween);
void setTween(Tween** tweens, float frames, const float* starts, const float* ends,
              int32_t easeType, int count);
void tween_update(Tween** tweens, int count);
// Eased value for (t, b, c, d); an unknown type gives 0.
float getEasedata(const EaseParameters* parameters);
void runEasing(Tween* tween);

#ifdef __cplusplus
}
#endif
