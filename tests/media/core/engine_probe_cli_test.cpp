// The "halvion probe" subcommand as a user runs it.
#include <gtest/gtest.h>

#include <sstream>

#include "engine_test_util.h"

using namespace enginetest;

namespace {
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
    std::string out = run(std::string(HALVION_BIN) + " probe '" + clip + "' --loop 2 2>/dev/null", &st);
    EXPECT_EQ(st, 0);
    std::vector<std::string> frames = lines_starting(out, "frame ");
    std::vector<std::string> ref = framemd5(clip);
    std::vector<std::string> summary = lines_starting(out, "summary ");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_NE(summary[0].find("result=completed"), std::string::npos);
    if (summary[0].find(" dropped=0 ") != std::string::npos) {
        ASSERT_EQ(frames.size(), 2 * ref.size());
        for (size_t i = 0; i < frames.size(); i++)
            EXPECT_NE(frames[i].find("md5=" + ref[i % ref.size()]), std::string::npos) << frames[i];
    }
    EXPECT_NE(frames.front().find("size=320x240 fmt=I420 range=limited"), std::string::npos);
    EXPECT_EQ(lines_starting(out, "msg what=300 ").size(), 1u);
    EXPECT_EQ(lines_starting(out, "msg what=200 ").size(), 1u);
    EXPECT_EQ(lines_starting(out, "msg what=10001 name=FFP_MSG_VIDEO_DECODER_OPEN arg1=0").size(), 1u);
}

TEST(ProbeCli, SoundGoesToTheWavFile) {
    std::string clip = standard_clip("mp4");
    std::string wav = clip_dir() + "/probe-" + std::to_string(getpid()) + ".wav";
    int st = -1;
    run(std::string(HALVION_BIN) + " probe '" + clip + "' --quiet-frames --wav '" + wav + "' >/dev/null 2>&1", &st);
    EXPECT_EQ(st, 0);
    std::string info = run("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 '" + wav + "'");
    EXPECT_EQ(info, "pcm_s16le,44100,1\n");
    double secs = atof(run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + wav + "'").c_str());
    EXPECT_GT(secs, 1.9);
    unlink(wav.c_str());
    unlink((wav + ".log").c_str());
}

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
