// libFuzzer target for the calibration parser: any bytes as a calibration string. A string
// that parses must hold what the validation promises, read the same twice, and give a lens
// polynomial that stays finite and rises over the lens. Built by scripts/fuzz-calibration.sh,
// outside the CMake build.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "render/model/calibration.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a NUL like a tag does
    for (int lenses = 0; lenses <= 2; ++lenses) {
        CalibrationInfo a, b;
        char reason[200];
        const int rc = calibration_parseExplained(text.c_str(), lenses, &a, reason, sizeof reason);
        if (!std::memchr(reason, 0, sizeof reason)) __builtin_trap();
        if (rc != CALIBRATION_OK) {
            if (a.label != 0 || a.originwidth != 0 || a.lensCount != 0) __builtin_trap();
            continue;
        }
        if (calibration_validate(&a, reason, sizeof reason) != CALIBRATION_OK) __builtin_trap();
        if (calibration_parse(text.c_str(), &b) != CALIBRATION_OK || std::memcmp(&a, &b, sizeof a) != 0)
            __builtin_trap();
        if (a.lensCount < 1 || a.lensCount > 2 || a.originwidth < 16 || a.originheight < 16) __builtin_trap();
        for (int l = 0; l < a.lensCount; ++l) {
            const LensCalibration& lens = a.lens[l];
            if (lens.dr < 1 || !(lens.degree >= 60 && lens.degree <= 360)) __builtin_trap();
            float last = 0;
            for (int i = 1; i <= 64; ++i) {
                const float r = calibration_distort(&lens, i / 64.0f);
                if (!std::isfinite(r) || !(r > last)) __builtin_trap();
                last = r;
            }
        }
    }
    return 0;
}
