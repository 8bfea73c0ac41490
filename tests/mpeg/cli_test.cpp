// halvion inject: arguments, exit codes and what it leaves on disk.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "commands.h"
#include "mp4_test_util.h"
#include "mpeg/container/mpeg_log.h"

using namespace mp4t;

namespace {

int inject(std::initializer_list<std::string> args) {
    std::vector<std::string> storage = {"inject"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    const int rc = cmd_inject(int(storage.size()), argv.data());
    mpegLog_setLevel(0);  // the command sets its own level; keep the test log quiet
    return rc;
}

}  // namespace

TEST(CliInject, ExitCodesAndFiles) {
    mpegLog_setLevel(0);
    TempDir dir;
    const std::string src = fixture("av_last");
    const std::string out = dir.file("out.mp4");

    EXPECT_EQ(inject({}), 2);
    EXPECT_EQ(inject({"--bogus", src, out}), 2);
    EXPECT_EQ(inject({src, out, dir.file("third.mp4")}), 2);
    EXPECT_EQ(inject({"--in-place"}), 2);
    EXPECT_EQ(inject({dir.file("missing.mp4"), out}), 1);
    EXPECT_TRUE(listDir(dir.path()).empty());

    EXPECT_EQ(inject({src, out}), 0);
    EXPECT_NE(probeSideData(out).find("equirectangular"), std::string::npos);
    const Bytes first = readFile(out);
    writeFile(out, Bytes{'x'});
    EXPECT_EQ(inject({src, out}), 1);  // exists, no -y
    EXPECT_TRUE(readFile(out) == Bytes{'x'});
    EXPECT_EQ(inject({"-y", src, out}), 0);
    EXPECT_TRUE(readFile(out) == first);

    const std::string inPlace = dir.file("movie.mp4");
    writeFile(inPlace, readFile(src));
    EXPECT_EQ(inject({"--in-place", inPlace}), 0);
    // In place the media stays where it was (a moov that is last is appended anew), so the
    // bytes differ from the copy's; what players see does not.
    EXPECT_EQ(framemd5(inPlace), framemd5(out));
    EXPECT_NE(probeSideData(inPlace).find("equirectangular"), std::string::npos);

    const std::string text = dir.file("notes.mp4");
    writeFile(text, Bytes{'h', 'i'});
    EXPECT_EQ(inject({text, dir.file("t.mp4")}), 1);
    EXPECT_EQ(inject({fixture("fragmented"), dir.file("f.mp4")}), 1);
    EXPECT_FALSE(fileExists(dir.file("t.mp4")));
    EXPECT_FALSE(fileExists(dir.file("f.mp4")));
}
