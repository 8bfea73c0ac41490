/*
 * Implements the MediaLayout functions: reset, validation, eye rectangles, names, a description
 * for people and a ';'-separated text form. mediaLayout_init gives the all-zero plain layout,
 * which mediaLayout_validate restores whenever a check fails. mediaLayout_fromText starts from
 * that plain layout, fills it key by key, marks it described and validates it with the picture
 * size unknown. mediaLayout_toText writes only non-zero numbers, so its text reads back through
 * fromText to the same values.
 */
#include "base/media_layout.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies text into the caller's buffer, truncated to fit with its terminator; a null buffer or a
// size of zero or less writes nothing, so callers can pass no reason buffer.
void say(char* reason, int size, const std::string& text) {
    if (reason && size > 0) std::snprintf(reason, static_cast<size_t>(size), "%s", text.c_str());
}

// Needed because comparisons with NaN are false: a NaN crop would pass both crops[i] < 0 and
// crops[i] >= 1 unchecked.
bool isNumber(double v) { return std::isfinite(v) != 0; }

// Shortest text that reads back as the same double, with a '.' whatever the user's locale
// (the text is stored and read on other machines).
std::string number(double v) {
    char buf[40];
    // Without a precision, std::to_chars writes the shortest form that reads back exactly, e.g.
    // 0.25 gives "0.25"; should it fail, the text is "0".
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

// The whole of `text` as a number, locale-independent.
bool parseNumber(const std::string& text, double* v) {
    const char* end = text.data() + text.size();
    // from_chars skips no whitespace and takes no leading '+'; it does accept "inf" and "nan",
    // which mediaLayout_validate later rejects.
    const std::from_chars_result r = std::from_chars(text.data(), end, *v);
    // The whole text must be consumed, so "1.5x" fails, and so does empty text.
    return !text.empty() && r.ec == std::errc() && r.ptr == end;
}

}  // namespace

extern "C" {

void mediaLayout_init(MediaLayout* layout) {
    if (!layout) return;
    // All-zero bytes are the plain layout: EQUIRECT and MONO are 0, crops and angles are 0.0,
    // described is 0 and origin is empty.
    std::memset(layout, 0, sizeof *layout);
}

// A null layout counts as plain; only projection, stereo and the four crops are looked at, not
// padding or the initial view.
int mediaLayout_isPlain(const MediaLayout* layout) {
    if (!layout) return 1;
    return layout->projection == MEDIA_PROJECTION_EQUIRECT && layout->stereo == MEDIA_STEREO_MONO &&
           layout->cropLeft == 0 && layout->cropTop == 0 && layout->cropRight == 0 && layout->cropBottom == 0;
}

// Checks run in order and the first failure sets why; each later check is guarded by why.empty(),
// so only that first reason is reported.
int mediaLayout_validate(MediaLayout* layout, int width, int height, char* reason, int reasonSize) {
    if (!layout) {
        say(reason, reasonSize, "no layout");
        return -1;
    }
    std::string why;
    const double crops[4] = {layout->cropLeft, layout->cropTop, layout->cropRight, layout->cropBottom};
    const double angles[4] = {layout->yaw, layout->pitch, layout->roll, layout->fov};
    // Range checks rely on each enum's codes running without gaps from 0.
    if (layout->projection < MEDIA_PROJECTION_EQUIRECT || layout->projection > MEDIA_PROJECTION_EAC) {
        why = "unknown projection " + std::to_string(layout->projection);
    } else if (layout->stereo < MEDIA_STEREO_MONO || layout->stereo > MEDIA_STEREO_LEFT_RIGHT) {
        why = "unknown stereo mode " + std::to_string(layout->stereo);
    }
    for (int i = 0; why.empty() && i < 4; ++i) {
        // Each crop must be finite and in [0, 1).
        if (!isNumber(crops[i]) || crops[i] < 0 || crops[i] >= 1) why = "bounds out of range";
    }
    // Opposite crops must leave something: left = right = 0.5 sums to 1 and fails, while VR180's
    // 0.25 + 0.25 is kept.
    if (why.empty() && (layout->cropLeft + layout->cropRight >= 1 || layout->cropTop + layout->cropBottom >= 1))
        why = "bounds that leave nothing of the sphere";
    // Bounds apply only to equirectangular tiles, so any non-zero crop on a cube map fails.
    if (why.empty() && layout->projection != MEDIA_PROJECTION_EQUIRECT &&
        (crops[0] != 0 || crops[1] != 0 || crops[2] != 0 || crops[3] != 0))
        why = "bounds on a cube map";
    for (int i = 0; why.empty() && i < 4; ++i) {
        if (!isNumber(angles[i])) why = "an orientation that is not a number";
    }
    // Yaw and roll may be within ±360 and pitch within ±90; fov 0 passes below, since 0 means the
    // view mode's own.
    if (why.empty() && (std::fabs(layout->yaw) > 360 || std::fabs(layout->roll) > 360 || std::fabs(layout->pitch) > 90))
        why = "an orientation out of range";
    if (why.empty() && (layout->fov < 0 || layout->fov > 180)) why = "a field of view out of range";
    // Padding is only for cube maps. With a known size it is measured against one eye's face in
    // the 3x2 grid, e.g. 3840x1920 top-bottom gives h 960 and face min(1280, 480) = 480, so
    // padding 240 fails and 239 is kept; with the size unknown only the 4096 cap applies.
    if (why.empty() && layout->padding != 0) {
        if (layout->projection == MEDIA_PROJECTION_EQUIRECT) {
            why = "padding on an equirectangular picture";
        } else if (layout->padding < 0) {
            why = "negative padding";
        } else if (width > 0 && height > 0) {
            int w = width, h = height;
            if (layout->stereo == MEDIA_STEREO_TOP_BOTTOM) h /= 2;
            if (layout->stereo == MEDIA_STEREO_LEFT_RIGHT) w /= 2;
            const int face = std::min(w / 3, h / 2);
            if (2 * layout->padding >= face) why = "padding that leaves nothing of a face";
        } else if (layout->padding > 4096) {
            why = "padding out of range";
        }
    }
    if (why.empty()) return 0;
    say(reason, reasonSize, why);
    // The reset clears described and origin too, so a rejected layout reads as undescribed.
    mediaLayout_init(layout);
    return -1;
}

// The rect is first set to the whole frame, so a null layout or mono gives (0, 0, 1, 1); only
// MEDIA_EYE_RIGHT picks the second half, every other eye value the first.
void mediaLayout_eyeRect(const MediaLayout* layout, int eye, float rect[4]) {
    if (!rect) return;
    rect[0] = rect[1] = 0;
    rect[2] = rect[3] = 1;
    if (!layout) return;
    const bool right = eye == MEDIA_EYE_RIGHT;
    if (layout->stereo == MEDIA_STEREO_TOP_BOTTOM) {
        // Top-bottom: the right eye is (0, 0.5, 1, 0.5).
        rect[1] = right ? 0.5f : 0.0f;
        rect[3] = 0.5f;
    } else if (layout->stereo == MEDIA_STEREO_LEFT_RIGHT) {
        rect[0] = right ? 0.5f : 0.0f;
        rect[2] = 0.5f;
    }
}

// The name functions return string literals, "unknown" for any code outside the enum, so describe
// never receives null from them.
const char* mediaLayout_projectionName(int projection) {
    switch (projection) {
        case MEDIA_PROJECTION_EQUIRECT: return "equirectangular";
        case MEDIA_PROJECTION_CUBEMAP: return "cube map";
        case MEDIA_PROJECTION_EAC: return "equi-angular cube map";
        default: return "unknown";
    }
}

const char* mediaLayout_stereoName(int stereo) {
    switch (stereo) {
        case MEDIA_STEREO_MONO: return "mono";
        case MEDIA_STEREO_TOP_BOTTOM: return "top-bottom";
        case MEDIA_STEREO_LEFT_RIGHT: return "left-right";
        default: return "unknown";
    }
}

const char* mediaLayout_eyeName(int eye) {
    switch (eye) {
        case MEDIA_EYE_LEFT: return "left";
        case MEDIA_EYE_RIGHT: return "right";
        case MEDIA_EYE_ANAGLYPH: return "anaglyph";
        default: return "unknown";
    }
}

// Returns the length written, at most size - 1, which matches what snprintf keeps.
int mediaLayout_describe(const MediaLayout* layout, char* out, int size) {
    if (!layout || !out || size <= 0) return -1;
    std::string s = std::string("layout projection: ") + mediaLayout_projectionName(layout->projection) + "\n";
    s += std::string("layout stereo: ") + mediaLayout_stereoName(layout->stereo) + "\n";
    if (layout->cropLeft != 0 || layout->cropTop != 0 || layout->cropRight != 0 || layout->cropBottom != 0) {
        // Coverage in degrees from the crops, e.g. VR180 (left = right = 0.25) gives 360 × 0.5 =
        // 180 by 180.
        const double h = 360.0 * (1 - layout->cropLeft - layout->cropRight);
        const double v = 180.0 * (1 - layout->cropTop - layout->cropBottom);
        s += "layout covers: " + number(h) + "x" + number(v) + " degrees (bounds left " + number(layout->cropLeft) +
             ", top " + number(layout->cropTop) + ", right " + number(layout->cropRight) + ", bottom " +
             number(layout->cropBottom) + ")\n";
    }
    if (layout->padding) s += "layout padding: " + std::to_string(layout->padding) + "\n";
    if (layout->yaw != 0 || layout->pitch != 0 || layout->roll != 0)
        s += "layout initial view: yaw " + number(layout->yaw) + ", pitch " + number(layout->pitch) + ", roll " +
             number(layout->roll) + "\n";
    if (layout->fov != 0) s += "layout initial fov: " + number(layout->fov) + "\n";
    // The origin is shown only for a described layout with a non-empty origin.
    s += std::string("layout source: ") + (layout->described && layout->origin[0] ? layout->origin : "none") + "\n";
    std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
    return static_cast<int>(std::min<size_t>(s.size(), static_cast<size_t>(size - 1)));
}

int mediaLayout_toText(const MediaLayout* layout, char* out, int size) {
    if (!layout || !out || size <= 0) return -1;
    // Projection and stereo are always written, so fromText always finds a number; zero numbers
    // are left out because fromText starts from zeros. described itself is not stored: fromText
    // sets it for any text it accepts.
    std::string s = "projection=" + std::to_string(layout->projection) + ";stereo=" + std::to_string(layout->stereo);
    const struct {
        const char* key;
        double value;
    } numbers[] = {{"left", layout->cropLeft}, {"top", layout->cropTop},   {"right", layout->cropRight},
                   {"bottom", layout->cropBottom}, {"yaw", layout->yaw}, {"pitch", layout->pitch},
                   {"roll", layout->roll},     {"fov", layout->fov}};
    for (const auto& n : numbers)
        if (n.value != 0) s += std::string(";") + n.key + "=" + number(n.value);
    if (layout->padding) s += ";padding=" + std::to_string(layout->padding);
    if (layout->origin[0]) {
        std::string origin;
        for (const char* p = layout->origin; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_' || *p == ' ') origin += *p;
        s += ";origin=" + origin;
    }
    std::snprintf(out, static_cast<size_t>(size), "%s", s.c_str());
    return static_cast<int>(std::min<size_t>(s.size(), static_cast<size_t>(size - 1)));
}

int mediaLayout_fromText(MediaLayout* layout, const char* text) {
    if (!layout) return -1;
    // Reset before the null check, so even a null text leaves the layout plain.
    mediaLayout_init(layout);
    if (!text) return -1;
    const std::string all(text);
    size_t at = 0;
    bool any = false;
    // Using <= reads the last item after the final ';'. A trailing ';' gives one empty item, which
    // is skipped; empty text gives one empty item and ends with any still false.
    while (at <= all.size()) {
        size_t end = all.find(';', at);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(at, end - at);
        at = end + 1;
        const size_t eq = item.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
        // The origin is copied truncated to 23 characters and does not count toward any, so a text
        // with only an origin fails.
        if (key == "origin") {
            std::snprintf(layout->origin, sizeof layout->origin, "%s", value.c_str());
            continue;
        }
        double v = 0;
        // A value that is not a number fails the whole text, whatever its key; an unknown key with
        // a numeric value is skipped but still counts toward any. When a key repeats, the last
        // value wins.
        if (!parseNumber(value, &v)) return mediaLayout_init(layout), -1;
        any = true;
        if (key == "projection" || key == "stereo" || key == "padding") {
            // Whole numbers within ±1e6 only, so the int32_t cast cannot overflow; "stereo=1.5"
            // fails here, while code ranges are left to validate.
            if (v != std::floor(v) || std::fabs(v) > 1e6) return mediaLayout_init(layout), -1;
            (key == "projection" ? layout->projection : key == "stereo" ? layout->stereo : layout->padding) =
                static_cast<int32_t>(v);
        } else if (key == "left") layout->cropLeft = v;
        else if (key == "top") layout->cropTop = v;
        else if (key == "right") layout->cropRight = v;
        else if (key == "bottom") layout->cropBottom = v;
        else if (key == "yaw") layout->yaw = v;
        else if (key == "pitch") layout->pitch = v;
        else if (key == "roll") layout->roll = v;
        else if (key == "fov") layout->fov = v;
    }
    if (!any) return mediaLayout_init(layout), -1;
    layout->described = 1;
    // Validated with the size unknown, so padding meets only the 4096 cap; a failure resets the
    // layout, clearing described.
    return mediaLayout_validate(layout, 0, 0, nullptr, 0);
}

}  // extern "C"
