// halvion export as a user runs it: what ffprobe and exiftool see in its output, the
// source's timing kept, refusals, and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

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
    };
    const std::string before = ext::probe(in, "v", "nb_frames");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string log;
        EXPECT_EQ(ext::run(exportCmd(c.args), &log), c.code) << log;
        EXPECT_FALSE(ext::exists(tmp / "x.mp4"));
    }
    EXPECT_EQ(ext::probe(in, "v", "nb_frames"), before);
    std::string help;
    EXPECT_EQ(ext::run(kCli + " export --help", &help), 0);
    for (const char* word : {"--kind", "--calibration", "--size", "--bitrate", "--overwrite"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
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
