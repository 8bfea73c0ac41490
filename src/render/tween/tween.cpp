/*
 * Drives frame-counted tweens. tween_setup fills a Tween and copies its start, change, duration
 * and type into the EaseParameters. play and pause set the step added per update. Each update
 * advances time by step, clamps it at the duration, copies time into the ease parameters, and
 * stores getEasedata's result as the value. setTween and tween_update apply the same calls across
 * an array of tween pointers.
 */
#include "render/tween/tween.h"

#include <string.h>

void tween_setup(Tween* tween, float frames, int32_t easeType, float start, float end) {
    if (!tween) return;
    // Zeroing leaves step at 0, so a tween that has just been set up stays paused until
    // tween_play.
    memset(tween, 0, sizeof(*tween));
    tween->duration = frames;
    tween->start = start;
    tween->change = end - start;
    tween->value = start;
    tween->ease.start = start;
    tween->ease.time = 0.0f;
    tween->ease.duration = frames;
    tween->ease.change = tween->change;
    tween->ease.type = easeType;
}

void tween_play(Tween* tween) {
    if (tween) tween->step = 1;
}

void tween_pause(Tween* tween) {
    if (tween) tween->step = 0;
}

void tween_stop(Tween* tween) {
    if (!tween) return;
    tween->step = 0;
    tween->time = 0.0f;
}

bool tween_finished(const Tween* tween) { return tween && tween->time == tween->duration; }

void tick(Tween* tween) {
    if (!tween) return;
    tween->time += (float)tween->step;
    // With duration 30, the thirtieth update brings time to 30 and does not clamp. A further
    // update would give 31, which is clamped back to 30 with step set to 0. tween_finished is true
    // as soon as time equals the duration.
    if (tween->time > tween->duration) {
        tween->time = tween->duration;
        tween->step = 0;
    }
}

void runEasing(Tween* tween) {
    if (tween) tween->value = getEasedata(&tween->ease);
}

void update(Tween* tween) {
    if (!tween) return;
    tick(tween);
    tween->progress = tween->time / tween->duration;
    tween->ease.time = tween->time;
    runEasing(tween);
}

void setTween(Tween** tweens, float frames, const float* starts, const float* ends,
              int32_t easeType, int count) {
    if (!tweens || !starts || !ends) return;
    for (int j = 0; j < count; j++) {
        tween_setup(tweens[j], frames, easeType, starts[j], ends[j]);
        tween_play(tweens[j]);
    }
}

void tween_update(Tween** tweens, int count) {
    if (!tweens) return;
    for (int j = 0; j < count; j++) update(tweens[j]);
}
