#pragma once
// Lens calibration strings: "_"-separated fields, form 5 (single lens, 10 fields) and
// forms 2, 3, 4 (twin lens, 19 fields) and 6 (twin lens, 27 fields).
// The strings come from media files, so parsing is strict: the field count must fit the
// form, every field must be a finite number in range, and numbers are read in the C
// locale whatever the process locale is.
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "render/core/pano_types.h"  // LensCalibration

#ifdef __cplusplus
extern "C" {
#endif


typedef struct CalibrationInfo {
    int32_t label;  // form number; 0 when nothing was parsed
    int32_t originwidth, originheight;
    float degree, maskdegree;  // of the first lens
    int32_t lensCount;         // 1 single, 2 twin
    LensCalibration lens[2];
} CalibrationInfo;

enum {
    CALIBRATION_OK = 0,
    CALIBRATION_ERR_ARG = -1,       // null argument
    CALIBRATION_ERR_FORM = -2,      // prefix does not name a form this parser reads
    CALIBRATION_ERR_COUNT = -3,     // field count does not fit the form
    CALIBRATION_ERR_NUMBER = -4,    // a field is not a finite number in range
    CALIBRATION_ERR_GEOMETRY = -5,  // calibration image size or lens angle unusable
    CALIBRATION_ERR_MEMORY = -6,
};

// Form 5 only. On any failure `out` is left zero-filled.
int calibration_parseSingle(const char* text, CalibrationInfo* out);
// Forms 2, 3, 4 and 6. On any failure `out` is left zero-filled.
int calibration_parseTwin(const char* text, CalibrationInfo* out);
// Whichever form the prefix names.
int calibration_parse(const char* text, CalibrationInfo* out);
// As calibration_parse, restricted to `lensCount` lenses (1 single, 2 twin, 0 either form),
// and on failure says why in `reason` (a line for a user; may be null).
int calibration_parseExplained(const char* text, int lensCount, CalibrationInfo* out, char* reason,
                               size_t reasonSize);
// The ranges a lens description must keep for the lens mapping to give a picture: a
// calibration image of 16 to 65536 pixels a side; per lens a radius of 1 pixel to twice the
// image's larger side, a circle that overlaps the image, a field of view of 60 to 360
// degrees, turns and a blend control within one turn, a displacement within the image, and
// distortion coefficients within +-100 whose polynomial rises over the whole lens (a falling
// one folds the picture). CALIBRATION_OK or CALIBRATION_ERR_GEOMETRY with the reason.
int calibration_validate(const CalibrationInfo* info, char* reason, size_t reasonSize);
const char* calibration_errorString(int code);

// Locale-independent decimal number ("1.5", "-2", "1e3"); surrounding blanks allowed,
// nothing else. False for empty, partial, non-finite or out-of-range text.
bool calibration_parseNumber(const char* text, double* value);

// Copies what a parse found into a render description: the shared fields and the first
// `lensCount` lenses (1 or 2).
void calibration_applyToDesc(const CalibrationInfo* info, PanoRenderDesc* desc, int lensCount);

// r(x) = a x^4 + b x^3 + c x^2 + (1 - a - b - c) x, in float.
float calibration_distort(const LensCalibration* lens, float x);

#ifdef __cplusplus
}
#endif
