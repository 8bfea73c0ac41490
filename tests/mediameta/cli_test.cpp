// halvion info / halvion exif on files made by exiftool and ffmpeg.
#include "test_util.h"

using namespace mmtest;

namespace {

const std::string kHalvion = std::string(HALVION_TEST_BINARY_DIR) + "/src/app/halvion";
const std::string kTwin19 = "2_1420_1500_1500_0_0_0_1420_4500_1500_180_0_0_6000_3000_0_0_195_10";

int halvion(const std::string& args, std::string* out) {
    return run(shellQuote(kHalvion) + " " + args + " 2>&1", out);
}

bool has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

TEST(CliInfo, PictureMovieAndErrors) {
    ScratchDir dir;
    const std::string photo = dir / "photo.JPG", movie = dir / "clip.mp4";
    ASSERT_TRUE(makeJpeg(photo));
    ASSERT_TRUE(exiftool("-Model=Cam360 -LensModel=" + kTwin19 + " -IFD0:LensSerialNumber=Z5ABC123", photo));
    std::string out;
    EXPECT_EQ(halvion("info " + shellQuote(photo), &out), 0) << out;
    for (const std::string& l : std::vector<std::string>{"media type: picture\n", "model: Cam360\n", "serial number: Z5ABC123\n",
                                 "calibration: " + kTwin19 + "\n", "camera id: 11\n", "device model code: 2002\n"})
        EXPECT_TRUE(has(out, l)) << l << "in:\n" << out;

    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 2 -c:v mpeg4"
                  " -movflags use_metadata_tags -metadata comment=QJ42 -metadata original_format=" + kTwin19 + " " +
                  shellQuote(movie)),
              0);
    EXPECT_EQ(halvion("info " + shellQuote(movie), &out), 0) << out;
    for (const std::string& l : std::vector<std::string>{"media type: movie\n", "serial number: QJ42\n", "calibration: " + kTwin19 + "\n",
                                 "camera id: 15\n", "device model code: 0\n", "size: 64x48\n", "duration: 2.000 s\n",
                                 "spherical metadata:\n"})
        EXPECT_TRUE(has(out, l)) << l << "in:\n" << out;

    size_t sizes = 0;
    for (size_t p = out.find("size: "); p != std::string::npos; p = out.find("size: ", p + 1)) ++sizes;
    EXPECT_EQ(sizes, 1u) << out;

    // A picture without Exif is still described; unknown types and missing files are errors.
    const std::string plain = dir / "plain.jpg";
    ASSERT_TRUE(makeJpeg(plain));
    EXPECT_EQ(halvion("info " + shellQuote(plain), &out), 0) << out;
    EXPECT_TRUE(has(out, "exif: none\n")) << out;
    EXPECT_TRUE(has(out, "device model code: 0\n")) << out;
    EXPECT_EQ(halvion("info " + shellQuote(dir / "missing.jpg"), &out), 1) << out;
    EXPECT_EQ(halvion("info " + shellQuote(dir / "clip.flv"), &out), 1) << out;
    EXPECT_EQ(halvion("info", &out), 2) << out;
}

TEST(CliExif, DumpAndThumbnail) {
    ScratchDir dir;
    const std::string photo = dir / "p.jpg", thumb = dir / "t.jpg", saved = dir / "saved.jpg";
    ASSERT_TRUE(makeJpeg(photo));
    ASSERT_TRUE(makeJpeg(thumb, 24, 16));
    ASSERT_TRUE(exiftool("-ExifByteOrder=MM -Make=Acme -Model='Bad\x1b[31m' -GPSAltitude=12.5 '-ThumbnailImage<=" +
                             thumb + "'",
                         photo));
    std::string out;
    EXPECT_EQ(halvion("exif " + shellQuote(photo), &out), 0) << out;
    EXPECT_TRUE(has(out, "{0TH IFD}\n - Make: [Acme]\n")) << out;
    EXPECT_TRUE(has(out, " - GPSAltitude: 25/2 \n")) << out;
    EXPECT_TRUE(has(out, "{1ST IFD}\n")) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "control characters reach the terminal";

    EXPECT_EQ(halvion("exif -v --thumbnail " + shellQuote(saved) + " " + shellQuote(photo), &out), 0) << out;
    EXPECT_TRUE(has(out, "tag[00] 0x010F Make\ttype=2 count=5 val=[Acme]\n")) << out;
    EXPECT_TRUE(has(out, "  data: big-endian\n")) << out;
    EXPECT_EQ(readFile(saved), readFile(thumb));

    const std::string plain = dir / "plain.jpg", text = dir / "text.jpg";
    ASSERT_TRUE(makeJpeg(plain));
    EXPECT_EQ(halvion("exif " + shellQuote(plain), &out), 0);
    EXPECT_TRUE(has(out, "no Exif data")) << out;
    writeFile(text, {'n', 'o', 'p', 'e'});
    EXPECT_EQ(halvion("exif " + shellQuote(text), &out), 1);
    EXPECT_TRUE(has(out, "not a JPEG file")) << out;
    EXPECT_EQ(halvion("exif", &out), 2);
}

}  // namespace
