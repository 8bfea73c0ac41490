/*
 * Checks the media layout helpers through their C interface. mediaLayout_validate must keep a
 * sound layout and reset a bad one to the plain layout with a reason. mediaLayout_eyeRect must
 * give each eye's rectangle for each stereo packing. mediaLayout_toText and mediaLayout_fromText
 * must round-trip a layout and refuse damaged text, and mediaLayout_describe must report the
 * packing and coverage. Every case starts from a layout filled by mediaLayout_init, so the only
 * values that differ from the defaults are the ones a case sets.
 */
#include "base/media_layout.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace {

// Returns a layout filled by mediaLayout_init; the tests take this as the plain layout that
// rejected input must fall back to.
MediaLayout plain() {
    MediaLayout l;
    mediaLayout_init(&l);
    return l;
}

// Each row changes one plain layout and sizes the frame; kept says whether validate should return
// 0 and leave the layout as set.
TEST(MediaLayout, AbsurdValuesFallBackToThePlainLayoutWithAReason) {
    struct Case {
        const char* name;
        void (*set)(MediaLayout*);
        int width, height;
        bool kept;
    } cases[] = {
        {"plain", [](MediaLayout*) {}, 3840, 1920, true},
        {"vr180 bounds", [](MediaLayout* l) { l->cropLeft = l->cropRight = 0.25; }, 3840, 1920, true},
        {"bounds leaving nothing", [](MediaLayout* l) { l->cropLeft = 0.6, l->cropRight = 0.4; }, 100, 100, false},
        {"negative bound", [](MediaLayout* l) { l->cropTop = -0.1; }, 100, 100, false},
        {"bound not a number", [](MediaLayout* l) { l->cropBottom = std::nan(""); }, 100, 100, false},
        {"bounds on a cube map", [](MediaLayout* l) { l->projection = 1, l->cropLeft = 0.1; }, 300, 200, false},
        {"unknown projection", [](MediaLayout* l) { l->projection = 7; }, 100, 100, false},
        {"unknown stereo", [](MediaLayout* l) { l->stereo = -1; }, 100, 100, false},
        {"cube padding kept", [](MediaLayout* l) { l->projection = 1, l->padding = 8; }, 3000, 2000, true},
        {"padding eats a face", [](MediaLayout* l) { l->projection = 1, l->padding = 500; }, 3000, 2000, false},
        {"padding eats a face of one eye", [](MediaLayout* l) { l->projection = 2, l->stereo = 1, l->padding = 250; }, 3000, 2000, false},
        {"padding on equirect", [](MediaLayout* l) { l->padding = 2; }, 3840, 1920, false},
        {"pitch past the pole", [](MediaLayout* l) { l->pitch = 95; }, 100, 100, false},
        {"yaw not a number", [](MediaLayout* l) { l->yaw = std::numeric_limits<double>::infinity(); }, 100, 100, false},
        {"fov past 180", [](MediaLayout* l) { l->fov = 200; }, 100, 100, false},
    };
    // A fresh plain layout for every row, so one row's fields never leak into the next.
    for (const Case& c : cases) {
        MediaLayout l = plain();
        // Marked as described so a rejection can be seen clearing it back to 0.
        l.described = 1;
        c.set(&l);
        // Starts empty so the check below proves validate wrote a reason rather than finding old
        // text.
        char reason[128] = "";
        const int r = mediaLayout_validate(&l, c.width, c.height, reason, sizeof reason);
        EXPECT_EQ(r == 0, c.kept) << c.name << ": " << reason;
        // A rejected layout must come back plain and undescribed, with a non-empty reason; a kept
        // one is not checked further.
        if (!c.kept) {
            EXPECT_TRUE(mediaLayout_isPlain(&l)) << c.name;
            EXPECT_EQ(l.described, 0) << c.name;
            EXPECT_NE(reason[0], 0) << c.name;
        }
    }
    // A null layout with no reason buffer is refused with -1 instead of being dereferenced.
    EXPECT_EQ(mediaLayout_validate(nullptr, 0, 0, nullptr, 0), -1);
}

// The rectangle is x, y, width, height as fractions of the frame; one layout is reused and only
// stereo changes between rows.
TEST(MediaLayout, EyeRectsOfEachPacking) {
    MediaLayout l = plain();
    float r[4];
    const struct {
        int stereo, eye;
        float x, y, w, h;
    } cases[] = {
        {MEDIA_STEREO_MONO, MEDIA_EYE_RIGHT, 0, 0, 1, 1},
        {MEDIA_STEREO_TOP_BOTTOM, MEDIA_EYE_LEFT, 0, 0, 1, 0.5f},
        {MEDIA_STEREO_TOP_BOTTOM, MEDIA_EYE_RIGHT, 0, 0.5f, 1, 0.5f},
        {MEDIA_STEREO_LEFT_RIGHT, MEDIA_EYE_RIGHT, 0.5f, 0, 0.5f, 1},
        {MEDIA_STEREO_LEFT_RIGHT, MEDIA_EYE_ANAGLYPH, 0, 0, 0.5f, 1},
    };
    // The rows cover the mono whole frame for any eye, top-bottom halves, and left-right halves,
    // where the anaglyph eye gets the left half.
    for (const auto& c : cases) {
        l.stereo = c.stereo;
        mediaLayout_eyeRect(&l, c.eye, r);
        EXPECT_FLOAT_EQ(r[0], c.x);
        EXPECT_FLOAT_EQ(r[1], c.y);
        EXPECT_FLOAT_EQ(r[2], c.w);
        EXPECT_FLOAT_EQ(r[3], c.h);
    }
}

// Sets several fields away from their defaults, including a non-integer yaw and pitch, so a lossy
// number format would show in the round trip.
TEST(MediaLayout, TextRoundTripsAndRefusesDamage) {
    MediaLayout l = plain();
    l.described = 1;
    l.stereo = MEDIA_STEREO_LEFT_RIGHT;
    l.cropLeft = l.cropRight = 0.25;
    l.yaw = -12.5;
    l.pitch = 0.1;
    l.fov = 75;
    std::snprintf(l.origin, sizeof l.origin, "sv3d");
    char text[256];
    ASSERT_GT(mediaLayout_toText(&l, text, sizeof text), 0);
    MediaLayout back;
    // back is filled only by fromText, so every field compared afterwards comes from the text.
    ASSERT_EQ(mediaLayout_fromText(&back, text), 0) << text;
    EXPECT_EQ(back.stereo, l.stereo);
    EXPECT_EQ(back.cropLeft, l.cropLeft);
    EXPECT_EQ(back.cropRight, l.cropRight);
    EXPECT_EQ(back.yaw, l.yaw);
    EXPECT_EQ(back.pitch, l.pitch);
    EXPECT_EQ(back.fov, l.fov);
    EXPECT_STREQ(back.origin, "sv3d");
    // Covers empty text, non-numbers, a non-integer stereo, bounds that leave nothing, an unknown
    // projection and a pair without '='; each must fail and leave back plain even though it held
    // the round-tripped layout.
    for (const char* bad : {"", "projection=x", "stereo=1.5", "left=0.7;right=0.5", "projection=9", "junk"}) {
        EXPECT_EQ(mediaLayout_fromText(&back, bad), -1) << bad;
        EXPECT_TRUE(mediaLayout_isPlain(&back)) << bad;
    }
    // Stored text is the same whatever the user's number format.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        // Runs only when a comma-decimal locale is installed; both text functions must still use
        // '.' there.
        char other[256];
        mediaLayout_toText(&l, other, sizeof other);
        EXPECT_STREQ(other, text);
        EXPECT_EQ(mediaLayout_fromText(&back, "yaw=-12.5;stereo=2"), 0);
        EXPECT_EQ(back.yaw, -12.5);
        // Restores the C locale here so later tests are not parsed with a comma decimal.
        std::setlocale(LC_NUMERIC, "C");
    }
    // With left and right bounds of 0.25 each, half of the 360-degree width is cut away, so
    // 180x180 is the coverage expected.
    char desc[512];
    ASSERT_GT(mediaLayout_describe(&l, desc, sizeof desc), 0);
    EXPECT_NE(std::string(desc).find("layout stereo: left-right"), std::string::npos) << desc;
    EXPECT_NE(std::string(desc).find("covers: 180x180 degrees"), std::string::npos) << desc;
}

}  // namespace
