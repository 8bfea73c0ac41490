// Calibration strings come from media files: strict field counts, numbers in range, and
// the C number format whatever the process locale is.
#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>

#include "render/model/calibration.h"

namespace {

// kSingle has 10 fields, kTwin 19 and kTwin6 27, the first field being the form label.
const char* kSingle = "5_960_960_960_1920_1920_190_0_0_0";
const char* kTwin = "2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_200_200";
const char* kTwin6 =
    "6_1000.7_1010_990_179.5_1.5_-0.5_1002_3030_995_0.25_-1_0.5_4000_2000_3_4_0.1_0.2_"
    "0.01_0.02_0.03_0.04_0.05_0.06_195_200";

struct Case {
    const char* name;
    std::string text;
    int single;  // expected result of calibration_parseSingle
    int twin;    // expected result of calibration_parseTwin
};

// Rebuilds a '_'-separated string with field index (counted from 0) replaced, e.g. index 1 of
// kSingle with "0" gives "5_0_960_..."; empty fields are kept, and an index past the last field
// leaves the text unchanged.
std::string withField(const char* base, int index, const std::string& value) {
    std::string s = base, out;
    int field = 0;
    size_t start = 0;
    // Running i up to size() inclusive lets the last field, which has no trailing '_', be emitted
    // too.
    for (size_t i = 0; i <= s.size(); ++i) {
        if (i == s.size() || s[i] == '_') {
            // A separator goes before every field except the first, even when the first field is
            // empty.
            if (!out.empty() || field > 0) out += '_';
            out += field == index ? value : s.substr(start, i - start);
            ++field;
            start = i + 1;
        }
    }
    return out;
}

// Every text goes through both parsers; the one whose form does not match the label answers
// ERR_FORM, and ERR_NUMBER (unreadable or out-of-range numbers) is kept apart from ERR_GEOMETRY
// (numbers that read but cannot describe a lens).
const Case kCases[] = {
    {"single", kSingle, CALIBRATION_OK, CALIBRATION_ERR_FORM},
    {"twin form 2", kTwin, CALIBRATION_ERR_FORM, CALIBRATION_OK},
    {"twin form 3", std::string("3") + (kTwin + 1), CALIBRATION_ERR_FORM, CALIBRATION_OK},
    {"twin form 4", std::string("4") + (kTwin + 1), CALIBRATION_ERR_FORM, CALIBRATION_OK},
    {"twin form 6", kTwin6, CALIBRATION_ERR_FORM, CALIBRATION_OK},
    {"empty", "", CALIBRATION_ERR_FORM, CALIBRATION_ERR_FORM},
    {"unknown form", "7_1_2_3", CALIBRATION_ERR_FORM, CALIBRATION_ERR_FORM},
    {"single too few", "5_960_960_960_1920_1920_190_0_0", CALIBRATION_ERR_COUNT, CALIBRATION_ERR_FORM},
    {"single too many", std::string(kSingle) + "_0", CALIBRATION_ERR_COUNT, CALIBRATION_ERR_FORM},
    {"twin too few", "2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_200",
     CALIBRATION_ERR_FORM, CALIBRATION_ERR_COUNT},
    {"twin form 6 with 19 fields", std::string("6") + (kTwin + 1), CALIBRATION_ERR_FORM,
     CALIBRATION_ERR_COUNT},
    {"twin far too many", std::string(kTwin) + std::string(200, '_') + "_1_2_3_4_5_6_7_8_9_10",
     CALIBRATION_ERR_FORM, CALIBRATION_ERR_COUNT},
    {"huge integer", withField(kSingle, 1, "99999999999"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"huge float", withField(kSingle, 7, "1e300"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"overflowing number", withField(kSingle, 6, "1e999"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"not a number", withField(kSingle, 2, "abc"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"trailing garbage", withField(kSingle, 2, "960px"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"nan", withField(kSingle, 7, "nan"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"doubled sign", withField(kSingle, 2, "+-960"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"plus sign", withField(kSingle, 7, "+0.5"), CALIBRATION_OK, CALIBRATION_ERR_FORM},
    {"comma decimal", withField(kSingle, 6, "190,5"), CALIBRATION_ERR_NUMBER, CALIBRATION_ERR_FORM},
    {"zero origin width", withField(kSingle, 4, "0"), CALIBRATION_ERR_GEOMETRY, CALIBRATION_ERR_FORM},
    {"zero degree", withField(kSingle, 6, "0"), CALIBRATION_ERR_GEOMETRY, CALIBRATION_ERR_FORM},
    {"twin zero origin height", withField(kTwin, 14, "0"), CALIBRATION_ERR_FORM, CALIBRATION_ERR_GEOMETRY},
    {"trailing newline", std::string(kSingle) + "\n", CALIBRATION_OK, CALIBRATION_ERR_FORM},
    // Numbers that parse but give no picture.
    {"zero radius", withField(kSingle, 1, "0"), CALIBRATION_ERR_GEOMETRY, CALIBRATION_ERR_FORM},
    {"twin lens B zero radius", withField(kTwin, 7, "0"), CALIBRATION_ERR_FORM, CALIBRATION_ERR_GEOMETRY},
    {"tiny field of view", withField(kSingle, 6, "1e-30"), CALIBRATION_ERR_GEOMETRY, CALIBRATION_ERR_FORM},
    {"twin tiny field of view", withField(kTwin, 17, "1e-30"), CALIBRATION_ERR_FORM, CALIBRATION_ERR_GEOMETRY},
    {"huge coefficient", withField(kSingle, 8, "3e38"), CALIBRATION_ERR_GEOMETRY, CALIBRATION_ERR_FORM},
    {"folding polynomial", withField(withField(kSingle, 7, "-3").c_str(), 9, "3"), CALIBRATION_ERR_GEOMETRY,
     CALIBRATION_ERR_FORM},
    {"1x1 calibration image", withField(withField(kSingle, 4, "1").c_str(), 5, "1"), CALIBRATION_ERR_GEOMETRY,
     CALIBRATION_ERR_FORM},
    {"circle off the image", withField(kSingle, 2, "5000"), CALIBRATION_ERR_GEOMETRY, CALIBRATION_ERR_FORM},
    {"turn beyond a full turn", withField(kTwin, 4, "1e9"), CALIBRATION_ERR_FORM, CALIBRATION_ERR_GEOMETRY},
};

class CalibrationCases : public ::testing::TestWithParam<Case> {};

TEST_P(CalibrationCases, ParseResult) {
    const Case& c = GetParam();
    CalibrationInfo info;
    // info is never initialised, so a label of 0 after a refusal is expected to have been written
    // by the parser.
    EXPECT_EQ(calibration_parseSingle(c.text.c_str(), &info), c.single) << c.name;
    if (c.single != CALIBRATION_OK) EXPECT_EQ(info.label, 0) << c.name;
    EXPECT_EQ(calibration_parseTwin(c.text.c_str(), &info), c.twin) << c.name;
    // The same holds for the twin parser, checked through originwidth.
    if (c.twin != CALIBRATION_OK) EXPECT_EQ(info.originwidth, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Table, CalibrationCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // gtest accepts only letters, digits and '_' in parameter names, so
                             // every other character of the case name becomes '_'; the cast to
                             // unsigned char keeps isalnum defined for negative char values.
                             std::string n = i.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

// The lens count asks for a form: 1 refuses the twin text as "not a single-lens", while 0 accepts
// any form, as the kTwin6 check at the end shows; each reason is matched by substring.
TEST(Calibration, RefusalsSayWhy) {
    const struct {
        std::string text;
        int lenses;
        const char* says;
    } cases[] = {
        {withField(kSingle, 1, "0"), 0, "radius 0"},
        {withField(kTwin, 17, "1e-30"), 2, "field of view"},
        {withField(kSingle, 8, "3e38"), 1, "coefficient"},
        {kTwin, 1, "not a single-lens"},
        {"hello", 0, "not a lens calibration"},
        {withField(kSingle, 2, "abc"), 0, "not a number"},
    };
    for (const auto& c : cases) {
        CalibrationInfo info;
        // The buffer starts empty, so a missing reason leaves an empty string and the substring
        // check fails.
        char reason[200] = "";
        EXPECT_NE(calibration_parseExplained(c.text.c_str(), c.lenses, &info, reason, sizeof reason), CALIBRATION_OK);
        EXPECT_NE(std::string(reason).find(c.says), std::string::npos) << c.text << ": " << reason;
    }
    CalibrationInfo info;
    char reason[200] = "";
    EXPECT_EQ(calibration_parseExplained(kTwin6, 0, &info, reason, sizeof reason), CALIBRATION_OK) << reason;
    EXPECT_EQ(info.lensCount, 2);
}

TEST(Calibration, SingleFields) {
    CalibrationInfo info;
    // The comparison is with 0, so this relies on CALIBRATION_OK being 0.
    ASSERT_EQ(calibration_parseSingle("5_960.9_961_-3.7_1920_1080_190.5_0.1_-0.2_0.3", &info), 0);
    EXPECT_EQ(info.label, 5);
    // Integer fields are cut toward zero, not rounded: 960.9 becomes 960 and -3.7 becomes -3.
    EXPECT_EQ(info.lens[0].dr, 960);  // truncated
    EXPECT_EQ(info.lens[0].centerx, 961);
    EXPECT_EQ(info.lens[0].centery, -3);  // towards zero
    EXPECT_EQ(info.originwidth, 1920);
    EXPECT_EQ(info.originheight, 1080);
    EXPECT_FLOAT_EQ(info.degree, 190.5f);
    EXPECT_FLOAT_EQ(info.lens[0].a, 0.1f);
    EXPECT_FLOAT_EQ(info.lens[0].b, -0.2f);
    EXPECT_FLOAT_EQ(info.lens[0].c, 0.3f);
}

TEST(Calibration, TwinForm2Fields) {
    CalibrationInfo info;
    ASSERT_EQ(calibration_parseTwin(kTwin, &info), 0);
    EXPECT_EQ(info.lensCount, 2);
    EXPECT_EQ(info.lens[0].centerx, 960);
    EXPECT_FLOAT_EQ(info.lens[0].yaw, 180.0f);
    EXPECT_EQ(info.lens[1].centerx, 2880);
    EXPECT_FLOAT_EQ(info.lens[1].yaw, 0.0f);
    EXPECT_EQ(info.originwidth, 3840);
    EXPECT_EQ(info.originheight, 1920);
    EXPECT_FLOAT_EQ(info.degree, 200.0f);
    EXPECT_FLOAT_EQ(info.maskdegree, 200.0f);
    EXPECT_FLOAT_EQ(info.lens[1].maskdegree, 200.0f);
    // Form 2 carries no distortion coefficients, so a is left at 0.
    EXPECT_EQ(info.lens[0].a, 0.0f);
}

TEST(Calibration, TwinForm6Fields) {
    CalibrationInfo info;
    ASSERT_EQ(calibration_parseTwin(kTwin6, &info), 0);
    EXPECT_EQ(info.label, 6);
    EXPECT_EQ(info.lens[0].dr, 1000);
    EXPECT_FLOAT_EQ(info.lens[0].yaw, 179.5f);
    EXPECT_FLOAT_EQ(info.lens[0].pitch, 1.5f);
    EXPECT_FLOAT_EQ(info.lens[0].roll, -0.5f);
    EXPECT_FLOAT_EQ(info.lens[1].pitch, -1.0f);
    // The four values after the image size appear once in the text and are given to both lenses.
    for (int l = 0; l < 2; ++l) {
        EXPECT_FLOAT_EQ(info.lens[l].hd, 3.0f);
        EXPECT_FLOAT_EQ(info.lens[l].ve, 4.0f);
        EXPECT_FLOAT_EQ(info.lens[l].sg, 0.1f);
        EXPECT_FLOAT_EQ(info.lens[l].st, 0.2f);
    }
    EXPECT_FLOAT_EQ(info.lens[0].a, 0.01f);
    EXPECT_FLOAT_EQ(info.lens[0].c, 0.03f);
    EXPECT_FLOAT_EQ(info.lens[1].a, 0.04f);
    EXPECT_FLOAT_EQ(info.lens[1].c, 0.06f);
    EXPECT_FLOAT_EQ(info.degree, 195.0f);
    EXPECT_FLOAT_EQ(info.maskdegree, 200.0f);
}

// A comma-decimal locale must not change how "190.5" reads. The locale is compiled into a
// private folder so the test needs no installed locales.
TEST(Calibration, NumbersIgnoreProcessLocale) {
    // The locale is built under the test binary directory, so repeat runs reuse it.
    const std::string dir = std::string(HALVION_TEST_BINARY_DIR) + "/calib_locale";
    // The shell command builds the locale only when its folder is missing and hides localedef's
    // output.
    const std::string cmd = "test -d '" + dir + "/de_DE.UTF-8' || { mkdir -p '" + dir +
                            "' && localedef -i de_DE -f UTF-8 '" + dir + "/de_DE.UTF-8' >/dev/null 2>&1; }";
    // The test skips only when the build fails and no system de_DE.UTF-8 locale exists either.
    if (std::system(cmd.c_str()) != 0 && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "cannot build a comma-decimal locale";
    setenv("LOCPATH", dir.c_str(), 1);
    const char* set = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    if (!set) GTEST_SKIP() << "comma-decimal locale unavailable";
    // strtod reading "1,5" as 1.5 proves the comma is the decimal sign for this process.
    ASSERT_EQ(std::strtod("1,5", nullptr), 1.5);  // the locale is really in effect

    CalibrationInfo info;
    const int dotted = calibration_parseSingle("5_960_960_960_1920_1920_190.5_0.25_0_0", &info);
    // The values are copied before the second parse reuses info.
    const float degree = info.degree, a = info.lens[0].a;
    const int comma = calibration_parseSingle("5_960_960_960_1920_1920_190,5_0_0_0", &info);
    // The C locale and LOCPATH are restored before any check, so a failed expectation cannot leave
    // the process in the comma-decimal locale.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(dotted, CALIBRATION_OK);
    EXPECT_FLOAT_EQ(degree, 190.5f);
    EXPECT_FLOAT_EQ(a, 0.25f);
    EXPECT_EQ(comma, CALIBRATION_ERR_NUMBER);
}

// For any coefficients the distortion keeps 0 at 0 and 1 at 1, and with all coefficients zero it
// returns its input unchanged.
TEST(Calibration, DistortionEndsFixed) {
    const float coeffs[][3] = {{0, 0, 0}, {0.3f, -0.2f, 0.1f}, {-1.5f, 2.0f, 0.7f}};
    for (const auto& k : coeffs) {
        LensCalibration lens{};
        lens.a = k[0];
        lens.b = k[1];
        lens.c = k[2];
        EXPECT_FLOAT_EQ(calibration_distort(&lens, 0.0f), 0.0f);
        EXPECT_NEAR(calibration_distort(&lens, 1.0f), 1.0f, 1e-6);
    }
    LensCalibration equidistant{};
    EXPECT_FLOAT_EQ(calibration_distort(&equidistant, 0.37f), 0.37f);
}

}  // namespace
