// Golden pictures: `halvion render` (upload, conversion, render core, models) against
// references made independently by ffmpeg's v360 filter or computed here from the blend
// rules, with a few grey levels of tolerance and sharp edges masked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const char* kSingle = "5_960_960_960_1920_1920_190_0_0_0";
const char* kTwin = "2_960_960_960_180_0_0_960_2880_960_0_0_0_3840_1920_0_0_200_200";

std::string gFix;  // fixtures, shared by every test process of this build
std::string gOut;  // this process's pictures
bool gReady = false;

// Inputs come from the fixtures, everything else from this process's folder.
std::string path(const std::string& name) {
    const char* fixtures[] = {"src.png", "stripes.png", "single.png", "twin.png", "seam.png", "latmask.png"};
    for (const char* f : fixtures)
        if (name == f) return gFix + "/" + name;
    return gOut + "/" + name;
}

bool sh(const std::string& cmd, const std::string& log) {
    const std::string full = cmd + " >>'" + log + "/log.txt' 2>&1";
    return std::system(full.c_str()) == 0;
}

bool sh(const std::string& cmd) { return sh(cmd, gOut); }

bool ffmpeg(const std::string& args) { return sh("ffmpeg -nostdin -v error -y " + args); }

bool render(const std::string& input, const std::string& output, const std::string& args) {
    return sh(std::string("'") + HALVION_CLI + "' render '" + path(input) + "' -o '" + path(output) +
              "' " + args);
}

std::string makeTemp(const std::string& prefix) {
    std::string base = std::string(HALVION_TEST_BINARY_DIR) + "/" + prefix + "XXXXXX";
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// Builds the fixtures once per build folder: made in a private folder, then renamed into
// place, so tests running side by side never see half-written files.
bool prepareFixtures() {
    gFix = std::string(HALVION_TEST_BINARY_DIR) + "/golden_fixtures";
    if (std::system(("test -f '" + gFix + "/ready'").c_str()) == 0) return true;
    const std::string tmp = makeTemp("golden_fixtures_tmp_");
    if (tmp.empty()) return false;
    auto ff = [&](const std::string& args) { return sh("ffmpeg -nostdin -v error -y " + args, tmp); };
    auto at = [&](const char* name) { return "'" + tmp + "/" + name + "'"; };
    const std::string twinLens = "v360=input=e:output=fisheye:h_fov=200:v_fov=200:w=1024:h=1024";
    const bool ok =
        ff("-f lavfi -i testsrc=s=1024x512:r=1 -frames:v 1 -vf gblur=sigma=1 " + at("src.png")) &&
        // Stripes 4 px wide: a picture stretched by a fraction of a pixel shows at once.
        ff("-f lavfi -i color=black:s=1024x512 -frames:v 1 -vf "
           "\"geq=lum='255*mod(floor(X/4),2)':cb=128:cr=128\" " + at("stripes.png")) &&
        // Single lens looking up, 190 degrees.
        ff("-i " + at("src.png") +
           " -vf v360=input=e:output=fisheye:h_fov=190:v_fov=190:pitch=90:w=1024:h=1024 " +
           at("single.png")) &&
        // Twin lens: A (left circle) looks back, B (right circle) looks ahead; 200 degrees.
        ff("-i " + at("src.png") + " -filter_complex \"[0]split[a][b];[a]" + twinLens +
           ":yaw=180[A];[b]" + twinLens + ":yaw=0[B];[A][B]hstack\" " + at("twin.png")) &&
        // Lens A white, lens B black.
        ff("-f lavfi -i color=white:s=1024x1024 -f lavfi -i color=black:s=1024x1024 "
           "-filter_complex hstack -frames:v 1 " + at("seam.png")) &&
        // Latitude mask of the single lens: white where it sees (above -5 degrees).
        ff("-f lavfi -i color=white:s=1024x270 -f lavfi -i color=black:s=1024x242 "
           "-filter_complex vstack -frames:v 1 " + at("latmask.png")) &&
        std::system(("touch '" + tmp + "/ready'").c_str()) == 0;
    if (!ok) {
        std::printf("fixture generation failed, see %s/log.txt\n", tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), gFix.c_str()) != 0)  // another process was first
        std::system(("rm -rf '" + tmp + "'").c_str());
    return std::system(("test -f '" + gFix + "/ready'").c_str()) == 0;
}

cv::Mat load(const std::string& name) { return cv::imread(path(name), cv::IMREAD_COLOR); }

// Pixels next to a sharp change of the reference are left out of comparisons.
cv::Mat smoothMask(const cv::Mat& ref) {
    cv::Mat grad;
    cv::morphologyEx(ref, grad, cv::MORPH_GRADIENT, cv::Mat::ones(5, 5, CV_8U));
    std::vector<cv::Mat> ch;
    cv::split(grad, ch);
    cv::Mat m = cv::max(cv::max(ch[0], ch[1]), ch[2]);
    return m <= 24;
}

struct Stats {
    double mean = 0;    // mean absolute difference per channel
    double outliers = 0;  // share of pixels with a channel off by more than 12
    int count = 0;
};

Stats compare(const cv::Mat& a, const cv::Mat& b, const cv::Mat& mask) {
    Stats s;
    if (a.size() != b.size() || a.type() != b.type()) return {255, 1, 0};
    double sum = 0;
    int bad = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            if (!mask.empty() && !mask.at<uint8_t>(y, x)) continue;
            const cv::Vec3b p = a.at<cv::Vec3b>(y, x), q = b.at<cv::Vec3b>(y, x);
            int worst = 0;
            for (int c = 0; c < 3; ++c) {
                const int d = std::abs(p[c] - q[c]);
                sum += d;
                worst = std::max(worst, d);
            }
            bad += worst > 12;
            ++s.count;
        }
    if (s.count) {
        s.mean = sum / (3.0 * s.count);
        s.outliers = static_cast<double>(bad) / s.count;
    }
    return s;
}

cv::Mat rows(const cv::Mat& m, int from, int to) {
    cv::Mat r = cv::Mat::zeros(m.size(), CV_8U);
    r.rowRange(from, to).setTo(255);
    return r;
}

#define EXPECT_CLOSE(stats, what)                                              \
    do {                                                                       \
        const Stats s_ = (stats);                                              \
        EXPECT_GT(s_.count, 1000) << what;                                     \
        EXPECT_LE(s_.mean, 3.0) << what << " outliers " << s_.outliers;        \
        EXPECT_LE(s_.outliers, 0.01) << what << " mean " << s_.mean;           \
    } while (0)

class Golden : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        gOut = makeTemp("golden_out_");
        gReady = !gOut.empty() && prepareFixtures();
    }
    static void TearDownTestSuite() {
        // Pictures of a failed run stay for inspection.
        if (!gOut.empty() && ::testing::UnitTest::GetInstance()->failed_test_count() == 0)
            std::system(("rm -rf '" + gOut + "'").c_str());
    }
    void SetUp() override { ASSERT_TRUE(gReady) << "fixtures missing, see " << gOut << "/log.txt"; }
};

TEST_F(Golden, FlatViewReproducesTheSourceInEveryLayout) {
    const cv::Mat src = load("src.png");
    const cv::Mat mask = smoothMask(src);
    const struct {
        const char* args;
    } cases[] = {{"--format 6"}, {"--format 0"}, {"--format 8"}, {"--format 9"},
                 {"--format 7 --pad 3"}, {"--format 10 --pad 6"}, {"--format 6 --pad 5"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(render("src.png", "flat.png", std::string("--mode 6 --size 1024x512 ") + c.args))
            << c.args;
        EXPECT_CLOSE(compare(load("flat.png"), src, mask), c.args);
    }
}

TEST_F(Golden, FlatViewIsNotStretched) {
    // Stride equal to width: the picture is drawn at exactly its width, so the right-most
    // stripes still line up and there is no seam at longitude 0.
    ASSERT_TRUE(render("stripes.png", "stripes_out.png", "--mode 6 --size 1024x512"));
    const cv::Mat out = load("stripes_out.png"), ref = load("stripes.png");
    cv::Mat edge = cv::Mat::zeros(ref.size(), CV_8U);
    edge.colRange(0, 64).setTo(255);
    edge.colRange(960, 1024).setTo(255);
    const Stats s = compare(out, ref, edge);
    EXPECT_LE(s.mean, 4.0);
    EXPECT_LE(s.outliers, 0.02);
}

TEST_F(Golden, OriginalViewIsLetterboxed) {
    ASSERT_TRUE(render("src.png", "orig.png", "--mode 5 --size 1024x1024"));
    const cv::Mat out = load("orig.png"), src = load("src.png");
    ASSERT_EQ(out.rows, 1024);
    double maxBar = 0;
    cv::minMaxLoc(out.rowRange(0, 254), nullptr, &maxBar);
    EXPECT_LE(maxBar, 2);
    cv::minMaxLoc(out.rowRange(770, 1024), nullptr, &maxBar);
    EXPECT_LE(maxBar, 2);
    const cv::Mat middle = out.rowRange(256, 768).clone();
    EXPECT_CLOSE(compare(middle, src, smoothMask(src)), "letterboxed picture");
}

TEST_F(Golden, PerspectiveMatchesV360) {
    // The player's horizontal look-at turns the other way from v360's yaw.
    for (int yaw : {0, 40, -100}) {
        const std::string tag = std::to_string(yaw);
        ASSERT_TRUE(render("src.png", "persp" + tag + ".png",
                           "--mode 1 --fov 90 --pitch 0 --size 512x512 --yaw " + tag));
        ASSERT_TRUE(ffmpeg("-i '" + path("src.png") +
                           "' -vf v360=input=e:output=flat:h_fov=90:v_fov=90:w=512:h=512:yaw=" +
                           std::to_string(-yaw) + " '" + path("persp_ref" + tag + ".png") + "'"));
        const cv::Mat ref = load("persp_ref" + tag + ".png");
        EXPECT_CLOSE(compare(load("persp" + tag + ".png"), ref, smoothMask(ref)), "yaw " << yaw);
    }
}

// The perspective view cast ray by ray, independently of the renderer: the camera sits
// eyeY = -pitch/4 (radians, within +-0.5) above the centre of the unit sphere, turned by yaw
// (about y; the picture's longitude 0 lies 90 degrees to the side) and pitch (about x); a
// ray meets the sphere at longitude atan2(z, x), latitude asin(y), and the equirectangular
// picture is sampled there (its top row at latitude 90).
cv::Mat rayCastPerspective(const cv::Mat& src, int w, int h, double fovDeg, double yawDeg, double pitchDeg) {
    const double pi = 3.14159265358979323846;
    const double yaw = (90 + yawDeg) * pi / 180, pitch = pitchDeg * pi / 180;
    const double eyeY = std::max(-0.5, std::min(0.5, -0.25 * pitch));
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    // Orientation = Ry(yaw) * Rx(pitch); a point q seen from the camera is at
    // orientation * (q - (0, eyeY, 0)) on the sphere.
    const double o[3][3] = {{cy, sy * sp, sy * cp}, {0, cp, -sp}, {-sy, cy * sp, cy * cp}};
    const double t = std::tan(fovDeg * pi / 360), aspect = double(w) / h;
    cv::Mat mapX(h, w, CV_32F), mapY(h, w, CV_32F);
    for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px) {
            const double d[3] = {(2 * (px + 0.5) / w - 1) * t * aspect, (1 - 2 * (py + 0.5) / h) * t, -1};
            // |s d - T|^2 = 1 with T = (0, eyeY, 0): the root in front of the camera.
            const double a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], b = -2 * d[1] * eyeY, c = eyeY * eyeY - 1;
            const double s = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
            const double q[3] = {s * d[0], s * d[1] - eyeY, s * d[2]};
            double p[3];
            for (int i = 0; i < 3; ++i) p[i] = o[i][0] * q[0] + o[i][1] * q[1] + o[i][2] * q[2];
            const double n = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            double lon = std::atan2(p[2], p[0]);
            if (lon < 0) lon += 2 * pi;
            const double lat = std::asin(std::max(-1.0, std::min(1.0, p[1] / n)));
            mapX.at<float>(py, px) = float(lon / (2 * pi) * src.cols - 0.5);
            mapY.at<float>(py, px) = float((pi / 2 - lat) / pi * src.rows - 0.5);
        }
    cv::Mat out;
    cv::remap(src, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_WRAP);
    return out;
}

TEST_F(Golden, PerspectiveWithPitchMatchesARayCast) {
    const cv::Mat src = load("src.png");
    const struct {
        int yaw, pitch;
    } views[] = {{0, 30}, {0, -25}, {40, 20}, {-100, -35}};
    for (const auto& v : views) {
        const std::string tag = std::to_string(v.yaw) + "_" + std::to_string(v.pitch);
        ASSERT_TRUE(render("src.png", "pitch" + tag + ".png",
                           "--mode 1 --fov 90 --size 512x512 --yaw " + std::to_string(v.yaw) + " --pitch " +
                               std::to_string(v.pitch)));
        const cv::Mat ref = rayCastPerspective(src, 512, 512, 90, v.yaw, v.pitch);
        cv::imwrite(path("pitch_ref" + tag + ".png"), ref);
        EXPECT_CLOSE(compare(load("pitch" + tag + ".png"), ref, smoothMask(ref)),
                     "yaw " << v.yaw << " pitch " << v.pitch);
    }
}

TEST_F(Golden, SingleLensFlatViewReproducesWhatTheLensSees) {
    ASSERT_TRUE(render("single.png", "single6.png",
                       std::string("--mode 6 --size 1024x512 --device 11 --calibration ") + kSingle));
    const cv::Mat out = load("single6.png"), src = load("src.png");
    // Rows 0-47 are within 17 degrees of the pole, where the lens resolves little; the
    // lens edge (-5 degrees) is at row 270.
    cv::Mat seen;
    cv::bitwise_and(smoothMask(src), rows(src, 48, 262), seen);
    EXPECT_CLOSE(compare(out, src, seen), "single lens, seen part");
    double maxBelow = 0;
    cv::minMaxLoc(out.rowRange(276, 512), nullptr, &maxBelow);
    EXPECT_LE(maxBelow, 8) << "below the lens edge";
}

TEST_F(Golden, SingleLensCutOffIsTheLensEdgeInSphereModes) {
    // The edge must be where the lens stops seeing (-5 degrees latitude), in a wide and in
    // a tall window alike. A narrow view magnifies the band between the right edge and one
    // that follows the window shape.
    const struct {
        const char* size;
        const char* fovs;  // v360's horizontal and vertical fields of view for --fov 40
    } cases[] = {{"1024x512", "h_fov=72.0899:v_fov=40:w=1024:h=512"},
                 {"512x1024", "h_fov=40:v_fov=72.0899:w=512:h=1024"}};
    for (const auto& c : cases) {
        const std::string tag = c.size;
        ASSERT_TRUE(render("single.png", "single1_" + tag + ".png",
                           std::string("--mode 1 --fov 40 --pitch 0 --size ") + c.size +
                               " --device 11 --calibration " + kSingle));
        ASSERT_TRUE(ffmpeg("-i '" + path("src.png") + "' -vf v360=input=e:output=flat:" + c.fovs +
                           " '" + path("single1_ref_" + tag + ".png") + "'"));
        ASSERT_TRUE(ffmpeg("-i '" + path("latmask.png") + "' -vf v360=input=e:output=flat:" + c.fovs +
                           " '" + path("single1_mask_" + tag + ".png") + "'"));
        const cv::Mat out = load("single1_" + tag + ".png"), ref = load("single1_ref_" + tag + ".png");
        cv::Mat lat = cv::imread(path("single1_mask_" + tag + ".png"), cv::IMREAD_GRAYSCALE);
        cv::Mat seen, unseen;
        cv::erode(lat > 128, seen, cv::Mat::ones(7, 7, CV_8U));
        cv::erode(lat <= 128, unseen, cv::Mat::ones(7, 7, CV_8U));
        cv::bitwise_and(seen, smoothMask(ref), seen);
        EXPECT_CLOSE(compare(out, ref, seen), "single lens, perspective " << tag);
        const Stats dark = compare(out, cv::Mat::zeros(out.size(), out.type()), unseen);
        EXPECT_GT(dark.count, 1000) << tag;
        EXPECT_LE(dark.mean, 2.0) << "beyond the lens edge " << tag;
    }
}

TEST_F(Golden, TwinLensReproducesTheSource) {
    ASSERT_TRUE(render("twin.png", "twin6.png",
                       std::string("--mode 6 --size 1024x512 --device 2002 --calibration ") + kTwin));
    const cv::Mat src = load("src.png");
    cv::Mat region;
    // Away from the poles, where the twin frame holds few pixels.
    cv::bitwise_and(smoothMask(src), rows(src, 96, 416), region);
    EXPECT_CLOSE(compare(load("twin6.png"), src, region), "twin lens, flat");
    for (int yaw : {0, 90}) {
        const std::string tag = std::to_string(yaw);
        ASSERT_TRUE(render("twin.png", "twin1_" + tag + ".png",
                           std::string("--mode 1 --fov 90 --pitch 0 --size 512x512 --device 2002 "
                                       "--calibration ") + kTwin + " --yaw " + tag));
        ASSERT_TRUE(ffmpeg("-i '" + path("src.png") +
                           "' -vf v360=input=e:output=flat:h_fov=90:v_fov=90:w=512:h=512:yaw=" +
                           std::to_string(-yaw) + " '" + path("twin1_ref" + tag + ".png") + "'"));
        const cv::Mat ref = load("twin1_ref" + tag + ".png");
        EXPECT_CLOSE(compare(load("twin1_" + tag + ".png"), ref, smoothMask(ref)), "twin yaw " << yaw);
    }
}

// A twin frame whose circles sit off their usual centres, with other radii, turned about
// their axes (roll) and bent by the lens polynomial, made from the centred equidistant
// frame of the fixtures by the lens formula alone: a direction at x = theta/(degree/2) from
// the axis lands at r(x) = a x^4 + b x^3 + c x^2 + (1 - a - b - c) x times the radius, at
// the angle it had minus the roll, around the circle's centre.
struct TwinLens {
    double dr, cx, cy, roll, a, b, c;
};

double lensRadius(const TwinLens& l, double x) {
    return l.a * x * x * x * x + l.b * x * x * x + l.c * x * x + (1 - l.a - l.b - l.c) * x;
}

cv::Mat bendTwinFrame(const cv::Mat& centred, double scale, const TwinLens lenses[2]) {
    const double pi = 3.14159265358979323846;
    // The fixture's circles: radius 960 at (960, 960) and (2880, 960) of 3840 x 1920.
    const double oldCx[2] = {960, 2880}, oldCy = 960, oldDr = 960;
    cv::Mat mapX(centred.rows, centred.cols, CV_32F, cv::Scalar(-100)), mapY(centred.rows, centred.cols, CV_32F,
                                                                             cv::Scalar(-100));
    for (int y = 0; y < centred.rows; ++y)
        for (int x = 0; x < centred.cols; ++x)
            for (int k = 0; k < 2; ++k) {
                const TwinLens& l = lenses[k];
                const double dx = (x + 0.5) / scale - l.cx, dy = (y + 0.5) / scale - l.cy;
                const double rho = std::sqrt(dx * dx + dy * dy) / l.dr;
                if (rho > 1) continue;
                // Invert the (increasing) polynomial by bisection.
                double lo = 0, hi = 1;
                for (int i = 0; i < 40; ++i) {
                    const double mid = (lo + hi) / 2;
                    (lensRadius(l, mid) < rho ? lo : hi) = mid;
                }
                const double angle = std::atan2(dy, dx) + l.roll * pi / 180;
                const double r = lo * oldDr;
                mapX.at<float>(y, x) = float((oldCx[k] + r * std::cos(angle)) * scale - 0.5);
                mapY.at<float>(y, x) = float((oldCy + r * std::sin(angle)) * scale - 0.5);
            }
    cv::Mat out;
    cv::remap(centred, out, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0, 0, 0));
    return out;
}

TEST_F(Golden, TwinLensWithOffCentreTurnedAndBentCircles) {
    const TwinLens lenses[2] = {{900, 1000, 930, 25, 0.1, -0.25, 0.3}, {920, 2860, 990, -15, 0.08, -0.2, 0.25}};
    const cv::Mat centred = load("twin.png");
    const double scale = centred.cols / 3840.0;
    cv::imwrite(path("twin_bent.png"), bendTwinFrame(centred, scale, lenses));
    char cal[256];
    std::snprintf(cal, sizeof cal,
                  "6_%g_%g_%g_180_0_%g_%g_%g_%g_0_0_%g_3840_1920_0_0_0_0_%g_%g_%g_%g_%g_%g_200_200", lenses[0].dr,
                  lenses[0].cx, lenses[0].cy, lenses[0].roll, lenses[1].dr, lenses[1].cx, lenses[1].cy,
                  lenses[1].roll, lenses[0].a, lenses[0].b, lenses[0].c, lenses[1].a, lenses[1].b, lenses[1].c);
    ASSERT_TRUE(render("twin_bent.png", "twin_bent6.png",
                       std::string("--mode 6 --size 1024x512 --device 2002 --calibration ") + cal));
    const cv::Mat src = load("src.png");
    cv::Mat region;
    cv::bitwise_and(smoothMask(src), rows(src, 96, 416), region);
    EXPECT_CLOSE(compare(load("twin_bent6.png"), src, region), "twin lens " << cal);
}

// Share of lens A in the flat view at column x of a w-wide 2:1 window, row y (device units,
// +1 at the top), mask degree `maskdegree`: the cross-fade rule of the twin model.
double flatWhite(double deg, double y, double maskdegree) {
    const double v = std::max(0.0, maskdegree - 180.0);
    const double yd = (y + 1) * 90, R = 90, R1 = v / 2;
    double mask;
    if (yd > 90) {
        if (yd < R1 || yd > 180 - R1) {
            mask = 90;
        } else {
            const double e = 90 - yd;
            mask = (std::sqrt(R * R - e * e) - std::sqrt((R - R1) * (R - R1) - e * e)) /
                   std::sqrt(R * R - e * e) * 90;
        }
    } else {
        mask = v / 2;
    }
    if (v <= 0) mask = 0;
    const double s0 = 90, s1 = 270;
    if (deg > s0 + mask && deg <= s1 - mask) return 0;
    if (mask > 0 && deg > s1 - mask && deg <= s1 + mask) return (deg - (s1 - mask)) / (2 * mask);
    if (mask > 0 && deg > s0 - mask && deg <= s0 + mask) return 1 - (deg - (s0 - mask)) / (2 * mask);
    return 1;
}

TEST_F(Golden, TwinSeamBlendFollowsTheRule) {
    const struct {
        int maskdegree;
    } cases[] = {{200}, {190}, {180}, {170}};
    for (const auto& c : cases) {
        std::string cal = kTwin;
        cal = cal.substr(0, cal.rfind('_')) + "_" + std::to_string(c.maskdegree);
        const std::string out = "seam" + std::to_string(c.maskdegree) + ".png";
        ASSERT_TRUE(render("seam.png", out, "--mode 6 --size 1024x512 --device 2002 --calibration " + cal));
        const cv::Mat img = cv::imread(path(out), cv::IMREAD_GRAYSCALE);
        int checked = 0;
        for (int row : {100, 128, 200, 300, 384, 450}) {
            const double y = 1 - (row + 0.5) / 256.0;
            for (int x = 0; x < 1024; ++x) {
                const double deg = (x + 0.5) / 1024.0 * 360.0;
                const double expect = 255 * flatWhite(deg, y, c.maskdegree);
                // Skip pixels next to a kink or a hard step of the profile.
                const double l = 255 * flatWhite(deg - 0.7, y, c.maskdegree);
                const double r = 255 * flatWhite(deg + 0.7, y, c.maskdegree);
                if (std::fabs(l + r - 2 * expect) > 2 || std::fabs(l - r) > 40) continue;
                EXPECT_NEAR(img.at<uint8_t>(row, x), expect, 6)
                    << "mask " << c.maskdegree << " row " << row << " col " << x;
                ++checked;
            }
        }
        EXPECT_GT(checked, 5000);
    }
}

TEST_F(Golden, TwinSeamBlendOnTheSphere) {
    // Looking at the seam (sphere x = 0) from inside: lens A's share across the centre row is
    // (m - sin a) / 2m, m = (maskdegree - 180) / 180, a the angle right of the view centre.
    ASSERT_TRUE(render("seam.png", "seam_sphere.png",
                       std::string("--mode 1 --fov 90 --pitch 0 --yaw 90 --size 512x512 --device 2002 "
                                   "--calibration ") + kTwin));
    const cv::Mat img = cv::imread(path("seam_sphere.png"), cv::IMREAD_GRAYSCALE);
    const double m = 20.0 / 180.0;
    for (int x = 0; x < 512; ++x) {
        const double a = std::atan((x + 0.5 - 256.0) / 256.0);
        const double expect = 255 * std::min(1.0, std::max(0.0, (m - std::sin(a)) / (2 * m)));
        EXPECT_NEAR(img.at<uint8_t>(256, x), expect, 8) << "col " << x;
    }
}

TEST_F(Golden, MovieFrameAtATime) {
    ASSERT_TRUE(ffmpeg("-f lavfi -i testsrc=s=512x256:r=10:d=2 -c:v ffv1 '" + path("movie.mkv") + "'"));
    ASSERT_TRUE(ffmpeg("-i '" + path("movie.mkv") + "' -vf select='eq(n\\,12)' -frames:v 1 '" +
                       path("movie_ref.png") + "'"));
    ASSERT_TRUE(render("movie.mkv", "movie_out.png", "--time 1.2 --mode 6 --size 512x256"));
    const cv::Mat ref = load("movie_ref.png");
    EXPECT_CLOSE(compare(load("movie_out.png"), ref, smoothMask(ref)), "frame at 1.2 s");
}

// Pictures laid out by ffmpeg's v360 from the source (and, for stereo, a second picture as
// the right eye), drawn flat with their layout: each must give back the sphere they were
// made from. References are the source pictures themselves, with black where a layout
// leaves the sphere uncovered, or their red-cyan mix.
enum LayoutRef { kLeftEye, kRightEye, kAnaglyph, kFrontHalf };

cv::Mat layoutReference(LayoutRef ref) {
    const cv::Mat left = load("src.png"), right = load("right.png");
    switch (ref) {
        case kRightEye: return right;
        case kAnaglyph: {
            // Red of the left eye, green and blue of the right one (OpenCV keeps BGR).
            std::vector<cv::Mat> l, r;
            cv::split(left, l);
            cv::split(right, r);
            cv::Mat out;
            cv::merge(std::vector<cv::Mat>{r[0], r[1], l[2]}, out);
            return out;
        }
        case kFrontHalf: {
            // Longitudes -90..90: the middle half of the columns.
            cv::Mat out = cv::Mat::zeros(left.size(), left.type());
            left.colRange(left.cols / 4, left.cols * 3 / 4).copyTo(out.colRange(left.cols / 4, left.cols * 3 / 4));
            return out;
        }
        case kLeftEye: break;
    }
    return left;
}

TEST_F(Golden, LayoutsMadeByV360DrawBackTheSphere) {
    ASSERT_TRUE(ffmpeg("-i '" + path("src.png") + "' -vf hflip,hue=h=120 '" + path("right.png") + "'"));
    ASSERT_TRUE(ffmpeg("-i '" + path("src.png") + "' -i '" + path("right.png") + "' -filter_complex hstack '" +
                       path("sbs.png") + "'"));
    // A short top-bottom clip: v360 repacks the side-by-side pair; the colour matrix is
    // named, so that the player's reading of it is no guess.
    ASSERT_TRUE(ffmpeg("-loop 1 -i '" + path("sbs.png") + "' -t 0.3 -r 10 -vf "
                       "v360=e:e:in_stereo=sbs:out_stereo=tb,scale=out_color_matrix=bt601,format=yuv444p "
                       "-colorspace smpte170m -c:v ffv1 '" + path("tb.mkv") + "'"));
    const std::string in = "-i '" + path("src.png") + "' -vf v360=e:";
    ASSERT_TRUE(ffmpeg(in + "hequirect:w=512:h=512 '" + path("vr180.png") + "'"));
    // Faces of 512 pixels: finer than the source, so that v360's own sampling loses little.
    ASSERT_TRUE(ffmpeg(in + "c3x2:w=1536:h=1024 '" + path("c3x2.png") + "'"));
    // out_pad is the share of a face left at its edges: 16 of 512 pixels, 8 at each edge.
    ASSERT_TRUE(ffmpeg(in + "c3x2:w=1536:h=1024:out_pad=0.03125 '" + path("c3x2pad.png") + "'"));
    ASSERT_TRUE(ffmpeg(in + "eac:w=1536:h=1024 '" + path("eac.png") + "'"));
    const struct {
        const char* input;
        const char* layout;
        const char* eye;  // "" : the default
        LayoutRef ref;
        const char* format;  // upload: 6 planar YUV sampled directly, 0 RGBA, 8 semi-planar,
                             // 10 packed (converted to RGBA first)
    } cases[] = {
        {"tb.mkv", "stereo=1", "", kLeftEye, "6"},
        {"tb.mkv", "stereo=1", "right", kRightEye, "6"},
        {"tb.mkv", "stereo=1", "anaglyph", kAnaglyph, "6"},
        {"sbs.png", "stereo=2", "left", kLeftEye, "6"},
        {"sbs.png", "stereo=2", "right", kRightEye, "0"},
        {"sbs.png", "stereo=2", "anaglyph", kAnaglyph, "10"},
        {"vr180.png", "left=0.25;right=0.25", "", kFrontHalf, "6"},
        {"c3x2.png", "projection=1", "", kLeftEye, "6"},
        {"c3x2.png", "projection=1", "", kLeftEye, "10"},
        {"c3x2pad.png", "projection=1;padding=8", "", kLeftEye, "8"},
        {"eac.png", "projection=2", "", kLeftEye, "6"},
        {"eac.png", "projection=2", "", kLeftEye, "0"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.input) + " " + c.layout + " " + c.eye + " format " + c.format;
        const std::string out = std::string("layout_") + std::to_string(&c - cases) + ".png";
        std::string args = std::string("--mode 6 --size 1024x512 --format ") + c.format + " --layout '" + c.layout + "'";
        if (*c.eye) args += std::string(" --eye ") + c.eye;
        ASSERT_TRUE(render(c.input, out, args)) << what;
        const cv::Mat ref = layoutReference(c.ref);
        cv::imwrite(path(out + ".ref.png"), ref);
        // Away from the poles, where v360's cube faces hold few pixels of a row.
        cv::Mat region;
        cv::bitwise_and(smoothMask(ref), rows(ref, 24, 488), region);
        EXPECT_CLOSE(compare(load(out), ref, region), what);
    }
}

TEST_F(Golden, EveryViewModeDrawsTheChosenEye) {
    // A side-by-side pair drawn in each mode shows what its left picture shows drawn alone;
    // the VR modes give each half its own eye; the as-recorded view shows the whole frame.
    ASSERT_TRUE(ffmpeg("-i '" + path("src.png") + "' -vf hflip,hue=h=120 '" + path("right.png") + "'"));
    ASSERT_TRUE(ffmpeg("-i '" + path("src.png") + "' -i '" + path("right.png") + "' -filter_complex hstack '" +
                       path("sbs.png") + "'"));
    for (int mode = 1; mode <= 8; ++mode) {
        const std::string m = std::to_string(mode);
        const std::string size = mode == 5 ? "2048x512" : "512x256";
        const std::string args = "--mode " + m + " --size " + size;
        ASSERT_TRUE(render("sbs.png", "mode" + m + ".png", args + " --layout stereo=2")) << mode;
        const cv::Mat out = load("mode" + m + ".png");
        if (mode == 5) {
            const cv::Mat ref = load("sbs.png");
            EXPECT_CLOSE(compare(out, ref, smoothMask(ref)), "as recorded");
            continue;
        }
        ASSERT_TRUE(render("src.png", "mode" + m + "_left.png", args)) << mode;
        cv::Mat ref = load("mode" + m + "_left.png");
        if (mode == 3) {
            ASSERT_TRUE(render("right.png", "mode3_right.png", args));
            load("mode3_right.png").colRange(256, 512).copyTo(ref.colRange(256, 512));
        }
        if (mode == 4) {
            ASSERT_TRUE(render("right.png", "mode4_right.png", args));
            load("mode4_right.png").rowRange(0, 128).copyTo(ref.rowRange(0, 128));
        }
        EXPECT_CLOSE(compare(out, ref, smoothMask(ref)), "mode " << mode);
    }
}

TEST_F(Golden, InitialViewOfTheLayout) {
    // Yaw 90 to the right opens on the picture's 3/4 column; a tile that names no view opens
    // on the centre of its covered part (here the eastern half, centred on the same column).
    ASSERT_TRUE(ffmpeg("-i '" + path("src.png") + "' -vf crop=512:512:512:0 '" + path("east.png") + "'"));
    const struct {
        const char* input;
        const char* layout;
    } cases[] = {{"src.png", "yaw=90"}, {"east.png", "left=0.5"}};
    ASSERT_TRUE(ffmpeg("-i '" + path("src.png") + "' -vf v360=input=e:output=flat:h_fov=90:v_fov=90:w=512:h=512:yaw=90 '" +
                       path("initial_ref.png") + "'"));
    const cv::Mat ref = load("initial_ref.png");
    for (const auto& c : cases) {
        const std::string out = "initial" + std::to_string(&c - cases) + ".png";
        ASSERT_TRUE(render(c.input, out, std::string("--mode 1 --fov 90 --size 512x512 --layout '") + c.layout + "'"));
        EXPECT_CLOSE(compare(load(out), ref, smoothMask(ref)), c.layout);
    }
}

TEST_F(Golden, JpegOutputAndRefusedSources) {
    ASSERT_TRUE(render("src.png", "view.jpg", "--mode 7 --size 400x300"));
    const cv::Mat jpg = load("view.jpg");
    EXPECT_EQ(jpg.cols, 400);
    EXPECT_EQ(jpg.rows, 300);
    EXPECT_FALSE(render("src.png", "x.png", "--device 2000"));
    EXPECT_FALSE(render("missing.png", "x.png", "--mode 1"));
    EXPECT_FALSE(render("src.png", "x.png", "--mode 9"));
    // Padding that splits a pixel would make the upload refuse every frame: a black picture
    // reported as success.
    EXPECT_FALSE(render("src.png", "x.png", "--format 0 --pad 3"));
    EXPECT_FALSE(render("src.png", "x.png", "--format 8 --pad 1"));
    EXPECT_TRUE(render("src.png", "padded.png", "--format 0 --pad 8 --mode 6 --size 256x128"));
    // A layout that is no layout, or that does not fit the picture, is refused rather than
    // drawn as something else; so is an eye that does not exist.
    EXPECT_FALSE(render("src.png", "x.png", "--layout 'projection=7'"));
    EXPECT_FALSE(render("src.png", "x.png", "--layout 'left=0.6;right=0.6'"));
    EXPECT_FALSE(render("src.png", "x.png", "--layout 'projection=1;padding=130'"));
    EXPECT_FALSE(render("src.png", "x.png", "--eye both"));
}

TEST_F(Golden, OutputReplacesAnExistingFileWhole) {
    const std::string dir = makeTemp("golden_write_");
    ASSERT_FALSE(dir.empty());
    const std::string out = dir + "/view.png";
    ASSERT_TRUE(sh("printf old > '" + out + "' && chmod 0644 '" + out + "'"));
    ASSERT_TRUE(sh(std::string("'") + HALVION_CLI + "' render '" + path("src.png") + "' -o '" + out +
                   "' --mode 6 --size 256x128"));
    const cv::Mat m = cv::imread(out, cv::IMREAD_COLOR);
    EXPECT_EQ(m.cols, 256);
    EXPECT_EQ(m.rows, 128);
    EXPECT_TRUE(sh("test \"$(stat -c %a '" + out + "')\" = 644"));
    // An encoder that cannot be chosen leaves nothing behind and the old file untouched.
    EXPECT_FALSE(sh(std::string("'") + HALVION_CLI + "' render '" + path("src.png") + "' -o '" + dir +
                    "/view.unknown' --mode 6 --size 64x32"));
    EXPECT_TRUE(sh("test \"$(ls -A '" + dir + "')\" = view.png"));
    std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
