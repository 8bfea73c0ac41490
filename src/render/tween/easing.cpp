// Penner easing equations over (t elapsed, b start, c change, d duration).
#include <math.h>

#include "render/tween/tween.h"

namespace {

const double kHalfPi = 1.5707963267948966;
const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;

// The curves share (t elapsed, b start, c change, d duration). They start at b at t = 0 and end at
// or near b + c at t = d.
float linear(float t, float b, float c, float d) { return c * t / d + b; }

float quadIn(float t, float b, float c, float d) {
    float u = t / d;
    return c * u * u + b;
}
float quadOut(float t, float b, float c, float d) {
    float u = t / d;
    return -c * u * (u - 2.0f) + b;
}
// InOut variants measure t in half durations, so u runs from 0 to 2. For t = d/2, u = 1 takes the
// second branch: -c/2 * (0 * -2 - 1) + b = b + c/2.
float quadInOut(float t, float b, float c, float d) {
    float u = t / (d / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u + b;
    return -c / 2.0f * ((u - 1.0f) * (u - 3.0f) - 1.0f) + b;
}

float cubicIn(float t, float b, float c, float d) {
    float u = t / d;
    return c * u * u * u + b;
}
float cubicOut(float t, float b, float c, float d) {
    float u = t / d - 1.0f;
    return c * (u * u * u + 1.0f) + b;
}
// The second half shifts u down by 2, so it runs from -1 to 0 and mirrors the first half about the
// midpoint.
float cubicInOut(float t, float b, float c, float d) {
    float u = t / (d / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u * u + b;
    u -= 2.0f;
    return c / 2.0f * (u * u * u + 2.0f) + b;
}

float quartIn(float t, float b, float c, float d) {
    float u = t / d;
    return c * u * u * u * u + b;
}
float quartOut(float t, float b, float c, float d) {
    float u = t / d - 1.0f;
    return -c * (u * u * u * u - 1.0f) + b;
}
float quartInOut(float t, float b, float c, float d) {
    float u = t / (d / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u * u * u + b;
    u -= 2.0f;
    return -c / 2.0f * (u * u * u * u - 2.0f) + b;
}

float quintIn(float t, float b, float c, float d) {
    float u = t / d;
    return c * u * u * u * u * u + b;
}
float quintOut(float t, float b, float c, float d) {
    float u = t / d - 1.0f;
    return c * (u * u * u * u * u + 1.0f) + b;
}
float quintInOut(float t, float b, float c, float d) {
    float u = t / (d / 2.0f);
    if (u < 1.0f) return c / 2.0f * u * u * u * u * u + b;
    u -= 2.0f;
    return c / 2.0f * (u * u * u * u * u + 2.0f) + b;
}

float sineIn(float t, float b, float c, float d) {
    // At t = 0 cos is 1 and the value is b. At t = d, cos(pi/2) is 0 and the value is b + c.
    return -c * (float)cos(t / d * kHalfPi) + c + b;
}
float sineOut(float t, float b, float c, float d) { return c * (float)sin(t / d * kHalfPi) + b; }
float sineInOut(float t, float b, float c, float d) {
    return -c / 2.0f * ((float)cos(kPi * t / d) - 1.0f) + b;
}

// t must stay within 0..d. Outside that range 1 - u*u turns negative and sqrt gives NaN.
float circIn(float t, float b, float c, float d) {
    float u = t / d;
    return -c * ((float)sqrt(1.0f - u * u) - 1.0f) + b;
}
float circOut(float t, float b, float c, float d) {
    float u = t / d - 1.0f;
    return c * (float)sqrt(1.0f - u * u) + b;
}
float circInOut(float t, float b, float c, float d) {
    float u = t / (d / 2.0f);
    if (u < 1.0f) return -c / 2.0f * ((float)sqrt(1.0f - u * u) - 1.0f) + b;
    u -= 2.0f;
    return c / 2.0f * ((float)sqrt(1.0f - u * u) + 1.0f) + b;
}

float expoIn(float t, float b, float c, float d) {
    // 2^(10(u - 1)) is 2^-10 at u = 0, not 0, so t = 0 returns b exactly rather than b + c/1024.
    if (t == 0.0f) return b;
    return c * (float)pow(2.0, 10.0f * (t / d - 1.0f)) + b;
}
float expoOut(float t, float b, float c, float d) {
    // Likewise 1 - 2^-10 falls short of 1, so t = d returns b + c exactly.
    if (t == d) return b + c;
    return c * (1.0f - (float)pow(2.0, -10.0f * t / d)) + b;
}
float expoInOut(float t, float b, float c, float d) {
    if (t == 0.0f) return b;
    if (t == d) return b + c;
    float u = t / (d / 2.0f);
    if (u < 1.0f) return c / 2.0f * (float)pow(2.0, 10.0f * (u - 1.0f)) + b;
    return c / 2.0f * (2.0f - (float)pow(2.0, -10.0f * (u - 1.0f))) + b;
}

float backIn(float t, float b, float c, float d) {
    float u = t / d;
    // 2.70158 is 1.70158 + 1, the (s + 1) * u - s form with s = 1.70158. The value first dips
    // below b: at u = 0.5 it is b + c * 0.25 * (1.35079 - 1.70158), about b - 0.088c.
    return c * u * u * (2.70158f * u - 1.70158f) + b;
}
float backOut(float t, float b, float c, float d) {
    float u = t / d - 1.0f;
    return c * (u * u * (2.70158f * u + 1.70158f) + 1.0f) + b;
}
float backInOut(float t, float b, float c, float d) {
    // The two-sided curve enlarges the overshoot factor by 1.525, giving s of about 2.595.
    float s = 1.70158f * 1.525f;
    float u = t / (d * 0.5f);
    if (u < 1.0f) return c * 0.5f * (u * u * ((s + 1.0f) * u - s)) + b;
    float v = u - 2.0f;
    return c * 0.5f * (v * v * ((s + 1.0f) * v + s) + 2.0f) + b;
}

float bounceOut(float t, float b, float c, float d) {
    float u = t / d;
    // The curve is four parabolas sharing the factor 7.5625; the later three are centred on their
    // range's midpoint and lifted by 0.75, 0.9375 and 0.984375. At u = 1 the last piece gives
    // 7.5625 * 0.04545456² + 0.984375, about 1, so the value ends near b + c.
    if (u < 0.36363637f) return c * (7.5625f * u * u) + b;
    if (u < 0.72727275f) {
        u -= 0.54545456f;
        return c * (7.5625f * u * u + 0.75f) + b;
    }
    if (u < 0.9090909090909091) {
        u -= 0.8181818f;
        return c * (7.5625f * u * u + 0.9375f) + b;
    }
    u -= 0.95454544f;
    return c * (7.5625f * u * u + 0.984375f) + b;
}
// bounceIn mirrors bounceOut in both time and value: at t = 0, bounceOut(d) is about c, which
// gives b.
float bounceIn(float t, float b, float c, float d) { return c - bounceOut(d - t, 0.0f, c, d) + b; }
float bounceInOut(float t, float b, float c, float d) {
    // Each half plays a full bounce at double speed and half height. The second half starts from
    // c/2, so the two halves meet at b + c/2.
    if (t < d / 2.0f) return bounceIn(t * 2.0f, 0.0f, c, d) * 0.5f + b;
    return bounceOut(t * 2.0f - d, 0.0f, c, d) * 0.5f + c * 0.5f + b;
}

float elasticIn(float t, float b, float c, float d) {
    if (t == 0.0f) return b;
    float u = t / d;
    if (u == 1.0f) return b + c;
    // The period is 0.3 of the duration and the phase shift is a quarter of a period. So as u
    // nears 1, the sine nears sin(-pi/2) = -1 and the value nears b + c, matching the early
    // return.
    float p = d * 0.3f;
    float s = p / 4.0f;
    u -= 1.0f;
    return b - (float)(c * pow(2.0, 10.0f * u) * sin((u * d - s) * kTwoPi / p));
}
float elasticOut(float t, float b, float c, float d) {
    if (t == 0.0f) return b;
    float u = t / d;
    if (u == 1.0f) return b + c;
    float p = d * 0.3f;
    float s = p / 4.0f;
    return (float)(c * pow(2.0, -10.0f * u) * sin((u * d - s) * kTwoPi / p)) + c + b;
}
float elasticInOut(float t, float b, float c, float d) {
    if (t == 0.0f) return b;
    float u = t / (d / 2.0f);
    if (u == 2.0f) return b + c;
    // At t = d/2 the shifted u is 0 and w = -pi/2, so the second branch gives c * 1 * -1 * 0.5 + c
    // + b = b + c/2.
    float p = d * 0.45000002f;
    float s = p / 4.0f;
    u -= 1.0f;
    double w = (u * d - s) * kTwoPi / p;
    if (u < 0.0f) return -0.5f * (float)(c * pow(2.0, 10.0f * u) * sin(w)) + b;
    return (float)(c * pow(2.0, -10.0f * u) * sin(w) * 0.5) + c + b;
}

}  // namespace

// The valid types form the dense range 0 to 32, ending before EaseTypeCount.
bool easeType_isValid(int32_t type) { return type >= 0 && type < EaseTypeCount; }

float getEasedata(const EaseParameters* e) {
    if (!e) return 0.0f;
    float t = e->time, b = e->start, c = e->change, d = e->duration;
    switch (e->type) {
    case BackIn: return backIn(t, b, c, d);
    case BackOut: return backOut(t, b, c, d);
    case BackInOut: return backInOut(t, b, c, d);
    case Bouncein: return bounceIn(t, b, c, d);
    case Bounceout: return bounceOut(t, b, c, d);
    case Bounceinout: return bounceInOut(t, b, c, d);
    case CircIn: return circIn(t, b, c, d);
    case CircOut: return circOut(t, b, c, d);
    case CircInOut: return circInOut(t, b, c, d);
    case CubicIn: return cubicIn(t, b, c, d);
    case CubicOut: return cubicOut(t, b, c, d);
    case CubicInOut: return cubicInOut(t, b, c, d);
    case ElasticIn: return elasticIn(t, b, c, d);
    case ElasticOut: return elasticOut(t, b, c, d);
    case ElasticInOut: return elasticInOut(t, b, c, d);
    case ExpoIn: return expoIn(t, b, c, d);
    case ExpoOut: return expoOut(t, b, c, d);
    case ExpoInOut: return expoInOut(t, b, c, d);
    case LinearIn:
    case LinearOut:
    case LinearInOut: return linear(t, b, c, d);
    case QuadIn: return quadIn(t, b, c, d);
    case QuadOut: return quadOut(t, b, c, d);
    case QuadInOut: return quadInOut(t, b, c, d);
    case QuartIn: return quartIn(t, b, c, d);
    case QuartOut: return quartOut(t, b, c, d);
    case QuartInOut: return quartInOut(t, b, c, d);
    case QuintIn: return quintIn(t, b, c, d);
    case QuintOut: return quintOut(t, b, c, d);
    case QuintInOut: return quintInOut(t, b, c, d);
    case SineIn: return sineIn(t, b, c, d);
    case SineOut: return sineOut(t, b, c, d);
    case SineInOut: return sineInOut(t, b, c, d);
    default: return 0.0f;
    }
}
