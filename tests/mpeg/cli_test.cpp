// halvion inject: arguments, exit codes and what it leaves on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/spherical.h>
}

#include "commands.h"
#include "mp4_test_util.h"
#include "mpeg/container/mpeg_log.h"

using namespace mp4t;

namespace {

// Builds a main-style argument vector whose first entry is "inject", followed by `args` in order.
// It then runs `cmd_inject` in this process and returns its exit code without changing it.
int inject(std::initializer_list<std::string> args) {
    std::vector<std::string> storage = {"inject"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // `&s[0]` points into `storage`'s own strings. Those pointers stay valid because `storage` is
    // not touched again before the call returns. The trailing nullptr ends the vector the way a
    // real argv ends.
    for (std::string& s : storage) argv.push_back(&s[0]);
    argv.push_back(nullptr);
    // argc counts the command name too; for example, `inject({src, out})` passes argc 3.
    const int rc = cmd_inject(int(storage.size()), argv.data());
    mpegLog_setLevel(0);  // the command sets its own level; keep the test log quiet
    return rc;
}

}  // namespace

// Usage mistakes must give exit code 2, failures on a well-formed command line give 1, and success
// gives 0. A refused run must leave no file behind.
TEST(CliInject, ExitCodesAndFiles) {
    mpegLog_setLevel(0);
    TempDir dir;
    const std::string src = fixture("av_last");
    const std::string out = dir.file("out.mp4");

    // In turn: no arguments, an unknown option, a third positional name, and `--in-place` without
    // its file. All four are usage errors.
    EXPECT_EQ(inject({}), 2);
    EXPECT_EQ(inject({"--bogus", src, out}), 2);
    EXPECT_EQ(inject({src, out, dir.file("third.mp4")}), 2);
    EXPECT_EQ(inject({"--in-place"}), 2);
    // The command line is valid but the input does not exist, so the code is 1, not 2.
    EXPECT_EQ(inject({dir.file("missing.mp4"), out}), 1);
    // None of the refused runs above created anything in the folder, not even `out.mp4`.
    EXPECT_TRUE(listDir(dir.path()).empty());

    EXPECT_EQ(inject({src, out}), 0);
    EXPECT_NE(probeSideData(out).find("equirectangular"), std::string::npos);
    const Bytes first = readFile(out);
    // The output is replaced by one byte, so the next run shows whether a refusal writes to an
    // existing file.
    writeFile(out, Bytes{'x'});
    EXPECT_EQ(inject({src, out}), 1);  // exists, no -y
    EXPECT_TRUE(readFile(out) == Bytes{'x'});
    // With `-y` the file is overwritten, and the result equals the first run's bytes byte for
    // byte: the same input gives the same output.
    EXPECT_EQ(inject({"-y", src, out}), 0);
    EXPECT_TRUE(readFile(out) == first);

    const std::string inPlace = dir.file("movie.mp4");
    writeFile(inPlace, readFile(src));
    EXPECT_EQ(inject({"--in-place", inPlace}), 0);
    // In place the media stays where it was (a moov that is last is appended anew), so the
    // bytes differ from the copy's; what players see does not.
    EXPECT_EQ(framemd5(inPlace), framemd5(out));
    EXPECT_NE(probeSideData(inPlace).find("equirectangular"), std::string::npos);

    // A two-byte text file and a fragmented movie are both refused as failures (1). The output
    // names given for them must not exist afterwards.
    const std::string text = dir.file("notes.mp4");
    writeFile(text, Bytes{'h', 'i'});
    EXPECT_EQ(inject({text, dir.file("t.mp4")}), 1);
    EXPECT_EQ(inject({fixture("fragmented"), dir.file("f.mp4")}), 1);
    EXPECT_FALSE(fileExists(dir.file("t.mp4")));
    EXPECT_FALSE(fileExists(dir.file("f.mp4")));
}

namespace {

// `HALVION_TEST_BINARY_DIR` comes from the build. The path is the real program, which the
// shell-driven rows below run as a separate process.
const std::string kHalvion = std::string(HALVION_TEST_BINARY_DIR) + "/src/app/halvion";

// Uses lstat, so a symbolic link reports `S_IFLNK` rather than its target's type. A path that
// cannot be stat'ed gives 0.
mode_t typeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// One hostile inject command line, run by the program in a scratch folder holding "in.mp4".
struct InjectCase {
    // Becomes the gtest name of the row, so it may hold only letters, digits and underscores.
    const char* name;
    // Runs after `in.mp4` has been written into the folder. It may use ASSERT to stop the row.
    std::function<void(const TempDir&)> setup;
    // Pasted verbatim into a shell line, so the shell splits it into words.
    std::string args;
    int exitCode;
    // Text expected somewhere in the program's merged stdout and stderr; an empty string skips the
    // check.
    std::string says;
    // Runs last, whatever the exit code, to check what the run left on disk.
    std::function<void(const TempDir&)> check;
};

// Lets gtest print a failing row by its name.
std::ostream& operator<<(std::ostream& os, const InjectCase& c) { return os << c.name; }

std::vector<InjectCase> injectCases() {
    // Valid because `Row` writes an exact copy of `av_last` as `in.mp4` before setup, so any
    // change at all shows up.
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
             // The device node is made inside the scratch folder, as in the row above.
             ASSERT_EQ(::mknod(d.file("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
             // The link is absolute and points at the private device. The check expects `out.mp4`
             // to still be a link, so the refusal must not replace the link with a regular file.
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
             // The link points at `real.mp4`, which does not exist. Exit 0 without `-y` shows that
             // such a dangling link does not count as an existing output. The movie is written
             // through the link, and the link itself stays a link.
             EXPECT_EQ(typeOf(d.file("out.mp4")), mode_t(S_IFLNK));
             EXPECT_NE(probeSideData(d.file("real.mp4")).find("equirectangular"), std::string::npos);
         }},
        {"DashNamesAfterDoubleDash",
         [](const TempDir& d) { ASSERT_EQ(::rename(d.file("in.mp4").c_str(), d.file("-in.mp4").c_str()), 0); },
         "-- -in.mp4 -out.mp4", 0, "",
         [](const TempDir& d) { EXPECT_NE(probeSideData(d.file("-out.mp4")).find("equirectangular"), std::string::npos); }},
        {"StereoUnknownRefused", [](const TempDir&) {}, "--stereo sideways in.mp4 out.mp4", 2,
         "must be top-bottom, left-right or none",
         [](const TempDir& d) { EXPECT_FALSE(fileExists(d.file("out.mp4"))); }},
        {"CropNotAFormRefused", [](const TempDir&) {}, "--crop 320x160 in.mp4 out.mp4", 2, "FWxFH+LEFT+TOP",
         [](const TempDir& d) { EXPECT_FALSE(fileExists(d.file("out.mp4"))); }},
        {"CropSmallerThanThePictureRefused", [](const TempDir&) {}, "--crop 120x80+0+0 in.mp4 out.mp4", 2,
         "does not hold the movie's picture of 160x80",
         [](const TempDir& d) { EXPECT_FALSE(fileExists(d.file("out.mp4"))); }},
        {"CropPastTheRightEdgeRefused", [](const TempDir&) {}, "--in-place --crop 320x160+161+0 in.mp4", 2,
         "does not hold", inUnchanged},
        {"CropOfOneEyeChecked", [](const TempDir&) {}, "--stereo top-bottom --crop 160x60+0+0 in.mp4 out.mp4", 0,
         "", [](const TempDir& d) { EXPECT_TRUE(fileExists(d.file("out.mp4"))); }},
        {"PitchBeyondTheZenithRefused", [](const TempDir&) {}, "--pitch 91 in.mp4 out.mp4", 2, "-90 to 90",
         [](const TempDir& d) { EXPECT_FALSE(fileExists(d.file("out.mp4"))); }},
        {"YawNotANumberRefused", [](const TempDir&) {}, "--in-place --yaw nan in.mp4", 2, "-180 to 180",
         inUnchanged},
        {"BoxNamesEscaped",
         [](const TempDir& d) {
             // A top-level box whose name is a terminal escape.
             Bytes movie = readFile(d.file("in.mp4"));
             // The explicit length keeps all four bytes of the name. The payload is a single zero
             // byte.
             const Bytes odd = box(std::string("\x1b[2J", 4), Bytes{0});
             // Appending after the last top-level box leaves the original boxes in place. With
             // `-v` the program prints box names, and this row expects the name in escaped form.
             movie.insert(movie.end(), odd.begin(), odd.end());
             ASSERT_TRUE(writeFile(d.file("in.mp4"), movie));
         },
         "-v in.mp4 out.mp4", 0, "\\x1b[2J", [](const TempDir&) {}},
    };
}

// Each parameter is one `InjectCase` from `injectCases()`.
class CliInjectHostile : public ::testing::TestWithParam<InjectCase> {};

// Each row gets a fresh folder holding only an exact copy of `av_last` named `in.mp4`, before its
// own setup runs.
TEST_P(CliInjectHostile, Row) {
    const InjectCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.mp4"), readFile(fixture("av_last"))));
    c.setup(dir);
    // An ASSERT inside the setup lambda returns only from the lambda, so the test has to stop here
    // itself.
    if (HasFatalFailure()) return;
    std::string out;
    // Running in the folder lets the relative names in `args` resolve there. `2>&1` puts error
    // messages into `out` as well.
    EXPECT_EQ(run("cd '" + dir.path() + "' && '" + kHalvion + "' inject " + c.args + " 2>&1", &out), c.exitCode)
        << c.args << "\n" << out;
    // The expected text is matched as a substring anywhere in the output.
    if (!c.says.empty()) EXPECT_NE(out.find(c.says), std::string::npos) << c.says << " not in:\n" << out;
    // Checked for every row, not only the escaped-name row: no raw ESC byte may ever be printed.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a control character reached the terminal";
    c.check(dir);
}

// `ValuesIn` gives one test per row, and the name generator reuses the row's own name.
INSTANTIATE_TEST_SUITE_P(Rows, CliInjectHostile, ::testing::ValuesIn(injectCases()),
                         [](const ::testing::TestParamInfo<InjectCase>& i) { return std::string(i.param.name); });

}  // namespace

// What `halvion inject` writes for each layout, as ffprobe (FFmpeg's own parser of the V2
// boxes) and exiftool (the V1 XML) read it back, and the raw V2 boxes.
namespace {

// key=value lines of one side data block of ffprobe -show_streams, by its type.
std::map<std::string, std::map<std::string, std::string>> sideData(const std::string& path) {
    std::string text;
    // Only video streams are listed, so side data of other streams cannot mix in.
    run("ffprobe -v error -show_streams -select_streams v '" + path + "'", &text);
    std::map<std::string, std::map<std::string, std::string>> blocks;
    std::map<std::string, std::string> cur;
    bool in = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A new block starts empty, so keys from the previous block never carry over.
        if (line == "[SIDE_DATA]") {
            in = true;
            cur.clear();
        } else if (line == "[/SIDE_DATA]") {
            in = false;
            // A block without `side_data_type` is filed under the empty type.
            const std::string type = cur["side_data_type"];
            // A second block of the same type is kept under "<type> again", so tests can see a
            // duplicate. A third block would overwrite that key.
            if (blocks.count(type)) blocks[type + " again"] = cur;
            else blocks[type] = cur;
        } else if (in && line.find('=') != std::string::npos) {
            // Splits at the first '=' only, so values that contain '=' stay whole.
            cur[line.substr(0, line.find('='))] = line.substr(line.find('=') + 1);
        }
    }
    return blocks;
}

std::map<std::string, std::string> gspherical(const std::string& path) {
    std::string text;
    // With `-s -s`, exiftool prints short tag names as "Name: value" lines, limited here to the
    // GSpherical XMP group.
    run("exiftool -XMP-GSpherical:all -s -s '" + path + "'", &text);
    std::map<std::string, std::string> tags;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        // Lines without ": " are skipped.
        if (colon == std::string::npos) continue;
        // Splits at the first ": ", so the value keeps any later colons.
        tags[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return tags;
}

// n / d of the panorama as 0.32 fixed point, rounded, in integers.
uint32_t bound(uint64_t n, uint64_t d) { return static_cast<uint32_t>(((n << 32) + d / 2) / d); }

struct LayoutCase {
    const char* name;
    std::string args;      // besides IN OUT (or --in-place FILE)
    // When set, the command runs with `--in-place` and the movie is read back from `in.mp4`
    // itself.
    bool inPlace;
    std::string stereo;    // ffprobe's Stereo 3D type
    uint32_t bounds[4];    // raw equi top, bottom, left, right
    int yaw, pitch, roll;  // degrees
    std::map<std::string, std::string> v1;  // exiftool's XMP-GSpherical tags that must be there
    // GSpherical tags that must not appear for this layout.
    std::vector<std::string> v1Absent;
};

std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.name; }

std::vector<LayoutCase> layoutCases() {
    // Bounds are fractions of the full panorama in 0.32 fixed point, so 2^30 is 0.25. For example,
    // `bound(60, 240)` = (60·2^32 + 120) / 240 = 2^30 = q.
    const uint32_t q = 1u << 30;  // a quarter
    // The fixture's picture is 160x80, and stereo halves it per eye. For LeftRightVr180, one eye
    // is 80x80 placed at +40 in a 160x80 panorama: left = 40/160 = q, right = (160−40−80)/160 = q.
    // For the in-place row, one eye is 160x40 at +80+20 in 320x80: top = 20/80, bottom =
    // (80−20−40)/80, left = 80/320, right = (320−80−160)/320, all equal to q.
    return {
        {"Plain", "", false, "2D", {0, 0, 0, 0}, 0, 0, 0, {{"ProjectionType", "equirectangular"}},
         {"StereoMode", "CroppedAreaLeftPixels", "InitialViewHeadingDegrees"}},
        {"TopBottom", "--stereo top-bottom", false, "top and bottom", {0, 0, 0, 0}, 0, 0, 0,
         {{"StereoMode", "top-bottom"}}, {"CroppedAreaLeftPixels"}},
        {"LeftRightVr180", "--stereo left-right --crop 160x80+40+0", false, "side by side", {0, 0, q, q}, 0, 0, 0,
         {{"StereoMode", "left-right"}, {"CroppedAreaImageWidthPixels", "80"}, {"CroppedAreaImageHeightPixels", "80"},
          {"FullPanoWidthPixels", "160"}, {"FullPanoHeightPixels", "80"}, {"CroppedAreaLeftPixels", "40"},
          {"CroppedAreaTopPixels", "0"}},
         {}},
        {"MonoCroppedAnywhere", "--crop 480x240+100+60", false, "2D",
         {bound(60, 240), bound(100, 240), bound(100, 480), bound(220, 480)}, 0, 0, 0,
         {{"FullPanoWidthPixels", "480"}, {"FullPanoHeightPixels", "240"}, {"CroppedAreaLeftPixels", "100"},
          {"CroppedAreaTopPixels", "60"}, {"CroppedAreaImageWidthPixels", "160"}},
         {"StereoMode"}},
        {"InitialView", "--yaw -30 --pitch 15 --roll 5", false, "2D", {0, 0, 0, 0}, -30, 15, 5,
         {{"InitialViewHeadingDegrees", "-30"}, {"InitialViewPitchDegrees", "15"}, {"InitialViewRollDegrees", "5"}},
         {"StereoMode"}},
        {"InPlaceTopBottomTileAndView", "--stereo top-bottom --crop 320x80+80+20 --yaw 90", true, "top and bottom",
         {q, q, q, q}, 90, 0, 0,
         {{"StereoMode", "top-bottom"}, {"FullPanoWidthPixels", "320"}, {"CroppedAreaImageHeightPixels", "40"},
          {"CroppedAreaTopPixels", "20"}, {"InitialViewHeadingDegrees", "90"}},
         {}},
    };
}

class CliInjectLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(CliInjectLayout, ReadBackByFfprobeAndExiftool) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    // For in-place rows the output path is the input path.
    const std::string in = dir.file("in.mp4"), out = c.inPlace ? in : dir.file("out.mp4");
    ASSERT_TRUE(writeFile(in, readFile(fixture("av_last"))));
    std::string log;
    const std::string cmd = "'" + kHalvion + "' inject " + c.args + (c.inPlace ? " --in-place " + in : " " + in + " " + out);
    // The program's log is printed on failure, so a refused layout shows its reason.
    ASSERT_EQ(run(cmd + " 2>&1", &log), 0) << log;

    auto side = sideData(out);
    // Exactly one Spherical Mapping block is allowed; `sideData` files a duplicate under "again".
    ASSERT_TRUE(side.count("Spherical Mapping")) << log;
    EXPECT_FALSE(side.count("Spherical Mapping again"));
    auto& sph = side["Spherical Mapping"];
    // Any non-zero bound makes the mapping tiled, and ffprobe then names the projection
    // differently.
    const bool tiled = c.bounds[0] || c.bounds[1] || c.bounds[2] || c.bounds[3];
    EXPECT_EQ(sph["projection"], tiled ? "tiled equirectangular" : "equirectangular");
    EXPECT_EQ(sph["yaw"], std::to_string(c.yaw));
    EXPECT_EQ(sph["pitch"], std::to_string(c.pitch));
    EXPECT_EQ(sph["roll"], std::to_string(c.roll));
    if (tiled) {
        // ffprobe shows the bounds in pixels of the whole frame, through FFmpeg's own conversion.
        AVSphericalMapping m{};
        m.projection = AV_SPHERICAL_EQUIRECTANGULAR_TILE;
        m.bound_top = c.bounds[0];
        m.bound_bottom = c.bounds[1];
        m.bound_left = c.bounds[2];
        m.bound_right = c.bounds[3];
        size_t l = 0, t = 0, r = 0, b = 0;
        // The expected 0.32 bounds are converted to pixels of the fixture's 160x80 frame by
        // FFmpeg's own function. The comparison then does not depend on how ffprobe rounds.
        av_spherical_tile_bounds(&m, 160, 80, &l, &t, &r, &b);
        EXPECT_EQ(sph["bound_left"], std::to_string(l));
        EXPECT_EQ(sph["bound_top"], std::to_string(t));
        EXPECT_EQ(sph["bound_right"], std::to_string(r));
        EXPECT_EQ(sph["bound_bottom"], std::to_string(b));
    }
    if (c.stereo == "2D") {
        // Mono: st3d says 2D, or FFmpeg shows nothing for it.
        if (side.count("Stereo 3D")) EXPECT_EQ(side["Stereo 3D"]["type"], "2D");
    } else {
        // A stereo layout must produce a Stereo 3D block; an ASSERT stops the test before the
        // lookup would insert an empty block.
        ASSERT_TRUE(side.count("Stereo 3D"));
        EXPECT_EQ(side["Stereo 3D"]["type"], c.stereo);
    }

    // The raw V2 boxes: equi bounds and prhd pose exactly.
    const Bytes data = readFile(out);
    const std::vector<TBox> tree = parse(data);
    std::vector<const TBox*> equi, prhd;
    // `findAll` searches the whole tree, so a stray second box anywhere would make the count 2.
    findAll(tree, "equi", equi);
    findAll(tree, "prhd", prhd);
    ASSERT_EQ(equi.size(), 1u);
    ASSERT_EQ(prhd.size(), 1u);
    // Skips the box header (`hdr` bytes) and the 4 bytes of version and flags. The equi payload
    // then starts with top, bottom, left and right; prhd starts with yaw, pitch and roll.
    const uint64_t e = equi[0]->pos + equi[0]->hdr + 4, p = prhd[0]->pos + prhd[0]->hdr + 4;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(be32(data, e + 4 * i), c.bounds[i]) << "bound " << i;
    // Angles are 16.16 fixed point: yaw −30 is stored as −30·65536 = −1966080. The cast back to
    // `int32_t` restores the sign.
    EXPECT_EQ(static_cast<int32_t>(be32(data, p)), c.yaw * 65536);
    EXPECT_EQ(static_cast<int32_t>(be32(data, p + 4)), c.pitch * 65536);
    EXPECT_EQ(static_cast<int32_t>(be32(data, p + 8)), c.roll * 65536);

    const auto v1 = gspherical(out);
    // A missing tag compares as the empty string, so the failure message shows what was found
    // instead of throwing.
    EXPECT_EQ(v1.count("Spherical") ? v1.at("Spherical") : "", "true");
    for (const auto& kv : c.v1) {
        // The value is compared only when the tag exists, so a missing tag fails once and not
        // twice.
        EXPECT_TRUE(v1.count(kv.first)) << kv.first;
        if (v1.count(kv.first)) EXPECT_EQ(v1.at(kv.first), kv.second) << kv.first;
    }
    for (const auto& k : c.v1Absent) EXPECT_FALSE(v1.count(k)) << k;
    // The pictures are untouched.
    EXPECT_EQ(framemd5(out), framemd5(fixture("av_last")));
}

// The suite name Rows is reused for a second fixture class; gtest keeps them apart by prefixing
// the class name.
INSTANTIATE_TEST_SUITE_P(Rows, CliInjectLayout, ::testing::ValuesIn(layoutCases()),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// A marked movie injected again: without a layout it stays as it is; with one, the earlier
// marking is replaced (one of each box, the new values), in place too.
TEST(CliInjectLayout, MarkedMovieKeptOrReplaced) {
    TempDir dir;
    const std::string first = dir.file("first.mp4"), again = dir.file("again.mp4");
    // The first marking is top-bottom, written to a separate file; the fixture itself is never
    // changed.
    ASSERT_EQ(run("'" + kHalvion + "' inject --stereo top-bottom " + fixture("av_last") + " " + first + " 2>&1"), 0);
    std::string log;
    // Without layout options, a movie that is already marked is copied with its marking kept, and
    // the program says so.
    ASSERT_EQ(run("'" + kHalvion + "' inject " + first + " " + again + " 2>&1", &log), 0);
    EXPECT_NE(log.find("already carries"), std::string::npos) << log;
    EXPECT_EQ(sideData(again)["Stereo 3D"]["type"], "top and bottom");

    // A new layout given in place replaces the old marking, and the program reports it as
    // replaced.
    ASSERT_EQ(run("'" + kHalvion + "' inject --stereo left-right --yaw 45 --in-place " + again + " 2>&1", &log), 0);
    EXPECT_NE(log.find("replaced"), std::string::npos) << log;
    auto side = sideData(again);
    EXPECT_EQ(side["Stereo 3D"]["type"], "side by side");
    EXPECT_EQ(side["Spherical Mapping"]["yaw"], "45");
    // FFmpeg must see only one Stereo 3D block, so the old st3d is not left beside the new one.
    EXPECT_FALSE(side.count("Stereo 3D again"));
    const Bytes data = readFile(again);
    const std::vector<TBox> tree = parse(data);
    std::vector<const TBox*> st3d, sv3d;
    findAll(tree, "st3d", st3d);
    findAll(tree, "sv3d", sv3d);
    // The raw box counts catch a leftover st3d or sv3d box that FFmpeg might silently ignore.
    EXPECT_EQ(st3d.size(), 1u);
    EXPECT_EQ(sv3d.size(), 1u);
    const auto v1 = gspherical(again);
    EXPECT_EQ(v1.count("StereoMode") ? v1.at("StereoMode") : "", "left-right");
    EXPECT_EQ(v1.count("InitialViewHeadingDegrees") ? v1.at("InitialViewHeadingDegrees") : "", "45");
    // After two runs, one of them in place, the pictures still equal the unmarked fixture's.
    EXPECT_EQ(framemd5(again), framemd5(fixture("av_last")));
}

}  // namespace
