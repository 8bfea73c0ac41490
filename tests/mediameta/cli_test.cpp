// halvion info / halvion exif on files made by exiftool and ffmpeg, and the hostile command
// lines of every subcommand: names that look like patterns or protocols, outputs that are
// devices, FIFOs, links or the input itself, a full disk, numbers that do not parse.
#include "test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace mmtest;

namespace {

// Path of the executable under test, built from the compile-time HALVION_TEST_BINARY_DIR; every
// test runs this binary through the shell, never in-process.
const std::string kHalvion = std::string(HALVION_TEST_BINARY_DIR) + "/src/app/halvion";
// One calibration string serves several roles: a picture's LensModel tag, a movie's
// original_format tag, and a --calibration argument. The info tests expect it echoed unchanged
// after "calibration: ", and the render row for device 11 expects it refused as not single-lens.
const std::string kTwin19 = "2_1420_1500_1500_0_0_0_1420_4500_1500_180_0_0_6000_3000_0_0_195_10";

// Arguments are pasted in unquoted, so callers must shellQuote file names themselves. "2>&1"
// merges standard error into the captured text, so a message is found whichever stream it went to.
// The returned value is what the tests compare with the exit codes 0, 1 and 2.
int halvion(const std::string& args, std::string* out) {
    return run(shellQuote(kHalvion) + " " + args + " 2>&1", out);
}

// Plain substring search, not a line match; callers end the expected text with "\n" when the value
// must end the line, so "device model code: 2002" cannot match a longer code.
bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(CliInfo, PictureMovieAndErrors) {
    ScratchDir dir;
    const std::string photo = dir / "photo.JPG", movie = dir / "clip.mp4";
    ASSERT_TRUE(makeJpeg(photo));
    // Writes the model, the calibration string as LensModel and a serial number in IFD0; the loop
    // below expects all three back, plus the camera id and device model code that halvion derives
    // from them.
    ASSERT_TRUE(exiftool("-Model=Cam360 -LensModel=" + kTwin19 + " -IFD0:LensSerialNumber=Z5ABC123", photo));
    std::string out;
    EXPECT_EQ(halvion("info " + shellQuote(photo), &out), 0) << out;
    // Each expected entry carries its trailing newline; on failure the message shows the missing
    // line and then the whole output.
    for (const std::string& l : std::vector<std::string>{"media type: picture\n", "model: Cam360\n", "serial number: Z5ABC123\n",
                                 "calibration: " + kTwin19 + "\n", "camera id: 11\n", "device model code: 2002\n"})
        EXPECT_TRUE(has(out, l)) << l << "in:\n" << out;

    // A 64x48 test pattern at 10 fps for 2 s; use_metadata_tags lets the mp4 muxer store the
    // non-standard original_format key, while comment carries the serial QJ42 that info must
    // report.
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg4"
                  " -movflags use_metadata_tags -metadata comment=QJ42 -metadata original_format=" + kTwin19 + " " +
                  shellQuote(movie)),
              0);
    EXPECT_EQ(halvion("info " + shellQuote(movie), &out), 0) << out;
    // "duration: 2.000 s" follows from -t 2, and "size: 64x48" from the lavfi source size.
    for (const std::string& l : std::vector<std::string>{"media type: movie\n", "serial number: QJ42\n", "calibration: " + kTwin19 + "\n",
                                 "camera id: 15\n", "device model code: 0\n", "size: 64x48\n", "duration: 2.000 s\n",
                                 "spherical metadata:\n"})
        EXPECT_TRUE(has(out, l)) << l << "in:\n" << out;

    // Counts every "size: " in the output, restarting the search at p + 1, so the frame size must
    // be printed exactly once for the movie, not once more per stream or section.
    size_t sizes = 0;
    for (size_t p = out.find("size: "); p != std::string::npos; p = out.find("size: ", p + 1)) ++sizes;
    EXPECT_EQ(sizes, 1u) << out;

    // A picture without Exif is still described; unknown types and missing files are errors.
    const std::string plain = dir / "plain.jpg";
    // Built without calling exiftool, so the file has no Exif block, yet info must still exit 0
    // and describe it.
    ASSERT_TRUE(makeJpeg(plain));
    EXPECT_EQ(halvion("info " + shellQuote(plain), &out), 0) << out;
    EXPECT_TRUE(has(out, "exif: none\n")) << out;
    EXPECT_TRUE(has(out, "device model code: 0\n")) << out;
    // Exit code 1 means the command ran but could not read the file: here missing.jpg and
    // clip.flv, neither of which was ever created.
    EXPECT_EQ(halvion("info " + shellQuote(dir / "missing.jpg"), &out), 1) << out;
    EXPECT_EQ(halvion("info " + shellQuote(dir / "clip.flv"), &out), 1) << out;
    // With no file argument the exit code is 2, the usage-error code that the hostile rows also
    // expect for bad numbers.
    EXPECT_EQ(halvion("info", &out), 2) << out;
}

TEST(CliExif, DumpAndThumbnail) {
    ScratchDir dir;
    const std::string photo = dir / "p.jpg", thumb = dir / "t.jpg", saved = dir / "saved.jpg";
    ASSERT_TRUE(makeJpeg(photo));
    ASSERT_TRUE(makeJpeg(thumb, 24, 16));
    // MM forces big-endian Exif, the model embeds an ESC sequence, 12.5 m of altitude is stored as
    // a rational, and t.jpg becomes the IFD1 thumbnail.
    ASSERT_TRUE(exiftool("-ExifByteOrder=MM -Make=Acme -Model='Bad\x1b[31m' -GPSAltitude=12.5 '-ThumbnailImage<=" +
                             thumb + "'",
                         photo));
    std::string out;
    EXPECT_EQ(halvion("exif " + shellQuote(photo), &out), 0) << out;
    EXPECT_TRUE(has(out, "{0TH IFD}\n - Make: [Acme]\n")) << out;
    // 12.5 is stored as the rational 25/2, and the dump prints it in that form, followed by a
    // space before the newline.
    EXPECT_TRUE(has(out, " - GPSAltitude: 25/2 \n")) << out;
    EXPECT_TRUE(has(out, "{1ST IFD}\n")) << out;
    // The ESC byte from the model tag must not appear anywhere in the dump, only an escaped form
    // of it.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "control characters reach the terminal";

    // -v switches to the per-tag dump, and --thumbnail writes the embedded IFD1 image to saved.jpg
    // before the file name argument is read.
    EXPECT_EQ(halvion("exif -v --thumbnail " + shellQuote(saved) + " " + shellQuote(photo), &out), 0) << out;
    // Tag 0x010F is Make, type 2 is Exif ASCII, and count 5 is "Acme" plus its terminating NUL
    // byte.
    EXPECT_TRUE(has(out, "tag[00] 0x010F Make\ttype=2 count=5 val=[Acme]\n")) << out;
    // Reports the MM byte order requested above.
    EXPECT_TRUE(has(out, "  data: big-endian\n")) << out;
    // The extracted thumbnail must be byte-for-byte the file that exiftool embedded.
    EXPECT_EQ(readFile(saved), readFile(thumb));

    const std::string plain = dir / "plain.jpg", text = dir / "text.jpg";
    ASSERT_TRUE(makeJpeg(plain));
    // A JPEG without Exif is not an error for exif: exit 0 and a message, unlike the four-byte
    // text file below, which exits 1.
    EXPECT_EQ(halvion("exif " + shellQuote(plain), &out), 0);
    EXPECT_TRUE(has(out, "no Exif data")) << out;
    writeFile(text, {'n', 'o', 'p', 'e'});
    EXPECT_EQ(halvion("exif " + shellQuote(text), &out), 1);
    EXPECT_TRUE(has(out, "not a JPEG file")) << out;
    EXPECT_EQ(halvion("exif", &out), 2);
}

// One hostile command line, run in its own scratch folder: what the folder holds first, the
// arguments (relative names, as a user types them), the exit code, words the output must
// hold, and what must be true on disk afterwards.
struct HostileCase {
    const char* name;
    std::function<void(const ScratchDir&)> setup;
    std::string args;
    int exitCode;
    std::string says;
    std::function<void(const ScratchDir&)> check;
};

std::ostream& operator<<(std::ostream& os, const HostileCase& c) { return os << c.name; }

mode_t typeOf(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

void copyFile(const std::string& from, const std::string& to) { writeFile(to, readFile(from)); }

// A panorama and a two-second movie, made once and copied under each case's names.
const std::string& fixtureDir() {
    static ScratchDir dir;
    static bool made = makeJpeg(dir / "pano.jpg", 128, 64) &&
                       run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x32:rate=10 -t 2 -c:v mpeg4 " +
                           shellQuote(dir / "clip.mp4")) == 0;
    EXPECT_TRUE(made);
    return dir.path();
}
std::string pano() { return fixtureDir() + "/pano.jpg"; }
std::string clip() { return fixtureDir() + "/clip.mp4"; }

// Fills a small tmpfs mounted at dir/full so that the next write there fails for space.
bool mountFullDisk(const ScratchDir& d) {
    const std::string mnt = d / "full";
    mkdir(mnt.c_str(), 0755);
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return false;
    run("dd if=/dev/zero of=" + shellQuote(mnt + "/filler") + " bs=4k 2>/dev/null");
    return true;
}

std::vector<HostileCase> hostileCases() {
    auto withPano = [](std::vector<std::string> names) {
        return [names](const ScratchDir& d) {
            for (const std::string& n : names) copyFile(pano(), d / n);
        };
    };
    auto nothing = [](const ScratchDir&) {};
    auto fileIs = [](const std::string& name, std::function<std::vector<uint8_t>()> content) {
        return [name, content](const ScratchDir& d) { EXPECT_TRUE(readFile(d / name) == content()) << name; };
    };
    auto isPicture = [](const std::string& name) {
        return [name](const ScratchDir& d) { EXPECT_FALSE(decodedMd5(d / name).empty()) << name; };
    };
    const std::string small = " --size 64x32";
    // Each row names its files relatively, so the shell in Row resolves them inside that row's own
    // scratch folder. Rows that only need one copy of the panorama use withPano, and rows that
    // check nothing on disk use nothing.
    return {
        // Outputs: only regular files are replaced; a link is followed; the input is never the output.
        {"RenderIntoFifoRefused",
         [=](const ScratchDir& d) {
             // The output name is a FIFO with no reader; opening it for writing would block, so
             // the row passes only if render refuses it and leaves the FIFO in place.
             copyFile(pano(), d / "in.jpg");
             mkfifo((d / "out.png").c_str(), 0644);
         },
         "render in.jpg -o out.png" + small, 1, "cannot write out.png: not a regular file",
         [](const ScratchDir& d) { EXPECT_EQ(typeOf(d / "out.png"), mode_t(S_IFIFO)); }},
        {"RenderOverDeviceRefused",
         [=](const ScratchDir& d) {
             copyFile(pano(), d / "in.jpg");
             // A private node of /dev/null's device: the system's own is never put at risk.
             ASSERT_EQ(mknod((d / "null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
         },
         "render in.jpg -o null.png" + small, 1, "not a regular file",
         [](const ScratchDir& d) { EXPECT_EQ(typeOf(d / "null.png"), mode_t(S_IFCHR)); }},
        {"RenderFollowsLink",
         [=](const ScratchDir& d) {
             copyFile(pano(), d / "in.jpg");
             // The link points into sub, which exists but does not yet hold real.png, so writing
             // through the link must create the target rather than replace the link.
             mkdir((d / "sub").c_str(), 0755);
             ASSERT_EQ(symlink("sub/real.png", (d / "link.png").c_str()), 0);
         },
         "render in.jpg -o link.png" + small, 0, "",
         [=](const ScratchDir& d) {
             // lstat-based typeOf shows the link itself survived as a link; the picture must
             // appear at its target.
             EXPECT_EQ(typeOf(d / "link.png"), mode_t(S_IFLNK));
             isPicture("sub/real.png")(d);
         }},
        {"RenderSelfRefused", withPano({"self.png"}), "render self.png -o self.png" + small, 1, "is the input",
         fileIs("self.png", [] { return readFile(pano()); })},
        {"RenderHardLinkToSelfRefused",
         [=](const ScratchDir& d) {
             copyFile(pano(), d / "self.jpg");
             // other.jpg and self.jpg are one inode under two names, so refusing this needs a
             // check of file identity, not of name; self.jpg must still equal the panorama
             // afterwards.
             ASSERT_EQ(link((d / "self.jpg").c_str(), (d / "other.jpg").c_str()), 0);
         },
         "render self.jpg -o other.jpg" + small, 1, "is the input", fileIs("self.jpg", [] { return readFile(pano()); })},
        {"RenderOnFullDisk",
         [=](const ScratchDir& d) {
             copyFile(pano(), d / "in.jpg");
             // GTEST_SKIP here returns only from this lambda; Row then sees IsSkipped and stops
             // before running the command.
             if (!mountFullDisk(d)) GTEST_SKIP() << "cannot mount a tmpfs";
         },
         "render in.jpg -o full/r.png" + small, 1, "cannot write full/r.png: No space left on device",
         [](const ScratchDir& d) {
             // No partial r.png may remain after the failed write.
             EXPECT_FALSE(exists(d / "full/r.png"));
             // The tmpfs from mountFullDisk is detached here, before the scratch folder goes away;
             // Row calls check even when the exit code was wrong, so this runs whenever the mount
             // succeeded.
             umount2((d / "full").c_str(), MNT_DETACH);
         }},
        {"ExifThumbnailOverSelfRefused",
         [](const ScratchDir& d) {
             ASSERT_TRUE(makeJpeg(d / "self.jpg"));
             ASSERT_TRUE(makeJpeg(d / "t.jpg", 24, 16));
             // Embeds t.jpg as the thumbnail, so the exif command has something to write over its
             // own input.
             ASSERT_TRUE(exiftool("'-ThumbnailImage<=" + (d / "t.jpg") + "'", d / "self.jpg"));
             // A byte copy taken before the command, against which check compares self.jpg
             // afterwards.
             copyFile(d / "self.jpg", d / "copy");
         },
         "exif --thumbnail self.jpg self.jpg", 1, "is the input",
         [](const ScratchDir& d) { EXPECT_TRUE(readFile(d / "self.jpg") == readFile(d / "copy")); }},
        {"ExifThumbnailOnFullDisk",
         [](const ScratchDir& d) {
             ASSERT_TRUE(makeJpeg(d / "p.jpg"));
             ASSERT_TRUE(makeJpeg(d / "t.jpg", 24, 16));
             ASSERT_TRUE(exiftool("'-ThumbnailImage<=" + (d / "t.jpg") + "'", d / "p.jpg"));
             if (!mountFullDisk(d)) GTEST_SKIP() << "cannot mount a tmpfs";
         },
         "exif --thumbnail full/t.jpg p.jpg", 1, "cannot write full/t.jpg: No space left on device",
         [](const ScratchDir& d) {
             EXPECT_FALSE(exists(d / "full/t.jpg"));
             umount2((d / "full").c_str(), MNT_DETACH);
         }},
        {"ExifThumbnailIntoFifoRefused",
         [](const ScratchDir& d) {
             ASSERT_TRUE(makeJpeg(d / "p.jpg"));
             // p.jpg here carries no embedded thumbnail, so the row passes only if the FIFO output
             // is refused with "not a regular file" even in that case.
             mkfifo((d / "t.jpg").c_str(), 0644);
         },
         "exif --thumbnail t.jpg p.jpg", 1, "not a regular file",
         [](const ScratchDir& d) { EXPECT_EQ(typeOf(d / "t.jpg"), mode_t(S_IFIFO)); }},

        // Inputs: file names are names, never patterns or protocols.
        {"RenderPercentName", withPano({"pct%d.jpg"}), "render 'pct%d.jpg' -o out.png" + small, 0, "",
         isPicture("out.png")},
        {"RenderColonName", withPano({"a:b.jpg"}), "render a:b.jpg -o x:y.png" + small, 0, "", isPicture("x:y.png")},
        {"RenderTimestampName", [](const ScratchDir& d) { copyFile(clip(), d / "2024-01-01T12:30:00.mp4"); },
         "render 2024-01-01T12:30:00.mp4 --time 1 -o out.png" + small, 0, "", isPicture("out.png")},
        {"InfoTimestampName", [](const ScratchDir& d) { copyFile(clip(), d / "2024-01-01T12:30:00.mp4"); },
         "info 2024-01-01T12:30:00.mp4", 0, "size: 64x32", nothing},
        {"InfoPercentName", withPano({"pct%d.jpg"}), "info 'pct%d.jpg'", 0, "media type: picture", nothing},
        {"ProbePercentName", withPano({"pct%d.jpg"}), "probe --quiet-frames --max-seconds 20 'pct%d.jpg'", 0,
         "result=completed frames=1", nothing},
        {"ProbeColonName", withPano({"a:b.jpg"}), "probe --quiet-frames --max-seconds 20 a:b.jpg", 0,
         "result=completed frames=1", nothing},
        {"ProbeTimestampName", [](const ScratchDir& d) { copyFile(clip(), d / "2024-01-01T12:30:00.mp4"); },
         "probe --quiet-frames --max-seconds 20 2024-01-01T12:30:00.mp4", 0, "result=completed frames=20", nothing},
        // Names, URLs and the engine's prefixes, by one rule in every subcommand.
        {"ProbeAsyncPrefix", withPano({"a:b.jpg"}), "probe --quiet-frames --max-seconds 20 async:a:b.jpg", 0,
         "result=completed frames=1", nothing},
        {"ProbeHvioCachePrefix", [](const ScratchDir& d) { copyFile(clip(), d / "c.mp4"); },
         "probe --quiet-frames --max-seconds 20 hvio:cache:c.mp4", 0, "result=completed frames=20", nothing},
        {"ProbeFileUrlDecoded", withPano({"a b%.jpg"}),
         "probe --quiet-frames --max-seconds 20 \"file://$PWD/a%20b%25.jpg\"", 0, "result=completed frames=1",
         nothing},
        {"InfoEnginePrefixRefused", [](const ScratchDir& d) { copyFile(clip(), d / "c.mp4"); },
         "info hvio:cache:c.mp4", 1, "read by 'halvion probe' only", nothing},
        {"InfoLocalNameLikeAPrefix", withPano({"async:p.jpg"}), "info ./async:p.jpg", 0, "media type: picture",
         nothing},
        {"ExportColonNames", [](const ScratchDir& d) { copyFile(clip(), d / "a:b.mp4"); },
         "export -q -k flat -s 64x32 a:b.mp4 a:b_out.mp4", 0, "",
         [](const ScratchDir& d) {
             std::string frames;
             // ffprobe decodes the first video stream and prints only the bare frame count, with
             // no section or key names.
             run("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                 "-of default=nw=1:nk=1 " +
                     shellQuote(d / "a:b_out.mp4"),
                 &frames);
             // The 2 s, 10 fps fixture has 2 × 10 = 20 frames, so export must keep every frame of
             // a file whose name contains a colon.
             EXPECT_EQ(frames, "20\n");
         }},
        {"ExportPictureColonNames", withPano({"a:b.jpg"}), "export -q -k flat a:b.jpg x:y.jpg", 0, "",
         isPicture("x:y.jpg")},
        // The file of that name, not FFmpeg's concatenation of src.mp4 (which does not exist).
        {"ExportConcatLikeName", [](const ScratchDir& d) { copyFile(clip(), d / "concat:src.mp4|src.mp4"); },
         "export -q -k flat -s 64x32 'concat:src.mp4|src.mp4' out.mp4", 0, "",
         [](const ScratchDir& d) {
             // If the name were taken as concatenation, an src.mp4 would be needed; the folder
             // never has one, and none may appear.
             EXPECT_FALSE(exists(d / "src.mp4"));
             // Output is accepted when decodedMd5 of it returns a non-empty string.
             EXPECT_FALSE(decodedMd5(d / "out.mp4").empty());
         }},
        {"ExportFileUrls", withPano({"a b.jpg"}), "export -q -k flat \"file://$PWD/a%20b.jpg\" file:o%20.jpg", 0, "",
         isPicture("o%20.jpg")},
        {"ExportEnginePrefixRefused", [](const ScratchDir& d) { copyFile(clip(), d / "c.mp4"); },
         "export -k flat async:c.mp4 out.mp4", 1, "read by 'halvion probe' only",
         [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "out.mp4")); }},
        {"ExportToUrlRefused", [](const ScratchDir& d) { copyFile(clip(), d / "c.mp4"); },
         "export -k flat c.mp4 rtmp://127.0.0.1:9/x", 1, "only local files are written", nothing},
        {"RenderHugeSizeRefused", withPano({"in.jpg"}), "render in.jpg -o out.png --size 16384x16384", 2, "--size",
         [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "out.png")); }},
        {"RenderTimeOutOfRange", [](const ScratchDir& d) { copyFile(clip(), d / "c.mp4"); },
         "render c.mp4 -o out.png --time 1e18" + small, 2, "--time", nothing},
        {"RenderTimePastTheEnd", [](const ScratchDir& d) { copyFile(clip(), d / "c.mp4"); },
         "render c.mp4 -o out.png --time 50" + small, 1, "past the end",
         [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "out.png")); }},
        {"RenderSizeJunk", withPano({"in.jpg"}), "render in.jpg -o out.png --size 64x32junk", 2, "--size", nothing},
        {"ProbeMaxSecondsNan", withPano({"in.jpg"}), "probe in.jpg --max-seconds nan", 2, "--max-seconds", nothing},
        {"ProbeMaxSecondsWord", withPano({"in.jpg"}), "probe in.jpg --max-seconds abc", 2, "--max-seconds", nothing},
        {"ProbeLoopWord", withPano({"in.jpg"}), "probe in.jpg --loop abc", 2, "--loop", nothing},
        {"ProbeVolumeWord", withPano({"in.jpg"}), "probe in.jpg --volume loud", 2, "--volume", nothing},
        {"ProbeSeekWord", withPano({"in.jpg"}), "probe in.jpg --seek 10,x", 2, "--seek", nothing},

        // Exit codes and messages: nothing that failed reports success; the message says why.
        {"InfoFolderNamedJpg", [](const ScratchDir& d) { mkdir((d / "dir.jpg").c_str(), 0755); }, "info dir.jpg", 1,
         "it is a folder", nothing},
        {"InfoEmptyJpg", [](const ScratchDir& d) { writeFile(d / "e.jpg", {}); }, "info e.jpg", 1, "empty", nothing},
        {"InfoTextJpg", [](const ScratchDir& d) { writeFile(d / "t.jpg", {'h', 'i', '\n'}); }, "info t.jpg", 1,
         "not a picture", nothing},
        {"InfoMissingFile", nothing, "info gone.mp4", 1, "No such file or directory", nothing},
        {"RenderMissingFile", nothing, "render gone.jpg -o out.png" + small, 1, "No such file or directory", nothing},
        {"ExifMissingFile", nothing, "exif gone.jpg", 1, "No such file or directory", nothing},
        {"ProbeTextFile", [](const ScratchDir& d) { writeFile(d / "t.mp4", {'h', 'i', '\n'}); },
         "probe t.mp4 --max-seconds 20", 1, "halvion probe: t.mp4:", nothing},
        {"ProbeCorruptPicture",
         [](const ScratchDir& d) {
             // The headers up to the start of the scan: a picture of known size and no data.
             std::vector<uint8_t> bytes = readFile(pano());
             // Starts at index 2, past the JPEG start-of-image marker, and stops at the first FF
             // DA start-of-scan marker. For example, with the marker found at index 600, bytes 0
             // to 599 are kept. If no marker is found, the file is written back whole.
             for (size_t i = 2; i + 1 < bytes.size(); ++i)
                 if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
                     // Keeps every header segment up to that marker, so the size is still known,
                     // but drops all scan data.
                     bytes.resize(i);
                     break;
                 }
             writeFile(d / "cut.jpg", bytes);
         },
         "probe cut.jpg --max-seconds 20", 1, "cut.jpg: the video stream yielded no picture", nothing},
        {"RenderFisheyeWithoutCalibration", withPano({"in.jpg"}), "render in.jpg -o out.png --device 2002" + small, 1,
         "needs its lens calibration", [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "out.png")); }},
        {"RenderFisheyeRefusedCalibration", withPano({"in.jpg"}),
         "render in.jpg -o out.png --device 1 --calibration 5_1_2_3" + small, 1, "not usable for device 1",
         [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "out.png")); }},
        {"RenderFisheyeTwinStringForSingleLens", withPano({"in.jpg"}),
         "render in.jpg -o out.png --device 11 --calibration " + kTwin19 + small, 1, "single-lens",
         [](const ScratchDir& d) { EXPECT_FALSE(exists(d / "out.png")); }},

        // Every subcommand takes "--" before a file name that starts with a dash.
        {"InfoDashDash", withPano({"-p.jpg"}), "info -- -p.jpg", 0, "media type: picture", nothing},
        {"ExifDashDash", withPano({"-p.jpg"}), "exif -- -p.jpg", 0, "no Exif data", nothing},
        {"RenderDashDash", withPano({"-p.jpg"}), "render -o out.png" + small + " -- -p.jpg", 0, "", isPicture("out.png")},
        {"ProbeDashDash", withPano({"-p.jpg"}), "probe --quiet-frames --max-seconds 20 -- -p.jpg", 0, "result=completed",
         nothing},
    };
}

// Empty fixture; it exists only so that Row can be instantiated once per HostileCase.
class CliHostile : public ::testing::TestWithParam<HostileCase> {};

// Runs one row: setup, the command from inside the scratch folder, the exit code and message
// checks, then the row's own check.
TEST_P(CliHostile, Row) {
    const HostileCase& c = GetParam();
    ScratchDir dir;
    // setup may end with ASSERT or GTEST_SKIP inside its lambda, which only returns from the
    // lambda, hence the test on the next line.
    c.setup(dir);
    if (IsSkipped() || HasFatalFailure()) return;
    std::string out;
    // The cd makes relative names and $PWD in the arguments refer to this row's scratch folder.
    EXPECT_EQ(run("cd " + shellQuote(dir.path()) + " && " + shellQuote(kHalvion) + " " + c.args + " 2>&1", &out),
              c.exitCode)
        << c.args << "\n" << out;
    // An empty says skips the message check; rows whose success prints nothing use that.
    if (!c.says.empty()) EXPECT_TRUE(has(out, c.says)) << c.says << " not in:\n" << out;
    // Runs regardless of the exit-code result, so cleanup such as detaching a tmpfs still happens.
    c.check(dir);
}

// The row name becomes the test name, so names must be unique and use only letters, digits and
// underscores. hostileCases() runs at registration, but the fixture media are made only when a
// row's setup or check first calls pano() or clip().
INSTANTIATE_TEST_SUITE_P(Rows, CliHostile, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// The renderer's set-up lines are not the user's business: nothing on either stream for a
// picture that was written, and on standard error only with -v.
TEST(CliRender, SetUpLinesOnlyWhenVerbose) {
    ScratchDir dir;
    // Copies the shared panorama into this test's own folder, so the relative name in base
    // resolves there.
    copyFile(pano(), dir / "in.jpg");
    const std::string base = "cd " + shellQuote(dir.path()) + " && " + shellQuote(kHalvion) +
                             " render in.jpg -o out.png --size 64x32";
    std::string out, err;
    // Discards standard error and captures standard output only, which must be empty.
    EXPECT_EQ(run(base + " 2>/dev/null", &out), 0);
    EXPECT_EQ(out, "");
    // The redirections apply left to right: standard error is pointed at the captured pipe first,
    // then standard output at /dev/null, so only standard error is captured.
    EXPECT_EQ(run(base + " 2>&1 >/dev/null", &err), 0);
    EXPECT_EQ(err, "");
    // The same command with -v must now print the renderer's set-up lines on standard error.
    EXPECT_EQ(run(base + " -v 2>&1 >/dev/null", &err), 0);
    EXPECT_NE(err.find("panoRender_setup"), std::string::npos) << err;
    // The picture written by the last run must decode.
    EXPECT_FALSE(decodedMd5(dir / "out.png").empty());
}

// A FIFO that never delivers: the time limit holds although the reader blocks in open().
TEST(CliHostileProbe, MaxSecondsHoldsOnASilentFifo) {
    ScratchDir dir;
    // No process ever opens this FIFO for writing, so halvion's open() for reading blocks
    // indefinitely.
    ASSERT_EQ(mkfifo((dir / "silent.mp4").c_str(), 0644), 0);
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    // timeout(1) only as a back-stop, far beyond the limit, so that a regression fails instead of hanging.
    const int rc = run("timeout -s KILL 60 " + shellQuote(kHalvion) + " probe " + shellQuote(dir / "silent.mp4") +
                           " --max-seconds 2 2>&1",
                       &out);
    // Wall time of the whole run, measured with the monotonic clock.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(rc, 1) << out;
    // With --max-seconds 2, anything near the 60 s back-stop means the limit did not hold.
    EXPECT_LT(seconds, 30.0) << out;
    EXPECT_TRUE(has(out, "result=timeout")) << out;
}

// Text from a medium never reaches the terminal raw: tags carrying terminal escapes are
// printed escaped.
TEST(CliHostileInfo, TagsWithControlCharactersAreEscaped) {
    ScratchDir dir;
    const std::string movie = dir / "m.mp4";
    // The C++ backslashes are doubled so the shell's printf receives \033 and \007 and puts real
    // ESC and BEL bytes into the comment tag.
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4"
                  " -movflags use_metadata_tags -metadata comment=\"$(printf 'Z5\\033]0;pwned\\007\\033[2J')\" " +
                  shellQuote(movie)),
              0);
    std::string out;
    EXPECT_EQ(halvion("info " + shellQuote(movie), &out), 0) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    // Each control byte must be printed as \x and two hex digits, with the printable text around
    // it unchanged.
    EXPECT_TRUE(has(out, "serial number: Z5\\x1b]0;pwned\\x07\\x1b[2J\n")) << out;
}

// Network failures are named for what happened, not by FFmpeg's internal codes.
TEST(CliHostileMessages, NetworkFailuresAreNamed) {
    // A port nobody listens on, and a server that accepts and never says a word.
    auto boundSocket = [](bool listening, int* port) {
        // Binds to the loopback address with port 0, since addr is zero-initialised, so the kernel
        // picks a free port; getsockname then reads that port back. Returns -1 if bind fails.
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
        socklen_t len = sizeof addr;
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        *port = ntohs(addr.sin_port);
        // A listening socket that never calls accept: the kernel still completes connections into
        // the backlog of 8, so the client connects and then receives nothing.
        if (listening) listen(s, 8);
        return s;
    };
    int closedPort = 0, silentPort = 0;
    const int closed = boundSocket(false, &closedPort);  // bound, not listening: connections are refused
    const int silent = boundSocket(true, &silentPort);
    ASSERT_GE(closed, 0);
    ASSERT_GE(silent, 0);
    // rtmp URLs to the two ports; the path after the port is never reached.
    const std::string refused = "rtmp://127.0.0.1:" + std::to_string(closedPort) + "/live/x";
    const std::string quiet = "rtmp://127.0.0.1:" + std::to_string(silentPort) + "/live/x";
    std::string out;
    // info and probe must both report the refusal in the same words.
    EXPECT_EQ(halvion("info " + refused, &out), 1) << out;
    EXPECT_TRUE(has(out, "connection refused by 127.0.0.1")) << out;
    EXPECT_EQ(halvion("probe " + refused + " --max-seconds 20", &out), 1) << out;
    EXPECT_TRUE(has(out, "connection refused by 127.0.0.1")) << out;
    // Raw library error texts must not reach the user in place of the named failure.
    EXPECT_FALSE(has(out, "Immediate exit requested") || has(out, "Input/output error")) << out;
    EXPECT_EQ(halvion("info " + quiet, &out), 1) << out;
    // The silent server gets a message naming the 10 s wait for stream information, instead of a
    // hang.
    EXPECT_TRUE(has(out, "no stream information within 10 s")) << out;
    EXPECT_FALSE(has(out, "Immediate exit requested")) << out;
    // Closed only after all commands ran, so the ports stay bound throughout.
    close(closed);
    close(silent);
}

// A minimal HTTP server for one file, on a thread: each request gets the whole file.
class FileServer {
public:
    // Binds to port 0 on loopback and reads back the chosen port. The thread starts last, after
    // fd_ and port_ are set, so serve() never sees them unset.
    explicit FileServer(std::vector<uint8_t> body) : body_(std::move(body)) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        listen(fd_, 8);
        thread_ = std::thread([this] { serve(); });
    }
    // serve() polls with a 50 ms timeout and tests stop_ between polls, so join returns soon after
    // the current client is done. The socket is closed only after join, so the thread never polls
    // a closed descriptor.
    ~FileServer() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int port() const { return port_; }

private:
    // One client at a time: wait for a connection, read until the end of the request headers, send
    // the whole file, close. The request is never parsed, so any path gets the same body.
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // A zero result is a 50 ms timeout, after which stop_ is checked again.
            if (poll(&p, 1, 50) <= 0) continue;
            const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            char buf[4096];
            std::string request;
            // Reads until the blank line that ends HTTP headers; gives up after 2 s of silence, or
            // on close or error, and replies all the same.
            while (request.find("\r\n\r\n") == std::string::npos) {
                pollfd q{c, POLLIN, 0};
                if (poll(&q, 1, 2000) <= 0) break;
                const ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                request.append(buf, size_t(n));
            }
            // Content-Length is the full body size and Connection: close, so the client knows
            // where the body ends and that the connection does not stay open.
            const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nContent-Length: " +
                                     std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
            // MSG_NOSIGNAL turns a write to a client that has hung up into an error return instead
            // of a SIGPIPE that would kill the test process.
            send(c, head.data(), head.size(), MSG_NOSIGNAL);
            send(c, body_.data(), body_.size(), MSG_NOSIGNAL);
            close(c);
        }
    }
    std::vector<uint8_t> body_;
    int fd_ = -1, port_ = 0;
    // Atomic because the destructor writes it on the test thread while serve() reads it on the
    // server thread.
    std::atomic<bool> stop_{false};
    // Declared last; it is started in the constructor body, once the other members are ready.
    std::thread thread_;
};

// A live stream whose metadata carries terminal escapes: every line info prints, the
// camera lookup's own included, shows them escaped.
TEST(CliHostileInfo, StreamTagsWithControlCharactersAreEscaped) {
    ScratchDir dir;
    const std::string flv = dir / "live.flv";
    // FLV keeps arbitrary -metadata keys; lens_param carries the ESC and BEL bytes, and device_sn
    // carries a plain serial for comparison.
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v flv1"
                  " -metadata lens_param=\"$(printf 'X\\033]0;pwned\\007\\033[2J')\" -metadata device_sn=Z5SN " +
                  shellQuote(flv)),
              0);
    // Serves the whole FLV file over HTTP on a kernel-chosen loopback port until the end of the
    // test.
    FileServer server(readFile(flv));
    std::string out;
    // The URL path is not checked by the server; any path returns the FLV.
    EXPECT_EQ(halvion("info http://127.0.0.1:" + std::to_string(server.port()) + "/live.flv", &out), 0) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    // The calibration line comes from the stream's lens_param tag, and must show every control
    // byte escaped as \x and two hex digits.
    EXPECT_TRUE(has(out, "calibration: X\\x1b]0;pwned\\x07\\x1b[2J\n")) << out;
    // A tag without control characters is printed unchanged.
    EXPECT_TRUE(has(out, "serial number: Z5SN\n")) << out;
}

}  // namespace
