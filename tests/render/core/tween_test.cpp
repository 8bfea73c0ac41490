// Easing curves against independent closed forms, and tween frame counting.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "render/tween/tween.h"

namespace {

// Normalised reference curves f(u), u in [0, 1], written in their symmetric forms
// (out(u) = 1 - in(1 - u), inOut from in) rather than the implementation's algebra.
using Curve = std::function<double(double)>;

// Mirrors an in curve: for quad, out(0.5) = 1 - 0.25 = 0.75.
Curve outOf(Curve in) {
    return [in](double u) { return 1 - in(1 - u); };
}
// The first half runs the in curve on doubled time and halves it, the second half is its mirror;
// both branches give 0.5 at u = 0.5 because in(1) = 1.
Curve inOutOf(Curve in) {
    return [in](double u) { return u < 0.5 ? in(2 * u) / 2 : 1 - in(2 - 2 * u) / 2; };
}

// With overshoot s the curve dips below 0 before rising, and it reaches exactly 1 at u = 1.
double backIn(double u, double s) { return u * u * ((s + 1) * u - s); }
// Four parabolas with n = 121/16 = 7.5625, split at 4/11, 8/11 and 10/11; at u = 1 the last arc
// gives 7.5625 * (0.5/11)^2 + 0.984375 = 0.015625 + 0.984375 = 1.
double bounceOut(double u) {
    const double n = 121.0 / 16.0;
    if (u < 4.0 / 11) return n * u * u;
    if (u < 8.0 / 11) return n * (u - 6.0 / 11) * (u - 6.0 / 11) + 0.75;
    if (u < 10.0 / 11) return n * (u - 9.0 / 11) * (u - 9.0 / 11) + 0.9375;
    return n * (u - 10.5 / 11) * (u - 10.5 / 11) + 0.984375;
}
double elasticIn(double u, double period) {
    // Both endpoints are returned exactly so the sine term's rounding cannot move them.
    if (u == 0) return 0;
    if (u == 1) return 1;
    return -std::pow(2, 10 * (u - 1)) * std::sin((u - 1 - period / 4) * 2 * M_PI / period);
}

Curve reference(int type) {
    Curve quad = [](double u) { return u * u; };
    Curve cubic = [](double u) { return u * u * u; };
    Curve quart = [](double u) { return std::pow(u, 4); };
    Curve quint = [](double u) { return std::pow(u, 5); };
    Curve sine = [](double u) { return 1 - std::cos(u * M_PI / 2); };
    Curve circ = [](double u) { return 1 - std::sqrt(1 - u * u); };
    // u = 0 is special because 2^(10 * -1) is about 0.001, not 0.
    Curve expo = [](double u) { return u == 0 ? 0 : std::pow(2, 10 * (u - 1)); };
    Curve back = [](double u) { return backIn(u, 1.70158); };
    Curve bounceIn = [](double u) { return 1 - bounceOut(1 - u); };
    Curve elastic = [](double u) { return elasticIn(u, 0.3); };
    Curve linear = [](double u) { return u; };
    switch (type) {
    case BackIn: return back;
    case BackOut: return outOf(back);
    // The in-out back curve uses a larger overshoot, 1.70158 * 1.525, than the in and out curves.
    case BackInOut: return inOutOf([](double u) { return backIn(u, 1.70158 * 1.525); });
    case Bouncein: return bounceIn;
    case Bounceout: return bounceOut;
    case Bounceinout: return inOutOf(bounceIn);
    case CircIn: return circ;
    case CircOut: return outOf(circ);
    case CircInOut: return inOutOf(circ);
    case CubicIn: return cubic;
    case CubicOut: return outOf(cubic);
    case CubicInOut: return inOutOf(cubic);
    case ElasticIn: return elastic;
    case ElasticOut: return outOf(elastic);
    // The in-out elastic curve uses a period of 0.45 instead of 0.3.
    case ElasticInOut: return inOutOf([](double u) { return elasticIn(u, 0.45); });
    case ExpoIn: return expo;
    case ExpoOut: return outOf(expo);
    // Written directly rather than through inOutOf, with both endpoints returned exactly for the
    // same reason as expo.
    case ExpoInOut: return [](double u) {
        if (u == 0 || u == 1) return u;
        return u < 0.5 ? std::pow(2, 20 * u - 10) / 2 : 1 - std::pow(2, 10 - 20 * u) / 2;
    };
    case LinearIn:
    case LinearOut:
    case LinearInOut: return linear;
    case QuadIn: return quad;
    case QuadOut: return outOf(quad);
    case QuadInOut: return inOutOf(quad);
    case QuartIn: return quart;
    case QuartOut: return outOf(quart);
    case QuartInOut: return inOutOf(quart);
    case QuintIn: return quint;
    case QuintOut: return outOf(quint);
    case QuintInOut: return inOutOf(quint);
    case SineIn: return sine;
    case SineOut: return outOf(sine);
    case SineInOut: return inOutOf(sine);
    }
    // Any type outside the switch gets no reference; the test asserts one exists, so every type
    // below EaseTypeCount has a case here.
    return nullptr;
}

float eased(int type, float t, float b, float c, float d) {
    // Aggregate initialisation, so the order b, t, d, c, type must follow the declaration order of
    // the fields in EaseParameters.
    EaseParameters e = {b, t, d, c, type};
    return getEasedata(&e);
}

// Each curve is sampled at all 61 frames of a 60-frame ease from 10 by -4, e.g. QuadIn at t = 30
// expects 10 - 4 * 0.25 = 9; the tolerance 2e-4 * 4 = 8e-4 allows float arithmetic.
TEST(Easing, EveryCurveMatchesItsIndependentForm) {
    const float b = 10.0f, c = -4.0f, d = 60.0f;
    for (int type = 0; type < EaseTypeCount; type++) {
        Curve f = reference(type);
        ASSERT_TRUE(f) << type;
        for (int t = 0; t <= 60; t++) {
            double expected = b + c * f(t / (double)d);
            EXPECT_NEAR(expected, eased(type, (float)t, b, c, d), 2e-4 * std::fabs(c))
                << "type " << type << " t " << t;
        }
    }
}

TEST(Easing, EndpointsAreStartAndEnd) {
    const float starts[] = {0.0f, 60.0f, -1.5707964f};
    const float changes[] = {1.0f, 80.0f, 3.0f};
    const float durations[] = {30.0f, 60.0f, 7.0f};
    for (int type = 0; type < EaseTypeCount; type++)
        for (int k = 0; k < 3; k++) {
            float b = starts[k], c = changes[k], d = durations[k];
            // Tolerances scale with the magnitude of the expected value so the large start of 60
            // and the small -pi/2 are judged alike.
            EXPECT_NEAR(b, eased(type, 0, b, c, d), 1e-5 * (1 + std::fabs(b))) << type;
            EXPECT_NEAR(b + c, eased(type, d, b, c, d), 1e-5 * (1 + std::fabs(b + c))) << type;
        }
}

TEST(Easing, InOutCurvesAreContinuousAtHalfTime) {
    for (int type : {QuadInOut, CircInOut, CubicInOut, SineInOut, QuartInOut, QuintInOut}) {
        // Halfway through an ease from 2 by 8 every in-out curve must give 2 + 8 * 0.5 = 6.
        float half = eased(type, 30, 2, 8, 60);
        EXPECT_NEAR(6.0f, half, 1e-5) << type;
        // Circ has an infinite slope at half time; a real jump would be of order c.
        EXPECT_NEAR(half, eased(type, 29.999f, 2, 8, 60), 0.05) << type;
        EXPECT_NEAR(half, eased(type, 30.001f, 2, 8, 60), 0.05) << type;
    }
}

// u = 30/60 = 0.5 falls in the second arc (4/11 <= 0.5 < 8/11); with the float 6/11 the arc gives
// 7.5625 * 0.0020661 + 0.75 = 0.765625, so the expected value is 1 + 2 * 0.765625 = 2.53125, and
// EXPECT_FLOAT_EQ requires the same float breakpoint.
TEST(Easing, BounceOutUsesItsFloatBreakpoints) {
    float b = 1, c = 2;
    float expected = b + c * (7.5625f * (0.5f - 0.54545456f) * (0.5f - 0.54545456f) + 0.75f);
    EXPECT_FLOAT_EQ(expected, eased(Bounceout, 30, b, c, 60));
}

// Types 0 to 32 are valid; for the invalid ones the tween's value stays 0 for 12 updates, beyond
// its 10-frame duration.
TEST(Easing, UnknownTypesGiveZero) {
    for (int type : {33, 34, 100, -1}) {
        EXPECT_FALSE(easeType_isValid(type));
        Tween tw;
        tween_setup(&tw, 10, type, 5, 9);
        tween_play(&tw);
        for (int i = 0; i < 12; i++) {
            update(&tw);
            EXPECT_EQ(0.0f, tw.value) << type;
        }
    }
    EXPECT_TRUE(easeType_isValid(0));
    EXPECT_TRUE(easeType_isValid(32));
}

TEST(Tween, FirstUpdateShowsTimeOneAndTheNthShowsTheEnd) {
    Tween tw;
    // Setting up leaves step 0, so nothing advances until tween_play.
    tween_setup(&tw, 60, LinearIn, 0, 1);
    EXPECT_EQ(0.0f, tw.value);
    EXPECT_EQ(0, tw.step);
    tween_play(&tw);
    // The time advances before the ease is evaluated, so the first update already shows time 1,
    // i.e. 1/60.
    update(&tw);
    EXPECT_FLOAT_EQ(1.0f / 60, tw.value);
    EXPECT_FLOAT_EQ(1.0f / 60, tw.progress);
    for (int i = 2; i < 60; i++) {
        update(&tw);
        EXPECT_FALSE(tween_finished(&tw)) << i;
    }
    update(&tw);
    EXPECT_TRUE(tween_finished(&tw));
    EXPECT_FLOAT_EQ(1.0f, tw.value);
    // An update after the end keeps the final value and sets step back to 0.
    update(&tw);  // past the end: stays, stops stepping
    EXPECT_FLOAT_EQ(1.0f, tw.value);
    EXPECT_EQ(0, tw.step);
    EXPECT_TRUE(tween_finished(&tw));
}

TEST(Tween, FrameCountsForTheDurationsTheCoreUses) {
    for (int frames : {1, 30, 60, 90}) {
        for (int type : {CircIn, CubicIn, ElasticOut}) {
            Tween tw;
            tween_setup(&tw, (float)frames, type, 3, -2);
            tween_play(&tw);
            int updates = 0;
            // The cap of 1000 updates ends the loop if a tween never reports finished; frames = 1
            // must finish in a single update.
            while (!tween_finished(&tw) && updates < 1000) {
                update(&tw);
                updates++;
            }
            EXPECT_EQ(frames, updates) << frames << " type " << type;
            EXPECT_NEAR(-2.0f, tw.value, 1e-5);
        }
    }
}

TEST(Tween, PauseStopAndGroups) {
    Tween a, b;
    Tween* group[2] = {&a, &b};
    const float starts[2] = {0, 10}, ends[2] = {30, 0};
    // setTween both sets up and starts every tween in the group, hence step 1 without a play call.
    setTween(group, 30, starts, ends, LinearIn, 2);
    EXPECT_EQ(1, a.step);
    EXPECT_EQ(1, b.step);
    tween_update(group, 2);
    EXPECT_FLOAT_EQ(1.0f, a.value);
    // b runs from 10 to 0 over 30 frames, so one linear step takes it to 10 - 10/30.
    EXPECT_FLOAT_EQ(10.0f - 1.0f / 3, b.value);
    tween_pause(&a);
    // The count limits the update to the first count entries, so b is left at time 1 while paused
    // a keeps its value.
    tween_update(group, 1);  // only the first of the group
    EXPECT_FLOAT_EQ(1.0f, a.value);
    EXPECT_FLOAT_EQ(1.0f, b.time);
    tween_play(&a);
    tween_update(group, 1);
    EXPECT_FLOAT_EQ(2.0f, a.value);
    // Stopping resets step and time, and a stopped tween is not reported as finished.
    tween_stop(&a);
    EXPECT_EQ(0, a.step);
    EXPECT_EQ(0.0f, a.time);
    EXPECT_FALSE(tween_finished(&a));
    // Null records are ignored.
    update(nullptr);
    tween_play(nullptr);
    EXPECT_FALSE(tween_finished(nullptr));
    EXPECT_EQ(0.0f, getEasedata(nullptr));
}

}  // namespace
