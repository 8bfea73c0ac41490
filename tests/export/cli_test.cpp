// halvion export as a user runs it: what ffprobe and exiftool see in its output, the
// source's timing kept, refusals, and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "export_test_util.h"

namespace {

const std::string kCli = HALVION_CLI;

std::string exportCmd(const std::string& args) { return kCli + " export " + args + " 2>&1"; }

double num(const std::string& s) { return std::atof(s.c_str()); }

}  // namespace

TEST(ExportCli, MovieIsH264Bt709SphericalAndKeepsItsTiming) {
    ext::TempDir tmp;
    const std::string in = ext::fixture("twin.mp4"), out = tmp / "out.mp4";
    std::string log;
    ASSERT_EQ(ext::run(exportCmd("-k twin -c " + std::string(ext::kTwinCalibration) + " -b 4 " + in + " " + out), &log),
              0)
        << log;
    EXPECT_EQ(ext::probe(out, "v", "codec_name"), "h264");
    EXPECT_EQ(ext::probe(out, "v", "pix_fmt"), "yuv420p");
    EXPECT_EQ(ext::probe(out, "v", "color_space"), "bt709");
    EXPECT_EQ(ext::probe(out, "v", "color_primaries"), "bt709");
    EXPECT_EQ(ext::probe(out, "v", "width"), "640");
    std::string side;
    ext::run("ffprobe -v error -show_streams " + out, &side);
    EXPECT_NE(side.find("side_data_type=Spherical Mapping"), std::string::npos);
    EXPECT_NE(side.find("projection=equirectangular"), std::string::npos);
    std::string exif;
    ext::run("exiftool -G1 -a -s " + out, &exif);
    EXPECT_NE(exif.find("[XMP-GSpherical]"), std::string::npos) << exif;
    // The source's timing and sound.
    EXPECT_EQ(ext::probe(out, "v", "nb_read_frames", true), ext::probe(in, "v", "nb_read_frames", true));
    EXPECT_EQ(ext::probe(out, "v", "r_frame_rate"), ext::probe(in, "v", "r_frame_rate"));
    EXPECT_NEAR(num(ext::probe(out, "v", "duration")), num(ext::probe(in, "v", "duration")), 0.001);
    EXPECT_EQ(ext::probe(out, "a", "codec_name"), "aac");
    EXPECT_NEAR(num(ext::probe(out, "a", "duration")), num(ext::probe(in, "a", "duration")), 0.001);
    EXPECT_EQ(ext::probe(out, "a", "nb_read_frames", true), ext::probe(in, "a", "nb_read_frames", true));
    // The bit rate asked for is what the encoder aimed at (x264's average rate control).
    const double rate = num(ext::probe(out, "v", "bit_rate"));
    EXPECT_GT(rate, 4e6 * 0.5);
    EXPECT_LT(rate, 4e6 * 1.5);
}

TEST(ExportCli, ConvertedFlatMovieKeepsTimingAt25Fps) {
    // Full-range BT.601 4:2:2 pictures are converted, not read as 4:2:0.
    ext::TempDir tmp;
    const std::string in = ext::fixture("flat.mp4"), out = tmp / "flat_360.mp4";
    std::string log;
    ASSERT_EQ(ext::run(exportCmd("-k flat " + in + " " + out), &log), 0) << log;
    EXPECT_EQ(ext::probe(out, "v", "pix_fmt"), "yuv420p");
    EXPECT_EQ(ext::probe(out, "v", "color_range"), "tv");
    EXPECT_EQ(ext::probe(out, "v", "r_frame_rate"), "25/1");
    EXPECT_EQ(ext::probe(out, "v", "nb_read_frames", true), ext::probe(in, "v", "nb_read_frames", true));
    // The colours survive: mean R, G, B of the first picture against ffmpeg's own conversion.
    std::string a, b;
    ext::run("ffmpeg -v error -i " + in + " -frames:v 1 -vf scale=1:1:flags=area,format=rgb24 -f rawvideo - | od -An -tu1", &a);
    ext::run("ffmpeg -v error -i " + out + " -frames:v 1 -vf scale=1:1:flags=area,format=rgb24 -f rawvideo - | od -An -tu1", &b);
    int ra, ga, ba, rb, gb, bb;
    ASSERT_EQ(std::sscanf(a.c_str(), "%d %d %d", &ra, &ga, &ba), 3);
    ASSERT_EQ(std::sscanf(b.c_str(), "%d %d %d", &rb, &gb, &bb), 3);
    EXPECT_NEAR(ra, rb, 4);
    EXPECT_NEAR(ga, gb, 4);
    EXPECT_NEAR(ba, bb, 4);
}

// Colours as the player shows them: a colour card made into an unmarked BT.601 movie (read
// as BT.601 by the player, like every unmarked picture below HD size) and a BT.709-tagged one
// come out of a flat export with tags that, when honoured, give back the card's RGB.
TEST(ExportCli, ColoursSurviveAsTheOutputTagsSay) {
    ext::TempDir tmp;
    const std::string card = tmp / "card.png";
    ASSERT_EQ(ext::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=640x320 -frames:v 1 " + card), 0);
    // Mean R, G, B of 16 x 8 cells of the first picture, read with the given matrix and range.
    auto cells = [](const std::string& file, const std::string& read) {
        std::string text;
        ext::run("ffmpeg -nostdin -v error -i " + file + " -frames:v 1 -vf '" + read +
                     "format=rgb24,scale=16:8:flags=area' -f rawvideo - | od -An -tu1 -v",
                 &text);
        std::vector<int> v;
        for (const char* p = text.c_str(); *p;) {
            char* end = nullptr;
            const long x = std::strtol(p, &end, 10);
            if (end == p) break;
            v.push_back(static_cast<int>(x));
            p = end;
        }
        return v;
    };
    const std::vector<int> ref = cells(card, "");
    ASSERT_EQ(ref.size(), 16u * 8 * 3);
    const struct {
        const char* name;
        const char* matrix;  // the one the movie is made with
        const char* tags;    // what the movie says about it
        const char* primaries;
    } cases[] = {
        {"unmarked BT.601", "bt601", "", "bt709"},
        {"tagged BT.709", "bt709", "-colorspace bt709 -color_primaries bt709 -color_trc bt709 -color_range tv",
         "bt709"},
        {"tagged BT.601 with its primaries", "bt601",
         "-colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m -color_range tv", "smpte170m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string in = tmp / (std::string(c.matrix) + ".mp4"), out = tmp / "out.mp4";
        ASSERT_EQ(ext::run("ffmpeg -nostdin -v error -y -loop 1 -i " + card + " -t 0.6 -r 5 -vf scale=out_color_matrix=" +
                           c.matrix + ":out_range=tv,format=yuv420p -c:v libx264 -preset veryfast -crf 4 " + c.tags +
                           " " + in),
                  0);
        std::string log;
        ASSERT_EQ(ext::run(exportCmd("-y -k flat " + in + " " + out), &log), 0) << log;
        const std::string space = ext::probe(out, "v", "color_space"), range = ext::probe(out, "v", "color_range");
        EXPECT_EQ(space, "bt709");
        EXPECT_EQ(range, "tv");
        EXPECT_EQ(ext::probe(out, "v", "color_primaries"), c.primaries);
        EXPECT_EQ(ext::probe(out, "v", "color_transfer"), c.primaries);
        const std::vector<int> got = cells(out, "scale=in_color_matrix=" + space + ":in_range=" + range + ",");
        ASSERT_EQ(got.size(), ref.size());
        double sum = 0;
        for (size_t i = 0; i < ref.size(); ++i) sum += std::abs(got[i] - ref[i]);
        EXPECT_LT(sum / ref.size(), 2.0) << "mean difference from the card, grey levels";
    }
}

TEST(ExportCli, SoundMp4CannotCarryBecomesAac) {
    ext::TempDir tmp;
    const std::string in = ext::fixture("pcm.mov"), out = tmp / "pcm_360.mp4";
    std::string log;
    ASSERT_EQ(ext::run(exportCmd("-k flat " + in + " " + out), &log), 0) << log;
    EXPECT_EQ(ext::probe(out, "a", "codec_name"), "aac");
    EXPECT_EQ(ext::probe(out, "a", "sample_rate"), "44100");
    EXPECT_NEAR(num(ext::probe(out, "a", "duration")), num(ext::probe(in, "a", "duration")), 0.05);
    EXPECT_EQ(ext::probe(out, "v", "nb_read_frames", true), ext::probe(in, "v", "nb_read_frames", true));
}

TEST(ExportCli, PictureIsJpegWithGPano) {
    ext::TempDir tmp;
    const std::string out = tmp / "out.jpg";
    std::string log;
    ASSERT_EQ(ext::run(exportCmd("-k twin -c " + std::string(ext::kTwinCalibration) + " " + ext::fixture("twin.png") +
                                 " " + out),
                       &log),
              0)
        << log;
    std::string exif;
    ext::run("exiftool -G1 -a -s " + out, &exif);
    EXPECT_NE(exif.find("[XMP-GPano]     ProjectionType                  : equirectangular"), std::string::npos) << exif;
    EXPECT_NE(exif.find("UsePanoramaViewer               : True"), std::string::npos);
    EXPECT_NE(exif.find("FullPanoWidthPixels             : 640"), std::string::npos);
    EXPECT_NE(exif.find("CroppedAreaImageHeightPixels    : 320"), std::string::npos);
    EXPECT_EQ(ext::probe(out, "v", "codec_name"), "mjpeg");
}

TEST(ExportCli, RefusalsLeaveFilesAlone) {
    ext::TempDir tmp;
    const std::string in = tmp / "in.mp4";
    ext::run("cp " + ext::fixture("twin.mp4") + " " + in);
    const std::string cal = std::string(" -k twin -c ") + ext::kTwinCalibration + " ";
    struct Case {
        const char* name;
        std::string args;
        int code;
        const char* says = nullptr;  // part of the reason printed
    } cases[] = {
        {"output is the input", cal + "-y " + in + " " + in, 1},
        {"output is the input by another name", cal + "-y " + in + " " + tmp.path + "/../" +
                                                     tmp.path.substr(tmp.path.rfind('/') + 1) + "/in.mp4", 1},
        {"output is a folder", cal + "-y " + in + " " + tmp.path, 1},
        {"output exists without -y", cal + in + " " + in, 1},
        {"missing input", cal + tmp / "none.mp4" + " " + tmp / "x.mp4", 1},
        {"odd size", cal + "-s 641x320 " + in + " " + tmp / "x.mp4", 2},
        {"bit rate out of range", cal + "-b 0 " + in + " " + tmp / "x.mp4", 2},
        {"no calibration for a fisheye kind", " -k twin " + in + " " + tmp / "x.mp4", 1},
        // Calibrations that parse as numbers but describe no usable lens.
        {"calibration naming no lens", " -c hello " + in + " " + tmp / "x.mp4", 1, "not a lens calibration"},
        {"zero lens radius", " -c 2_0_160_160_180_0_0_160_480_160_0_0_0_640_320_0_0_200_200 " + in + " " + tmp / "x.mp4",
         1, "radius"},
        {"field of view of 1e-30", " -c 5_160_160_160_320_320_1e-30_0_0_0 " + in + " " + tmp / "x.mp4", 1,
         "field of view"},
        {"coefficient of 3e38", " -c 5_160_160_160_320_320_200_3e38_0_0 " + in + " " + tmp / "x.mp4", 1,
         "coefficient"},
        {"1x1 calibration image", " -c 5_160_160_160_1_1_200_0_0_0 " + in + " " + tmp / "x.mp4", 1,
         "calibration image"},
        {"layout that is no layout", " -k flat --layout stereo=9 " + in + " " + tmp / "x.mp4", 2, "not a valid layout"},
        {"cube-map source", " -k flat --layout projection=1 " + in + " " + tmp / "x.mp4", 1, "cube map"},
    };
    const std::string before = ext::probe(in, "v", "nb_frames");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(ext::run(exportCmd(c.args), &log), c.code) << log;
        if (c.says) EXPECT_NE(log.find(c.says), std::string::npos) << log;
        EXPECT_FALSE(ext::exists(tmp / "x.mp4"));
    }
    EXPECT_EQ(ext::probe(in, "v", "nb_frames"), before);
    std::string help;
    EXPECT_EQ(ext::run(kCli + " export --help", &help), 0);
    for (const char* word : {"--kind", "--calibration", "--size", "--layout", "--bitrate", "--overwrite"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
}

// Decompression bombs: sizes are read from the header before anything is decoded, and a
// picture is decoded no larger than the output needs. Peak memory (KiB) comes from
// /usr/bin/time; a 16000 x 8000 picture decoded whole would take over 800 MB.
TEST(ExportCli, HugePicturesCostOnlyWhatTheOutputNeeds) {
    ext::TempDir tmp;
    // A PNG header claiming 30000 x 15000 followed by a scrap of data.
    {
        auto crc = [](const std::string& d) {
            uint32_t c = 0xFFFFFFFFu;
            for (unsigned char b : d) {
                c ^= b;
                for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            }
            return c ^ 0xFFFFFFFFu;
        };
        auto be32 = [](uint32_t v) {
            return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        };
        auto chunk = [&](const std::string& type, const std::string& data) {
            return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc(type + data));
        };
        const std::string ihdr = be32(30000) + be32(15000) + std::string{8, 2, 0, 0, 0};
        std::ofstream(tmp / "bomb.png", std::ios::binary)
            << std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", std::string(64, '\0'));
    }
    ASSERT_EQ(ext::run("ffmpeg -nostdin -v error -y -f lavfi -i color=gray:s=16000x8000 -frames:v 1 -q:v 8 " +
                       tmp / "big.jpg"),
              0);
    ASSERT_EQ(ext::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=4096x2048:r=5:d=0.6 -c:v mjpeg -q:v 8 " +
                       tmp / "wide.mov"),
              0);
    const struct {
        const char* name;
        std::string args;
        int code;
        const char* says;
        long maxKiB;  // 0: not checked
    } cases[] = {
        {"30000 x 15000 picture", "-k flat " + tmp / "bomb.png" + " " + tmp / "bomb_360.jpg", 1, "30000 x 15000", 200000},
        {"16000 x 8000 JPEG to 512 x 256", "-k flat -s 512x256 " + tmp / "big.jpg" + " " + tmp / "big_360.jpg", 0, nullptr,
         300000},
        {"MJPEG movie decoded at 1/8", "-k flat -s 512x256 " + tmp / "wide.mov" + " " + tmp / "wide_360.mp4", 0, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(ext::run("/usr/bin/time -f 'peak %M' " + kCli + " export -q " + c.args + " 2>&1", &log), c.code) << log;
        if (c.says) EXPECT_NE(log.find(c.says), std::string::npos) << log;
        const size_t at = log.rfind("peak ");
        ASSERT_NE(at, std::string::npos) << log;
        if (c.maxKiB) EXPECT_LT(std::atol(log.c_str() + at + 5), c.maxKiB) << log;
    }
    EXPECT_FALSE(ext::exists(tmp / "bomb_360.jpg"));
    EXPECT_EQ(ext::probe(tmp / "big_360.jpg", "v", "width"), "512");
    EXPECT_EQ(ext::probe(tmp / "wide_360.mp4", "v", "width"), "512");
}

namespace {

// An export running in a child process, its progress lines on a pipe (not a terminal: one
// percentage a line).
struct Running {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;
};

Running startExport(const std::vector<std::string>& args) {
    Running r;
    int pipefd[2];
    if (::pipe(pipefd) != 0) return r;
    r.pid = ::fork();
    if (r.pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        std::vector<char*> argv{const_cast<char*>(kCli.c_str()), const_cast<char*>("export")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kCli.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(pipefd[1]);
    r.fd = pipefd[0];
    return r;
}

// Reads progress until `line` has been printed (or the export ended); true when it was.
bool waitForLine(Running& r, const std::string& line) {
    char ch;
    while (r.seen.find(line) == std::string::npos && ::read(r.fd, &ch, 1) == 1) r.seen += ch;
    return r.seen.find(line) != std::string::npos;
}

// The exit code, or -1 when the export did not exit by itself.
int finish(Running& r) {
    int status = 0;
    const bool waited = ::waitpid(r.pid, &status, 0) == r.pid;
    ::close(r.fd);
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Ctrl-C or SIGTERM while a movie or a picture is being exported: exit 130, nothing left.
TEST(ExportCli, SignalsStopCleanlyAndLeaveNoOutput) {
    struct Case {
        const char* name;
        std::string input, output;
        int signal;
        const char* underWay;  // the progress line after which the export is known to run
    } cases[] = {
        {"movie, Ctrl-C", ext::fixture("long.mp4"), "out.mp4", SIGINT, "3%\n"},
        {"picture, SIGTERM", ext::fixture("big.jpg"), "out.jpg", SIGTERM, "0%\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ext::TempDir tmp;
        Running r = startExport({"-k", "twin", "-c", ext::kTwinCalibration, c.input, tmp / c.output});
        ASSERT_GT(r.pid, 0);
        EXPECT_TRUE(waitForLine(r, c.underWay)) << r.seen;
        ::kill(r.pid, c.signal);
        EXPECT_EQ(finish(r), 130);
        std::string listing;
        ext::run("ls -A " + ext::quote(tmp.path), &listing);
        EXPECT_EQ(listing, "");
    }
}

// Without -y an output name is claimed only if still free at the end: a file written there
// meanwhile by another program is kept, and of two exports to one new name one fails.
TEST(ExportCli, NameTakenDuringTheExportIsKept) {
    const std::vector<std::string> args{"-k", "twin", "-c", ext::kTwinCalibration, "-s", "256x128",
                                        ext::fixture("long.mp4")};
    {
        SCOPED_TRACE("another program");
        ext::TempDir tmp;
        const std::string out = tmp / "out.mp4";
        std::vector<std::string> a = args;
        a.push_back(out);
        Running r = startExport(a);
        ASSERT_GT(r.pid, 0);
        EXPECT_TRUE(waitForLine(r, "3%\n")) << r.seen;
        ext::run("printf theirs > " + ext::quote(out));
        EXPECT_EQ(finish(r), 1);
        std::string content, listing;
        ext::run("cat " + ext::quote(out), &content);
        EXPECT_EQ(content, "theirs");
        ext::run("ls -A " + ext::quote(tmp.path), &listing);
        EXPECT_EQ(listing, "out.mp4\n");
    }
    {
        SCOPED_TRACE("two exports");
        ext::TempDir tmp;
        const std::string out = tmp / "out.mp4";
        std::vector<std::string> a = args;
        a.push_back(out);
        Running first = startExport(a);
        ASSERT_GT(first.pid, 0);
        EXPECT_TRUE(waitForLine(first, "3%\n")) << first.seen;
        Running second = startExport(a);
        ASSERT_GT(second.pid, 0);
        const int codes[2] = {finish(first), finish(second)};
        EXPECT_EQ(codes[0] + codes[1], 1) << codes[0] << " " << codes[1];
        EXPECT_TRUE(codes[0] == 0 || codes[1] == 0);
        EXPECT_EQ(ext::probe(out, "v", "codec_name"), "h264");
        std::string listing;
        ext::run("ls -A " + ext::quote(tmp.path), &listing);
        EXPECT_EQ(listing, "out.mp4\n");
    }
}

// A stereo or VR180 flat source keeps its layout: both eyes come out top-bottom (the left on
// top, a left-right source rearranged), each equal to the source's eye; a tile keeps its size
// and bounds; the initial view goes along. ffprobe, exiftool and the pixels say so.
namespace {

// The first picture of a movie or a picture, as BGR.
cv::Mat firstPicture(const std::string& path, const std::string& dir) {
    const std::string png = dir + "/first.png";
    if (ext::run("ffmpeg -nostdin -v error -y -i " + ext::quote(path) + " -frames:v 1 " + png) != 0) return {};
    return cv::imread(png, cv::IMREAD_COLOR);
}

// One eye of a picture packed as MediaStereo `stereo` (1 top-bottom, 2 left-right).
cv::Mat eye(const cv::Mat& m, int stereo, int which) {
    if (stereo == 1) return m.rowRange(which * m.rows / 2, (which + 1) * m.rows / 2);
    return m.colRange(which * m.cols / 2, (which + 1) * m.cols / 2);
}

double meanGreyDiff(const cv::Mat& a, const cv::Mat& b) {
    cv::Mat ga, gb, d;
    cv::cvtColor(a, ga, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, gb, cv::COLOR_BGR2GRAY);
    cv::absdiff(ga, gb, d);
    return cv::mean(d)[0];
}

std::map<std::string, std::string> keyValues(const std::string& cmd, const std::string& sep) {
    std::string text;
    ext::run(cmd, &text);
    std::map<std::string, std::string> kv;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find(sep);
        if (at != std::string::npos) kv[line.substr(0, at)] = line.substr(at + sep.size());
    }
    return kv;
}

}  // namespace

TEST(ExportCli, StereoAndTiledSourcesKeepTheirLayout) {
    const struct {
        const char* name;
        std::string in;
        int stereo;          // the source's packing
        std::string layout;  // as the file would describe it
        int width, height;   // default output size
        std::map<std::string, std::string> probe;  // ffprobe side data lines
        std::map<std::string, std::string> tags;   // exiftool -s -s lines
    } rows[] = {
        {"top-bottom movie", ext::fixture("stereo_tb.mp4"), 1, "stereo=1;yaw=30;pitch=-10", 640, 640,
         {{"type", "top and bottom"}, {"projection", "equirectangular"}, {"yaw", "30"}, {"pitch", "-10"}},
         {{"StereoMode", "top-bottom"}, {"InitialViewHeadingDegrees", "30"}, {"InitialViewPitchDegrees", "-10"}}},
        {"left-right VR180 movie", ext::fixture("vr180_lr.mp4"), 2, "stereo=2;left=0.25;right=0.25;yaw=-45", 320,
         640,
         // FFmpeg shows the bounds in pixels of the whole frame: a quarter of 640 * 2 each side.
         {{"type", "top and bottom"}, {"projection", "tiled equirectangular"}, {"bound_left", "161"},
          {"bound_right", "159"}, {"bound_top", "0"}, {"yaw", "-45"}},
         {{"StereoMode", "top-bottom"}, {"FullPanoWidthPixels", "640"}, {"CroppedAreaImageWidthPixels", "320"},
          {"CroppedAreaLeftPixels", "160"}, {"CroppedAreaImageHeightPixels", "320"},
          {"InitialViewHeadingDegrees", "-45"}}},
        {"left-right picture", ext::fixture("eyes_lr.png"), 2, "stereo=2;yaw=-45;pitch=20", 640, 640, {},
         {{"ProjectionType", "equirectangular"}, {"InitialViewHeadingDegrees", "315"},
          {"InitialViewPitchDegrees", "20"}, {"FullPanoWidthPixels", "640"}, {"FullPanoHeightPixels", "320"}}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        ext::TempDir tmp;
        const bool picture = r.in.size() > 4 && r.in.substr(r.in.size() - 4) == ".png";
        const std::string out = tmp / (picture ? "out.jpg" : "out.mp4");
        std::string log;
        ASSERT_EQ(ext::run(exportCmd("-q -k flat --layout '" + r.layout + "' " + r.in + " " + out), &log), 0) << log;
        EXPECT_EQ(ext::probe(out, "v", "width"), std::to_string(r.width));
        EXPECT_EQ(ext::probe(out, "v", "height"), std::to_string(r.height));
        const auto side = keyValues("ffprobe -v error -show_streams -select_streams v " + out, "=");
        for (const auto& kv : r.probe) {
            EXPECT_TRUE(side.count(kv.first)) << kv.first;
            if (side.count(kv.first)) EXPECT_EQ(side.at(kv.first), kv.second) << kv.first;
        }
        const auto tags = keyValues("exiftool -s -s " + std::string(picture ? "-XMP-GPano:all " : "-XMP-GSpherical:all ") +
                                        out,
                                    ": ");
        for (const auto& kv : r.tags) {
            EXPECT_TRUE(tags.count(kv.first)) << kv.first;
            if (tags.count(kv.first)) EXPECT_EQ(tags.at(kv.first), kv.second) << kv.first;
        }
        // Each output eye is the source's eye, scaled to the output's eye size.
        const cv::Mat src = firstPicture(r.in, tmp.path), got = firstPicture(out, tmp.path);
        ASSERT_FALSE(src.empty());
        ASSERT_FALSE(got.empty());
        for (int e = 0; e < 2; ++e) {
            cv::Mat want, other;
            cv::resize(eye(src, r.stereo, e), want, cv::Size(r.width, r.height / 2), 0, 0, cv::INTER_AREA);
            cv::resize(eye(src, r.stereo, 1 - e), other, want.size(), 0, 0, cv::INTER_AREA);
            const cv::Mat have = eye(got, 1, e);
            EXPECT_LT(meanGreyDiff(want, have), 1.5) << (e ? "right" : "left") << " eye";
            // The eyes differ, so this says which is which.
            EXPECT_GT(meanGreyDiff(other, have), 10.0) << (e ? "right" : "left") << " eye taken from the other";
        }
    }
}
