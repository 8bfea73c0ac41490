// halvion export as a user runs it: what ffprobe and exiftool see in its output, the
// source's timing kept, refusals, and Ctrl-C.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

TEST(ExportCli, CtrlCStopsCleanlyAndLeavesNoOutput) {
    ext::TempDir tmp;
    const std::string out = tmp / "out.mp4";
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::close(pipefd[0]);
        ::execl(kCli.c_str(), kCli.c_str(), "export", "-k", "twin", "-c", ext::kTwinCalibration,
                ext::fixture("long.mp4").c_str(), out.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipefd[1]);
    // Not a terminal: one percentage a line. Interrupt once the export is under way.
    std::string seen;
    char ch;
    while (seen.find("3%\n") == std::string::npos && ::read(pipefd[0], &ch, 1) == 1) seen += ch;
    ASSERT_NE(seen.find("%\n"), std::string::npos) << seen;
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(pipefd[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    std::string listing;
    ext::run("ls -A " + ext::quote(tmp.path), &listing);
    EXPECT_EQ(listing, "");
}
