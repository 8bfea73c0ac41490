// halvion inject: arguments, exit codes and what it leaves on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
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

namespace {

const std::string kHalvion = std::string(HALVION_TEST_BINARY_DIR) + "/src/app/halvion";

mode_t typeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// One hostile inject command line, run by the program in a scratch folder holding "in.mp4".
struct InjectCase {
    const char* name;
    std::function<void(const TempDir&)> setup;
    std::string args;
    int exitCode;
    std::string says;
    std::function<void(const TempDir&)> check;
};

std::ostream& operator<<(std::ostream& os, const InjectCase& c) { return os << c.name; }

std::vector<InjectCase> injectCases() {
    auto inUnchanged = [](const TempDir& d) { EXPECT_TRUE(readFile(d.file("in.mp4")) == readFile(fixture("av_last"))); };
    return {
        {"FifoOutputRefused", [](const TempDir& d) { ASSERT_EQ(::mkfifo(d.file("out.mp4").c_str(), 0644), 0); },
         "-y in.mp4 out.mp4", 1, "not a regular file",
         [](const TempDir& d) { EXPECT_EQ(typeOf(d.file("out.mp4")), mode_t(S_IFIFO)); }},
        {"DeviceOutputRefused",
         [](const TempDir& d) {
             // A private node of /dev/null's device: the system's own is never put at risk.
             ASSERT_EQ(::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         "-y in.mp4 null", 1, "not a regular file",
         [](const TempDir& d) { EXPECT_EQ(typeOf(d.file("null")), mode_t(S_IFCHR)); }},
        {"LinkToDeviceRefused",
         [](const TempDir& d) {
             ASSERT_EQ(::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             ASSERT_EQ(::symlink(d.file("null").c_str(), d.file("out.mp4").c_str()), 0);
         },
         "-y in.mp4 out.mp4", 1, "not a regular file",
         [](const TempDir& d) { EXPECT_EQ(typeOf(d.file("out.mp4")), mode_t(S_IFLNK)); }},
        {"SelfWithoutInPlaceRefused", [](const TempDir&) {}, "-y in.mp4 in.mp4", 1, "--in-place", inUnchanged},
        {"HardLinkToSelfRefused",
         [](const TempDir& d) { ASSERT_EQ(::link(d.file("in.mp4").c_str(), d.file("other.mp4").c_str()), 0); },
         "-y in.mp4 other.mp4", 1, "is the input", inUnchanged},
        {"LinkFollowed", [](const TempDir& d) { ASSERT_EQ(::symlink("real.mp4", d.file("out.mp4").c_str()), 0); },
         "in.mp4 out.mp4", 0, "",
         [](const TempDir& d) {
             EXPECT_EQ(typeOf(d.file("out.mp4")), mode_t(S_IFLNK));
             EXPECT_NE(probeSideData(d.file("real.mp4")).find("equirectangular"), std::string::npos);
         }},
        {"DashNamesAfterDoubleDash",
         [](const TempDir& d) { ASSERT_EQ(::rename(d.file("in.mp4").c_str(), d.file("-in.mp4").c_str()), 0); },
         "-- -in.mp4 -out.mp4", 0, "",
         [](const TempDir& d) { EXPECT_NE(probeSideData(d.file("-out.mp4")).find("equirectangular"), std::string::npos); }},
        {"BoxNamesEscaped",
         [](const TempDir& d) {
             // A top-level box whose name is a terminal escape.
             Bytes movie = readFile(d.file("in.mp4"));
             const Bytes odd = box(std::string("\x1b[2J", 4), Bytes{0});
             movie.insert(movie.end(), odd.begin(), odd.end());
             ASSERT_TRUE(writeFile(d.file("in.mp4"), movie));
         },
         "-v in.mp4 out.mp4", 0, "\\x1b[2J", [](const TempDir&) {}},
    };
}

class CliInjectHostile : public ::testing::TestWithParam<InjectCase> {};

TEST_P(CliInjectHostile, Row) {
    const InjectCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.mp4"), readFile(fixture("av_last"))));
    c.setup(dir);
    if (HasFatalFailure()) return;
    std::string out;
    EXPECT_EQ(run("cd '" + dir.path() + "' && '" + kHalvion + "' inject " + c.args + " 2>&1", &out), c.exitCode)
        << c.args << "\n" << out;
    if (!c.says.empty()) EXPECT_NE(out.find(c.says), std::string::npos) << c.says << " not in:\n" << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a control character reached the terminal";
    c.check(dir);
}

INSTANTIATE_TEST_SUITE_P(Rows, CliInjectHostile, ::testing::ValuesIn(injectCases()),
                         [](const ::testing::TestParamInfo<InjectCase>& i) { return std::string(i.param.name); });

}  // namespace
