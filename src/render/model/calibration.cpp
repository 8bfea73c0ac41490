/*
 * Parses lens calibration strings into a CalibrationInfo and checks them. A Fields object splits
 * the text at '_' and reads each piece as a strict number. formOf picks the form from the prefix.
 * parseSingle or parseTwin then read fixed field positions into a local record, run
 * calibration_validate on it, and copy it to the caller only when every check passes. Every parse
 * path zero-fills the output first, so any failure leaves it zero. Failures after the prefix check
 * are also printed to stdout by fail, and the Explained entry point adds a reason a user can read.
 */
#include "render/model/calibration.h"

#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "render/utils/str_utils.h"

namespace {

// Field counts include the leading form number: form 5 has 10 fields, forms 2 to 4 have 19 and
// form 6 has 27.
constexpr int kSingleFields = 10;
constexpr int kTwinFields = 19;
constexpr int kTwin6Fields = 27;
// One more than the longest form, so an over-long string is seen as such.
constexpr int kMaxPieces = kTwin6Fields + 1;

// These are the blanks calibration_parseNumber trims from each end of a field.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits one calibration string at '_' when constructed and frees the pieces when destroyed.
// Copying is deleted because a copy would free the pieces twice. The callers read a negative count
// as a failed split.
class Fields {
public:
    explicit Fields(const char* text) {
        count_ = strUtils_strsplit(text, pieces_, kMaxPieces, "_");
    }
    ~Fields() {
        // Pieces are freed only for a positive count; a count of zero or a failure frees nothing.
        if (count_ > 0) strUtils_freeSplit(pieces_, count_);
    }
    Fields(const Fields&) = delete;
    Fields& operator=(const Fields&) = delete;

    int count() const { return count_; }
    // An index outside the pieces gives false, so callers can chain reads without checking the
    // count first.
    bool number(int i, double* v) const {
        return i >= 0 && i < count_ && calibration_parseNumber(pieces_[i], v);
    }
    // Decimal number truncated towards zero; must fit int32.
    bool integer(int i, int32_t* out) const {
        double v = 0;
        // The range test is done on the double before the cast, which keeps the conversion
        // defined. Example: "3.9" gives 3, "-3.9" gives -3, and "-2147483648" is refused because
        // its magnitude is not below 2^31.
        if (!number(i, &v) || !(std::fabs(v) < 2147483648.0)) return false;
        *out = static_cast<int32_t>(std::trunc(v));
        return true;
    }
    bool real(int i, float* out) const {
        double v = 0;
        if (!number(i, &v)) return false;
        // A finite double can still overflow a float: "1e300" becomes infinity here and is
        // refused.
        const float f = static_cast<float>(v);
        if (!std::isfinite(f)) return false;
        *out = f;
        return true;
    }

private:
    char* pieces_[kMaxPieces] = {};
    int count_ = 0;
};

// Gives the form number from the prefix digit and its underscore. Null text or any other prefix,
// such as "7_..." or "5x", gives 0.
int formOf(const char* text) {
    if (!text) return 0;
    if (strUtils_startsWith(text, "5_")) return 5;
    if (strUtils_startsWith(text, "2_")) return 2;
    if (strUtils_startsWith(text, "3_")) return 3;
    if (strUtils_startsWith(text, "4_")) return 4;
    if (strUtils_startsWith(text, "6_")) return 6;
    return 0;
}

// Reads radius, centre x and centre y from three consecutive fields starting at first, and stops
// at the first bad field.
bool readCircle(const Fields& f, int first, LensCalibration* lens) {
    return f.integer(first, &lens->dr) && f.integer(first + 1, &lens->centerx) &&
           f.integer(first + 2, &lens->centery);
}

// Reads yaw, pitch and roll, in that order, from three consecutive fields.
bool readAngles(const Fields& f, int first, LensCalibration* lens) {
    return f.real(first, &lens->yaw) && f.real(first + 1, &lens->pitch) &&
           f.real(first + 2, &lens->roll);
}

// Reads the distortion coefficients a, b and c, in that order, from three consecutive fields.
bool readCoefficients(const Fields& f, int first, LensCalibration* lens) {
    return f.real(first, &lens->a) && f.real(first + 1, &lens->b) && f.real(first + 2, &lens->c);
}

void say(char* reason, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Writes a reason only when the caller gave a buffer; vsnprintf cuts the text to size and always
// terminates it.
void say(char* reason, size_t size, const char* fmt, ...) {
    if (!reason || size == 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(reason, size, fmt, ap);
    va_end(ap);
}

// Whether r(x) rises over [0, 1]: sampled finely enough for a quartic with bounded
// coefficients to show any fold.
bool distortionRises(const LensCalibration& lens) {
    // Starts from r(0) = 0 and requires each of the 256 samples to be strictly above the one
    // before; the negated test also fails on NaN. Example: a = b = 0, c = -2 gives r = -2x^2 + 3x,
    // which peaks at x = 0.75 (r = 1.125) and falls to 1 at x = 1, so it is refused. a = b = c = 0
    // gives r = x, which passes.
    float last = 0;
    for (int i = 1; i <= 256; ++i) {
        const float r = calibration_distort(&lens, i / 256.0f);
        if (!(r > last)) return false;
        last = r;
    }
    return true;
}

// Zero-fills out and logs the given reason, or else the code's text, with at most 60 characters of
// the string. It returns code so callers can return its result directly.
int fail(CalibrationInfo* out, int code, const char* text, const char* why = nullptr) {
    std::memset(out, 0, sizeof(*out));
    std::printf("calibration ignored (%s): %.60s\n", why && *why ? why : calibration_errorString(code),
                text ? text : "");
    return code;
}

// Declared here because the extern "C" entry points below call these before their definitions.
int parseSingle(const char* text, CalibrationInfo* out, char* reason, size_t reasonSize);
int parseTwin(const char* text, CalibrationInfo* out, char* reason, size_t reasonSize);

}  // namespace

extern "C" {

bool calibration_parseNumber(const char* text, double* value) {
    if (!text || !value) return false;
    const char* p = text;
    while (isBlank(*p)) ++p;
    // from_chars takes no '+'; one is allowed, but not in front of another sign.
    if (*p == '+' && p[1] != '-' && p[1] != '+') ++p;
    // Trailing blanks are trimmed by moving end back, so " 1.5 " reads as 1.5.
    const char* end = p + std::strlen(p);
    while (end > p && isBlank(end[-1])) --end;
    // Empty or all-blank text is refused here.
    if (p == end) return false;
    double v = 0;
    // from_chars reads the C format regardless of the process locale.
    const auto res = std::from_chars(p, end, v, std::chars_format::general);
    // The whole trimmed span must be consumed, so "1.5x" fails. isfinite also refuses "inf" and
    // "nan", which from_chars accepts, and a value out of double range sets ec.
    if (res.ec != std::errc() || res.ptr != end || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

void calibration_applyToDesc(const CalibrationInfo* info, PanoRenderDesc* desc, int lensCount) {
    if (!info || !desc) return;
    desc->label = info->label;
    desc->originwidth = info->originwidth;
    desc->originheight = info->originheight;
    desc->degree = info->degree;
    desc->maskdegree = info->maskdegree;
    // Shared fields are always copied. The loop copies the smaller of lensCount and 2 lenses, and
    // none when lensCount is 0 or less.
    for (int i = 0; i < lensCount && i < 2; ++i) desc->lens[i] = info->lens[i];
}

float calibration_distort(const LensCalibration* lens, float x) {
    if (!lens) return x;
    const float a = lens->a, b = lens->b, c = lens->c;
    // The linear term makes r(1) = 1 for any a, b and c in exact arithmetic, and r(0) = 0.
    return a * x * x * x * x + b * x * x * x + c * x * x + (1.0f - a - b - c) * x;
}

const char* calibration_errorString(int code) {
    switch (code) {
        case CALIBRATION_OK: return "ok";
        case CALIBRATION_ERR_ARG: return "no string";
        case CALIBRATION_ERR_FORM: return "unknown form";
        case CALIBRATION_ERR_COUNT: return "field count does not fit the form";
        case CALIBRATION_ERR_NUMBER: return "a field is not a number in range";
        case CALIBRATION_ERR_GEOMETRY: return "unusable image size or lens angle";
        case CALIBRATION_ERR_MEMORY: return "out of memory";
        default: return "unknown error";
    }
}

int calibration_validate(const CalibrationInfo* info, char* reason, size_t reasonSize) {
    if (!info) {
        say(reason, reasonSize, "no calibration");
        return CALIBRATION_ERR_ARG;
    }
    const int32_t W = info->originwidth, H = info->originheight;
    // Example: a 1920 x 16 image passes, while a 1920 x 8 image is refused.
    if (W < 16 || H < 16 || W > 65536 || H > 65536) {
        say(reason, reasonSize, "calibration image %d x %d: each side must be 16 to 65536 pixels", W, H);
        return CALIBRATION_ERR_GEOMETRY;
    }
    // Any lensCount other than 2 checks lens 0 only.
    const int lenses = info->lensCount == 2 ? 2 : 1;
    for (int i = 0; i < lenses; ++i) {
        const LensCalibration& l = info->lens[i];
        const char* name = lenses == 1 ? "lens" : i == 0 ? "lens A" : "lens B";
        // Computed in 64 bits, like the circle sums below, so adding a large int32 centre and
        // radius cannot overflow.
        const int64_t maxRadius = 2 * static_cast<int64_t>(W > H ? W : H);
        if (l.dr < 1 || l.dr > maxRadius) {
            say(reason, reasonSize, "%s radius %d: must be 1 to %lld pixels", name, l.dr,
                static_cast<long long>(maxRadius));
            return CALIBRATION_ERR_GEOMETRY;
        }
        const int64_t cx = l.centerx, cy = l.centery, dr = l.dr;
        // Each test finds the circle wholly on one side of the image, and just touching the edge
        // counts as outside. Example: W = 1920, centerx = -100 and radius 100 give cx + dr = 0, so
        // the circle is refused.
        if (cx + dr <= 0 || cx - dr >= W || cy + dr <= 0 || cy - dr >= H) {
            say(reason, reasonSize, "%s circle at (%d, %d) radius %d lies outside the %d x %d image", name,
                l.centerx, l.centery, l.dr, W, H);
            return CALIBRATION_ERR_GEOMETRY;
        }
        // Written as !(in range) so that NaN fails too, as in the checks below.
        if (!(l.degree >= 60.0f && l.degree <= 360.0f)) {
            say(reason, reasonSize, "%s field of view %g: must be 60 to 360 degrees", name, l.degree);
            return CALIBRATION_ERR_GEOMETRY;
        }
        if (!(l.maskdegree >= 0.0f && l.maskdegree <= 360.0f)) {
            say(reason, reasonSize, "%s blend %g: must be 0 to 360 degrees", name, l.maskdegree);
            return CALIBRATION_ERR_GEOMETRY;
        }
        const float turns[3] = {l.yaw, l.pitch, l.roll};
        for (float t : turns)
            if (!(std::fabs(t) <= 360.0f)) {
                say(reason, reasonSize, "%s turn %g: must be within -360 to 360 degrees", name, t);
                return CALIBRATION_ERR_GEOMETRY;
            }
        // hd and ve are bounded by the image size; sg and st only need to be finite.
        if (!(std::fabs(l.hd) <= W && std::fabs(l.ve) <= H && std::isfinite(l.sg) && std::isfinite(l.st))) {
            say(reason, reasonSize, "%s displacement (%g, %g) lies outside the %d x %d image", name, l.hd, l.ve, W,
                H);
            return CALIBRATION_ERR_GEOMETRY;
        }
        const float k[3] = {l.a, l.b, l.c};
        for (float v : k)
            if (!(std::fabs(v) <= 100.0f)) {
                say(reason, reasonSize, "%s distortion coefficient %g: must be within -100 to 100", name, v);
                return CALIBRATION_ERR_GEOMETRY;
            }
        if (!distortionRises(l)) {
            say(reason, reasonSize, "%s distortion %g, %g, %g folds the picture (the lens radius must rise "
                "from the centre to the edge)", name, l.a, l.b, l.c);
            return CALIBRATION_ERR_GEOMETRY;
        }
    }
    say(reason, reasonSize, "ok");
    return CALIBRATION_OK;
}

int calibration_parseSingle(const char* text, CalibrationInfo* out) { return parseSingle(text, out, nullptr, 0); }

int calibration_parseTwin(const char* text, CalibrationInfo* out) { return parseTwin(text, out, nullptr, 0); }

int calibration_parseExplained(const char* text, int lensCount, CalibrationInfo* out, char* reason,
                               size_t reasonSize) {
    // Lets a caller pass a null out and still get the code and the reason.
    CalibrationInfo dummy;
    if (!out) out = &dummy;
    const bool single = formOf(text) == 5;
    int rc;
    // lensCount 0 picks the parser by prefix. Any value other than 0 or 1 takes the twin parser,
    // which refuses form 5.
    if (lensCount == 1 || (lensCount == 0 && single))
        rc = parseSingle(text, out, reason, reasonSize);
    else
        rc = parseTwin(text, out, reason, reasonSize);
    // Geometry reasons were already written by the parser, so only other failures get a reason
    // here. The echoed text is cut to 40 characters.
    if (rc == CALIBRATION_ERR_FORM) {
        const char* want = lensCount == 1 ? "a single-lens string (form 5)"
                           : lensCount == 2 ? "a twin-lens string (form 2, 3, 4 or 6)"
                                            : "a lens calibration string (form 2, 3, 4, 5 or 6)";
        say(reason, reasonSize, "'%.40s' is not %s", text ? text : "", want);
    } else if (rc != CALIBRATION_OK && rc != CALIBRATION_ERR_GEOMETRY) {
        say(reason, reasonSize, "'%.40s': %s", text ? text : "", calibration_errorString(rc));
    }
    return rc;
}

}  // extern "C"

namespace {

int parseSingle(const char* text, CalibrationInfo* out, char* reason, size_t reasonSize) {
    if (!out) return CALIBRATION_ERR_ARG;
    // out is zero-filled before any check, so even an argument or form error leaves it zero.
    std::memset(out, 0, sizeof(*out));
    if (!text) return CALIBRATION_ERR_ARG;
    if (formOf(text) != 5) return CALIBRATION_ERR_FORM;
    Fields f(text);
    if (f.count() < 0) return fail(out, CALIBRATION_ERR_MEMORY, text);
    if (f.count() != kSingleFields) return fail(out, CALIBRATION_ERR_COUNT, text);
    CalibrationInfo info{};
    LensCalibration& lens = info.lens[0];
    // Field layout: 0 is the form number, read into label; 1 to 3 the circle; 4 and 5 the image
    // width and height; 6 the field of view; 7 to 9 the distortion a, b and c.
    if (!f.integer(0, &info.label) || !readCircle(f, 1, &lens) ||
        !f.integer(4, &info.originwidth) || !f.integer(5, &info.originheight) ||
        !f.real(6, &lens.degree) || !readCoefficients(f, 7, &lens))
        return fail(out, CALIBRATION_ERR_NUMBER, text);
    // The single form has no blend field, so maskdegree stays 0.
    info.degree = lens.degree;
    info.lensCount = 1;
    char why[160] = "";
    // The work is done in a local record and copied to out only after validation passes. The
    // validation reason goes to both the caller's buffer and the log.
    if (calibration_validate(&info, why, sizeof why) != CALIBRATION_OK) {
        say(reason, reasonSize, "%s", why);
        return fail(out, CALIBRATION_ERR_GEOMETRY, text, why);
    }
    *out = info;
    return CALIBRATION_OK;
}

int parseTwin(const char* text, CalibrationInfo* out, char* reason, size_t reasonSize) {
    if (!out) return CALIBRATION_ERR_ARG;
    std::memset(out, 0, sizeof(*out));
    if (!text) return CALIBRATION_ERR_ARG;
    const int form = formOf(text);
    // Prefix 0 and the single form 5 are not twin forms.
    if (form == 0 || form == 5) return CALIBRATION_ERR_FORM;
    Fields f(text);
    if (f.count() < 0) return fail(out, CALIBRATION_ERR_MEMORY, text);
    const int want = form == 6 ? kTwin6Fields : kTwinFields;
    if (f.count() != want) return fail(out, CALIBRATION_ERR_COUNT, text);

    CalibrationInfo info{};
    LensCalibration& A = info.lens[0];
    LensCalibration& B = info.lens[1];
    // Shared layout: 0 label, 1 to 3 circle A, 4 to 6 turns A, 7 to 9 circle B, 10 to 12 turns B,
    // 13 and 14 the image size.
    bool ok = f.integer(0, &info.label) && readCircle(f, 1, &A) && readAngles(f, 4, &A) &&
              readCircle(f, 7, &B) && readAngles(f, 10, &B) && f.integer(13, &info.originwidth) &&
              f.integer(14, &info.originheight);
    float degree = 0, maskdegree = 0;
    // Form 6: fields 15 to 18 hold one displacement shared by both lenses, 19 to 21 and 22 to 24
    // each lens's a, b and c, 25 the field of view and 26 the blend.
    if (ok && form == 6) {
        float disp[4] = {};
        ok = f.real(15, &disp[0]) && f.real(16, &disp[1]) && f.real(17, &disp[2]) &&
             f.real(18, &disp[3]) && readCoefficients(f, 19, &A) && readCoefficients(f, 22, &B) &&
             f.real(25, &degree) && f.real(26, &maskdegree);
        for (LensCalibration* l : {&A, &B}) {
            l->hd = disp[0];
            l->ve = disp[1];
            l->sg = disp[2];
            l->st = disp[3];
        }
    } else if (ok) {
        // Forms 2 to 4: fields 15 and 16 must be numbers that fit int32 but are discarded; 17 is
        // the field of view and 18 the blend. Their a, b and c stay 0, so r(x) = x.
        int32_t unused = 0;
        ok = f.integer(15, &unused) && f.integer(16, &unused) && f.real(17, &degree) &&
             f.real(18, &maskdegree);
    }
    if (!ok) return fail(out, CALIBRATION_ERR_NUMBER, text);
    // Both lenses take the one field of view and blend.
    A.degree = B.degree = degree;
    A.maskdegree = B.maskdegree = maskdegree;
    info.degree = degree;
    info.maskdegree = maskdegree;
    info.lensCount = 2;
    char why[160] = "";
    if (calibration_validate(&info, why, sizeof why) != CALIBRATION_OK) {
        say(reason, reasonSize, "%s", why);
        return fail(out, CALIBRATION_ERR_GEOMETRY, text, why);
    }
    *out = info;
    return CALIBRATION_OK;
}

}  // namespace

// Form 5 goes to the single parser. Everything else, null included, goes to the twin parser, which
// reports ERR_ARG or ERR_FORM.
extern "C" int calibration_parse(const char* text, CalibrationInfo* out) {
    if (formOf(text) == 5) return calibration_parseSingle(text, out);
    return calibration_parseTwin(text, out);
}
