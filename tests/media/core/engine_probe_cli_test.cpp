// The "halvion probe" subcommand as a user runs it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "engine_test_util.h"

using namespace enginetest;

namespace {
// Keeps, in order, the lines that begin with prefix; compare returns zero only for a line at least
// as long as prefix that matches it, so shorter lines never count.
std::vector<std::string> lines_starting(const std::string& out, const std::string& prefix) {
    std::vector<std::string> v;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, prefix.size(), prefix) == 0) v.push_back(line);
    return v;
}
}  // namespace

TEST(ProbeCli, PrintsPicturesMessagesAndSummary) {
    std::string clip = standard_clip("mp4");
    int st = -1;
    // --loop 2 plays the clip twice, so with nothing dropped there are twice ffmpeg's pictures and
    // frame i must carry ref[i % ref.size()]: with 50 reference pictures, frame 57 is checked
    // against ref[7].
    std::string out = run(std::string(HALVION_BIN) + " probe '" + clip + "' --loop 2 2>/dev/null", &st);
    EXPECT_EQ(st, 0);
    std::vector<std::string> frames = lines_starting(out, "frame ");
    std::vector<std::string> ref = framemd5(clip);
    std::vector<std::string> summary = lines_starting(out, "summary ");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("result=completed"), std::string::npos);
    // The per-picture check runs only when the summary reports no dropped pictures; the summary,
    // format line and message counts are checked either way.
    if (summary[0].find(" dropped=0 ") != std::string::npos) {
        ASSERT_EQ(frames.size(), 2 * ref.size());
        for (size_t i = 0; i < frames.size(); i++)
            EXPECT_NE(frames[i].find("md5=" + ref[i % ref.size()]), std::string::npos) << frames[i];
    }
    // standard_clip encodes 320x240 yuv420p, so the first picture must report that size as I420 in
    // limited range.
    EXPECT_NE(frames.front().find("size=320x240 fmt=I420 range=limited"), std::string::npos);
    // Each of these messages must appear exactly once although the clip plays twice.
    EXPECT_EQ(lines_starting(out, "msg what=300 ").size(), 1u);
    EXPECT_EQ(lines_starting(out, "msg what=200 ").size(), 1u);
    EXPECT_EQ(lines_starting(out, "msg what=10001 name=FFP_MSG_VIDEO_DECODER_OPEN arg1=0").size(), 1u);
}

TEST(ProbeCli, SoundGoesToTheWavFile) {
    std::string clip = standard_clip("mp4");
    std::string wav = clip_dir() + "/probe-" + std::to_string(getpid()) + ".wav";
    int st = -1;
    // Only the WAV is checked: ffprobe must read it as 16-bit PCM at 44100 Hz, mono, lasting at
    // least 1.9 s of the 2 s clip.
    run(std::string(HALVION_BIN) + " probe '" + clip + "' --quiet-frames --wav '" + wav + "' >/dev/null 2>&1", &st);
    EXPECT_EQ(st, 0);
    std::string info = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + wav + "'");
    EXPECT_EQ(info, "pcm_s16le,44100,1\n");
    double secs = atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + wav + "'").c_str());
    EXPECT_GT(secs, 1.9);
    unlink(wav.c_str());
    unlink((wav + ".log").c_str());
}

// An input that cannot be opened exits with 1, one what=100 message and an error summary; usage
// mistakes, no input or --loop without its count, exit with 2.
TEST(ProbeCli, ErrorsAndUsage) {
    int st = -1;
    std::string out = run(std::string(HALVION_BIN) + " probe " + clip_dir() + "/nothing-here.mp4 2>/dev/null", &st);
    EXPECT_EQ(st, 1);
    EXPECT_EQ(lines_starting(out, "msg what=100 ").size(), 1u);
    EXPECT_NE(out.find("summary result=error"), std::string::npos);
    run(std::string(HALVION_BIN) + " probe 2>/dev/null", &st);
    EXPECT_EQ(st, 2);
    run(std::string(HALVION_BIN) + " probe x.mp4 --loop 2>/dev/null", &st);
    EXPECT_EQ(st, 2);
}

TEST(ProbeCli, TerminalCodesFromNamesAndServersAreEscapedInTheLog) {
    // A playlist whose segment URI carries a terminal code (the segment does not exist).
    std::string dir = clip_dir() + "/esc-" + std::to_string(getpid());
    run("mkdir -p '" + dir + "'");
    {
        std::ofstream m3u8(dir + "/list.m3u8");
        // The segment line begins with an escape sequence ending in BEL, so the failure to fetch
        // it brings those raw bytes into the log.
        m3u8 << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-PLAYLIST-TYPE:VOD\n"
                "#EXTINF:1.0,\n\x1b]0;seg-title\x07seg0.ts\n#EXT-X-ENDLIST\n";
    }
    PortServer srv({"python3", HALVION_TEST_SERVER, "--root", dir, "--lifetime", "60", "--reason", "\\e[2Jgone"});
    ASSERT_GT(srv.port(), 0);
    struct Row {
        const char* what;
        std::string input;
        const char* shown;  // the escaped code as the log must print it
    };
    const Row rows[] = {
        {"file name", dir + "/\x1b[31mred.mp4", "\\x1b[31mred.mp4"},
        {"HLS segment URI", dir + "/list.m3u8", "\\x1b]0;seg-title\\x07seg0.ts"},
        {"HTTP reason phrase", "http://127.0.0.1:" + std::to_string(srv.port()) + "/missing.mp4", "\\x1b[2Jgone"},
    };
    for (const Row& row : rows) {
        int st = -1;
        // 2>&1 comes before >/dev/null, so stderr goes to the pipe and stdout is discarded: err
        // holds the log alone.
        std::string err = run(std::string(HALVION_BIN) + " probe -v '" + row.input + "' 2>&1 >/dev/null", &st);
        EXPECT_EQ(st, 1) << row.what;
        // Neither raw ESC nor BEL may survive; each must appear written out as in row.shown.
        EXPECT_EQ(err.find('\x1b'), std::string::npos) << row.what << ": " << err;
        EXPECT_EQ(err.find('\x07'), std::string::npos) << row.what << ": " << err;
        EXPECT_NE(err.find(row.shown), std::string::npos) << row.what << ": " << err;
    }
    run("rm -rf '" + dir + "'");
}
