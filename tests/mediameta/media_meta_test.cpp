// Camera information: media types, the calibration lookup table, and
// camera tags in pictures (made by exiftool), movies (made by ffmpeg
// -metadata) and live streams; tag writers checked with exiftool and ffprobe.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstring>

#include "mediameta/media_meta.h"
#include "test_util.h"

using namespace mmtest;

namespace {

// Calibration strings of 10, 19 and 27 underscore-separated numbers. The lookup table below sorts
// these forms by how many numbers they hold.
const std::string kSphere = "5_960_1000_1000_2000_2000_190_0.1_0.2_0.3";
const std::string kTwin19 = "2_1420_1500_1500_0_0_0_1420_4500_1500_180_0_0_6000_3000_0_0_195_10";
const std::string kTwin27 = "6_1420_1500_1500_0_0_0_1420_4500_1500_180_0_0_6000_3000_1_2_3_4_0.1_0.2_0.3_0.1_0.2_0.3_195_10";

// Extensions match without regard to case, and only in the last path component, so "dir.mp4/file"
// is OTHER. flv and an overlong extension are not recognised.
TEST(MediaType, ByExtension) {
    const struct {
        const char* path;
        int type;
    } cases[] = {
        {"photo.JPG", MEDIA_TYPE_PICTURE}, {"a/b.jpeg", MEDIA_TYPE_PICTURE}, {"x.png", MEDIA_TYPE_PICTURE},
        {"clip.MOV", MEDIA_TYPE_MOVIE},    {"clip.mp4", MEDIA_TYPE_MOVIE},   {"clip.flv", MEDIA_TYPE_OTHER},
        {"noext", MEDIA_TYPE_OTHER},       {"", MEDIA_TYPE_OTHER},           {"dir.mp4/file", MEDIA_TYPE_OTHER},
        {"x.verylongextension", MEDIA_TYPE_OTHER},
    };
    for (const auto& c : cases) EXPECT_EQ(mediaUtilGetMediaType(c.path), c.type) << c.path;
    EXPECT_EQ(mediaUtilGetMediaType(nullptr), MEDIA_TYPE_OTHER);

    CameraMediaInfo info;
    // Filling the struct with 0x5a proves that a failing call still writes each checked field:
    // type OTHER, size -1, id 0, empty calibration.
    memset(&info, 0x5a, sizeof info);
    EXPECT_FALSE(mediaMetaGetCameraMediaInfo("clip.flv", &info));
    EXPECT_EQ(info.mediaType, MEDIA_TYPE_OTHER);
    EXPECT_EQ(info.width, -1);
    EXPECT_EQ(info.height, -1);
    EXPECT_EQ(info.cameraId, 0);
    EXPECT_STREQ(info.calibration, "");
    EXPECT_FALSE(mediaMetaGetCameraMediaInfo("x.jpg", nullptr));
}

TEST(CalibrationLookup, Table) {
    // 28 numbers, one more than the longest accepted form.
    const std::string many28 = kTwin27 + "_1";
    const struct {
        std::string calibration;
        std::string serial;
        bool ok;
        int cameraId;
    } cases[] = {
        {kSphere, "", true, CAMERA_ID_ONE_SPHERE},
        {"5_960_1000_1000_2000_2000_0_0_0_0", "0", true, CAMERA_ID_ONE_SPHERE},
        {"5_1100_1000_1000_2000_2000_0_0_0_0", "", false, 0},      // circle does not fit, not twin
        {"7_960_1000_1000_2000_2000_0_0_0_0", "", true, 200},      // exactly ten numbers
        {"5_960_1000_1100_2000_2000_0_0_0_0", "", false, 0},       // centre too low
        {kTwin19, "", true, CAMERA_ID_TWINS},
        {kTwin27, "", true, CAMERA_ID_TWINS},
        {"9" + kTwin27.substr(1), "", true, CAMERA_ID_TWINS},     // 27 numbers, any form
        {kTwin19, "ABZ5XY", true, CAMERA_ID_Z5},                    // serial overrides
        {kTwin19, "Z4Z5", true, CAMERA_ID_Z4},                      // first row of the table wins
        {kSphere, "qjQJ1", true, CAMERA_ID_QJ},
        {kSphere, "XJ9", true, CAMERA_ID_XJ},
        {kSphere, "ZQ9", true, CAMERA_ID_ZQ},
        {kSphere, "Z6", true, CAMERA_ID_Z6},
        {kSphere, "z5lower", true, CAMERA_ID_ONE_SPHERE},           // codes are upper case
        {kTwin19, "0Z5", true, CAMERA_ID_TWINS},                    // "0" means no serial
        {"0_" + kTwin19, "", false, 0},
        {"5_960_1000_1000_2000_2000_0_0_0", "", false, 0},          // nine numbers
        {many28, "", false, 0},                                     // more than the arrays hold
        {"5_960_1000_1000_2000_2000_0_0_0_x", "", false, 0},
        {"5_960_1000_1000_2000_2000_0_0_0_1e3", "", false, 0},
        {"5__960_1000_1000__2000_2000_0_0_0_0_", "", true, 200},    // empty pieces skipped
        {"5_99999999999999999999999_1_1_9_9_0_0_0_0", "", false, 0},
        {"", "", false, 0},
    };
    // On success, info must echo the calibration and serial exactly as given, so only those rows
    // check the fields.
    for (const auto& c : cases) {
        CameraMediaInfo info{};
        EXPECT_EQ(mediaMetaGetCameraMediaInfoByCalibration(c.calibration.c_str(), c.serial.c_str(), &info), c.ok)
            << c.calibration << " / " << c.serial;
        if (!c.ok) continue;
        EXPECT_EQ(info.cameraId, c.cameraId) << c.calibration << " / " << c.serial;
        EXPECT_EQ(info.calibration, c.calibration);
        EXPECT_EQ(info.serialNumber, c.serial);
    }
    // Device model codes the player uses.
    EXPECT_EQ(mediaMetaDeviceModelForCameraId(200), 11);
    EXPECT_EQ(mediaMetaDeviceModelForCameraId(2), 11);
    EXPECT_EQ(mediaMetaDeviceModelForCameraId(11), 2002);
    EXPECT_EQ(mediaMetaDeviceModelForCameraId(201), 2002);
    EXPECT_EQ(mediaMetaDeviceModelForCameraId(13), 0);
    EXPECT_EQ(mediaMetaGetOneSphereCalibration(), 1);
}

TEST(CalibrationLookup, LongTextsAreTruncatedAndNumbersBounded) {
    double nums[3] = {0, 0, 0};
    double guard = 42.0;
    // The return is the count of numbers in the text (5), even though only the first 2 are stored.
    // nums[2] is left as it was.
    EXPECT_EQ(calibrationToParamArr("1_2_3_4_5", nums, 2), 5);
    EXPECT_EQ(nums[0], 1.0);
    EXPECT_EQ(nums[1], 2.0);
    EXPECT_EQ(nums[2], 0.0);
    EXPECT_EQ(guard, 42.0);
    // A piece that is not a number makes the whole parse return -1.
    EXPECT_EQ(calibrationToParamArr("1_a", nums, 3), -1);

    // The appended zeros only lengthen the last number (0.3000…), so the text still holds ten
    // numbers and still matches. Calibration and serial are cut to MEDIA_META_TEXT_SIZE - 1
    // characters, and the Z5 code at the front of the serial survives the cut.
    const std::string longCal = kSphere + std::string(3000, '0');
    const std::string longSerial = "Z5" + std::string(2500, 'S');
    CameraMediaInfo info{};
    ASSERT_TRUE(mediaMetaGetCameraMediaInfoByCalibration(longCal.c_str(), longSerial.c_str(), &info));
    EXPECT_EQ(strlen(info.calibration), size_t(MEDIA_META_TEXT_SIZE - 1));
    EXPECT_EQ(strlen(info.serialNumber), size_t(MEDIA_META_TEXT_SIZE - 1));
    EXPECT_EQ(info.cameraId, CAMERA_ID_Z5);

    char lower[4];
    // The copy is limited to size - 1 characters plus the terminator: "ABCDEF" into 4 bytes gives
    // "abc". A null source or zero size returns -1.
    EXPECT_EQ(mediautilsStrLower(lower, "ABCDEF", sizeof lower), 0);
    EXPECT_STREQ(lower, "abc");
    EXPECT_EQ(mediautilsStrLower(lower, nullptr, 4), -1);
    EXPECT_EQ(mediautilsStrLower(lower, "A", 0), -1);
    EXPECT_TRUE(mediautilsStrIsEmpty(nullptr));
    EXPECT_TRUE(mediautilsStrIsEmpty(""));
    EXPECT_FALSE(mediautilsStrIsEmpty("a"));
}

TEST(CalibrationLookup, NumbersParseInTheCLocale) {
    ScratchDir dir;
    // localedef builds the German locale into the scratch directory, and LOCPATH makes the C
    // library load it from there. The test is skipped where either step fails.
    if (run("localedef -i de_DE -f UTF-8 " + shellQuote(dir / "de_DE.UTF-8") + " >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "cannot build a German locale here";
    setenv("LOCPATH", dir.path().c_str(), 1);
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "German locale not loadable";
    }
    // Under a decimal-comma locale, atof stops at the '.', so "0.5" reads as 0.0. This proves the
    // locale is really active while calibrationToParamArr runs.
    const bool comma = atof("0.5") == 0.0;  // the locale really uses a decimal comma
    double nums[10];
    const int n = calibrationToParamArr("5_960.75_1000_1000_2000_2000_190.5_0.1_0.2_0.3", nums, 10);
    // The C locale is restored before any assertion, so a failing ASSERT cannot leave later tests
    // running in the German locale.
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_TRUE(comma);
    ASSERT_EQ(n, 10);
    EXPECT_DOUBLE_EQ(nums[1], 960.75);
    EXPECT_DOUBLE_EQ(nums[6], 190.5);
}

// ---- Pictures ------------------------------------------------------------------

std::string padTo(const std::string& s, size_t len) { return s + std::string(len - s.size(), '0'); }

TEST(PictureCameraInfo, ModelOrLensModelAndSerial) {
    ScratchDir dir;
    const std::string base = dir / "base.jpg";
    ASSERT_TRUE(makeJpeg(base));
    // kSphere padded with zeros; the zeros only extend its last number.
    const std::string model54 = padTo(kSphere, 54);  // 55 bytes with its terminating zero
    const std::string model53 = padTo(kSphere, 53);
    const struct {
        const char* name;
        std::string exiftoolArgs;
        bool ok;
        int cameraId;
        std::string calibration;
        std::string serial;
    } cases[] = {
        {"model_55_bytes", "-Model=" + model54 + " -LensModel=" + kTwin19, true, 200, model54, "0"},
        {"model_54_bytes", "-Model=" + model53 + " -LensModel=" + kTwin19, true, 201, kTwin19, "0"},
        {"lens_model_and_serial", "-Model=Cam -LensModel=" + kTwin19 + " -IFD0:LensSerialNumber=AZ5B", true, 11,
         kTwin19, "AZ5B"},
        {"serial_in_exif_ifd_only", "-Model=Cam -LensModel=" + kTwin19 + " -ExifIFD:LensSerialNumber=Z5", true, 201,
         kTwin19, "0"},
        {"no_lens_model", "-Model=Cam", false, 0, "0", "0"},
        {"no_model", "-Make=Cam -LensModel=" + kTwin19, false, 0, "", "0"},
        {"long_model", "-Model=" + kSphere + std::string(3000, '0'), true, 200, "", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (std::string(c.name) + ".jpg");
        ASSERT_EQ(run("cp " + shellQuote(base) + " " + shellQuote(path)), 0);
        ASSERT_TRUE(exiftool(c.exiftoolArgs, path));
        CameraMediaInfo info;
        EXPECT_EQ(mediaMetaGetCameraMediaInfo(path.c_str(), &info), c.ok);
        // Even on failure the type is set to PICTURE, and width stays -1 for pictures.
        EXPECT_EQ(info.mediaType, MEDIA_TYPE_PICTURE);
        EXPECT_EQ(info.width, -1);
        if (c.ok) {
            EXPECT_EQ(info.cameraId, c.cameraId);
            if (!c.calibration.empty()) EXPECT_EQ(info.calibration, c.calibration);
            else EXPECT_EQ(strlen(info.calibration), size_t(MEDIA_META_TEXT_SIZE - 1));
            EXPECT_EQ(info.serialNumber, c.serial);
        }
        static char cal[MEDIA_META_TEXT_SIZE], sn[MEDIA_META_TEXT_SIZE], model[MEDIA_META_TEXT_SIZE];
        // The raw tag reader is expected to succeed even when the camera lookup fails. An empty
        // expected calibration skips only the calibration check.
        ASSERT_TRUE(mediaMetaReadPictureTags(path.c_str(), cal, sn, model));
        if (!c.calibration.empty()) EXPECT_EQ(cal, c.calibration);
        EXPECT_EQ(sn, c.serial);
    }
    CameraMediaInfo info;
    // A JPEG with no Exif block at all fails the lookup.
    EXPECT_FALSE(mediaMetaGetCameraMediaInfo(base.c_str(), &info));  // no Exif at all
    EXPECT_FALSE(mediaMetaGetCameraMediaInfo((dir / "missing.jpg").c_str(), &info));
}

TEST(PictureTags, WriteAndReadBack) {
    ScratchDir dir;
    const std::string plain = dir / "plain.jpg", tagged = dir / "tagged.jpg", out = dir / "out.jpg";
    ASSERT_TRUE(makeJpeg(plain));
    ASSERT_EQ(run("cp " + shellQuote(plain) + " " + shellQuote(tagged)), 0);
    ASSERT_TRUE(exiftool("-Make=Old -Copyright=Keep -ImageDescription=Stays", tagged));

    // Keys match regardless of case. The test expects "datetime" to be written as ModifyDate.
    const char* keys[] = {"make", "Model", "software", "artist", "datetime"};
    const std::string model = padTo(kSphere, 60);
    const char* values[] = {"Acme", model.c_str(), "HalvionPlayer", "Ann", "2024:01:02 03:04:05"};
    for (const std::string& in : {plain, tagged}) {
        SCOPED_TRACE(in);
        ASSERT_TRUE(mediaMetaSetPictureExifs(in.c_str(), out.c_str(), keys, values, 5));
        EXPECT_EQ(runOut("exiftool -s3 -Make -Model -Software -Artist -ModifyDate " + shellQuote(out)),
                  "Acme\n" + model + "\nHalvionPlayer\nAnn\n2024:01:02 03:04:05\n");
        // Equal decoded checksums show the picture data is untouched by the tag rewrite.
        EXPECT_EQ(decodedMd5(out), decodedMd5(plain));
        CameraMediaInfo info;
        EXPECT_TRUE(mediaMetaGetCameraMediaInfo(out.c_str(), &info));
        // The 60-character Model written here is recognised by the camera lookup, which the test
        // expects to give id 200.
        EXPECT_EQ(info.cameraId, 200);
    }
    // Tags the keys do not name are kept; Artist no longer lands in Copyright.
    EXPECT_EQ(runOut("exiftool -s3 -Copyright -ImageDescription " + shellQuote(out)), "Keep\nStays\n");
    // A rewrite in place of one tag keeps Artist from the earlier write.
    EXPECT_TRUE(mediaMetaSetPictureExif(out.c_str(), out.c_str(), "copyright", "New"));
    EXPECT_EQ(runOut("exiftool -s3 -Copyright -Artist " + shellQuote(out)), "New\nAnn\n");

    // Exif data that cannot be read completely is not rewritten (its unreadable part would be lost).
    {
        // The file holds an APP1 Exif block: a little-endian TIFF header with IFD0 at offset 8,
        // whose single entry has tag 0x8825 (the GPS IFD pointer), type LONG and count 1, pointing
        // far past the end of the block.
        std::vector<uint8_t> src = readFile(plain), f{0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0,
                                                       'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                                       0x25, 0x88, 4, 0, 1, 0, 0, 0, 0xF0, 0xFF, 0, 0,  // GPS at 65520
                                                       0, 0, 0, 0};
        // The segment length counts every byte after the four marker bytes FF D8 FF E1. It fits in
        // the low byte because the block is under 256 bytes.
        f[5] = uint8_t(f.size() - 4);
        // The rest of the plain JPEG follows, without its own FF D8 start marker.
        f.insert(f.end(), src.begin() + 2, src.end());
        const std::string damaged = dir / "damaged.jpg", none2 = dir / "none2.jpg";
        writeFile(damaged, f);
        EXPECT_FALSE(mediaMetaSetPictureExif(damaged.c_str(), none2.c_str(), "make", "A"));
        EXPECT_FALSE(exists(none2));
    }
    // One unknown key, "lens", makes the whole write fail before any output file is created.
    const char* badKeys[] = {"make", "lens"};
    const char* badValues[] = {"A", "B"};
    const std::string none = dir / "none.jpg";
    EXPECT_FALSE(mediaMetaSetPictureExifs(plain.c_str(), none.c_str(), badKeys, badValues, 2));
    EXPECT_FALSE(exists(none));
    EXPECT_FALSE(mediaMetaSetPictureExif((dir / "missing.jpg").c_str(), none.c_str(), "make", "A"));
    EXPECT_FALSE(exists(none));
}

// ---- Movies ----------------------------------------------------------------------

bool makeMovie(const std::string& path, const std::string& metadata, double seconds = 1) {
    // use_metadata_tags lets the MP4/MOV muxer store keys it does not know, such as
    // original_format and lens_param.
    return run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t " +
               std::to_string(seconds) + " -c:v mpeg4 -movflags use_metadata_tags " + metadata + " " +
               shellQuote(path)) == 0;
}

TEST(MovieCameraInfo, CommentAndOriginalFormat) {
    ScratchDir dir;
    const struct {
        const char* name;
        std::string metadata;
        bool ok;
        int cameraId;
        std::string calibration;
        std::string serial;
    } cases[] = {
        {"serial_in_comment.mp4", "-metadata comment=XZ5Y -metadata original_format=" + kTwin19, true, 11, kTwin19,
         "XZ5Y"},
        {"calibration_in_comment.mov", "-metadata comment=" + kSphere + " -metadata original_format=QJ7", true, 15,
         kSphere, "QJ7"},
        {"comment_only.mp4", "-metadata comment=" + kTwin27, true, 201, kTwin27, ""},
        {"serial_only.mp4", "-metadata original_format=Z5A", false, 0, "", "Z5A"},
        {"no_tags.mp4", "", false, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.name;
        ASSERT_TRUE(makeMovie(path, c.metadata, 2));
        CameraMediaInfo info;
        EXPECT_EQ(mediaMetaGetCameraMediaInfo(path.c_str(), &info), c.ok);
        EXPECT_EQ(info.mediaType, MEDIA_TYPE_MOVIE);
        // Width, height and duration are filled even when the lookup fails. Duration is expected
        // in microseconds, within about 0.11 s of 2 s.
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 48);
        EXPECT_NEAR(double(info.duration), 2e6, 1.1e5);
        if (c.ok) {
            EXPECT_EQ(info.cameraId, c.cameraId);
            EXPECT_EQ(info.calibration, c.calibration);
            EXPECT_EQ(info.serialNumber, c.serial);
        }
        CameraMediaInfo raw{};
        // The raw reader returns calibration and serial as sorted out from the tags, without the
        // camera lookup.
        ASSERT_TRUE(mediaMetaReadMovieTags(path.c_str(), &raw));
        EXPECT_EQ(raw.calibration, c.calibration);
        EXPECT_EQ(raw.serialNumber, c.serial);
    }
    // A file that is no movie.
    const std::string fake = dir / "fake.mp4";
    // A .mp4 name over bytes that are not a movie fails.
    writeFile(fake, {'n', 'o', 'p', 'e'});
    CameraMediaInfo info;
    EXPECT_FALSE(mediaMetaGetCameraMediaInfo(fake.c_str(), &info));
}

// The tags an opened input carries (a player's metadata), read without opening the medium.
TEST(CameraInfoFromTags, MovieAndLiveTags) {
    const struct {
        const char* name;
        const char *comment, *originalFormat, *lensParam, *deviceSn;
        bool ok;
        int cameraId;
        std::string calibration, serial;
    } cases[] = {
        {"movie: serial in comment", "XZ5Y", kTwin19.c_str(), nullptr, nullptr, true, 11, kTwin19, "XZ5Y"},
        {"movie: calibration in comment", kSphere.c_str(), "QJ7", "", "", true, 15, kSphere, "QJ7"},
        {"movie: serial only", nullptr, "Z5A", nullptr, nullptr, false, 0, "", "Z5A"},
        {"live: lens_param and device_sn", nullptr, nullptr, kTwin19.c_str(), "Z5123", true, 11, kTwin19, "Z5123"},
        {"live: sphere lens, no serial", nullptr, nullptr, kSphere.c_str(), nullptr, true, 200, kSphere, ""},
        {"live: Z5 serial names the twin camera", nullptr, nullptr, "abc", "z5x", true, 201, "abc", "z5x"},
        {"no tags", nullptr, nullptr, nullptr, nullptr, false, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CameraMediaInfo info;
        // Filling with 0x55 proves each checked field is written, failed rows included.
        std::memset(&info, 0x55, sizeof info);
        EXPECT_EQ(mediaMetaCameraInfoFromTags(c.comment, c.originalFormat, c.lensParam, c.deviceSn, &info), c.ok);
        EXPECT_EQ(info.cameraId, c.cameraId);
        EXPECT_EQ(info.calibration, c.calibration);
        EXPECT_EQ(info.serialNumber, c.serial);
    }
    // A null output struct fails even when every tag is present.
    EXPECT_FALSE(mediaMetaCameraInfoFromTags("a", "b", "c", "d", nullptr));
}

TEST(MovieTags, WriteKeepsOtherTagsAndReadsBack) {
    ScratchDir dir;
    const std::string in = dir / "in.mp4", out = dir / "out.mp4";
    ASSERT_TRUE(makeMovie(in, "-metadata title=Holiday", 1));
    const char* keys[] = {"comment", "original_format"};
    const char* values[] = {"Z5SERIAL", kTwin19.c_str()};
    // The rewrite must keep the existing title tag and copy the video packets unchanged, as the
    // checksum comparison below shows.
    ASSERT_TRUE(mediaMetaSetVideoMetaData(in.c_str(), out.c_str(), keys, values, 2));
    const std::string tags = runOut("ffprobe -v error -show_entries format_tags -of default=nw=1 " + shellQuote(out));
    EXPECT_NE(tags.find("TAG:comment=Z5SERIAL"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:original_format=" + kTwin19), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:title=Holiday"), std::string::npos) << tags;
    CameraMediaInfo info;
    ASSERT_TRUE(mediaMetaGetCameraMediaInfo(out.c_str(), &info));
    EXPECT_EQ(info.cameraId, CAMERA_ID_Z5);
    // The packets are copied unchanged.
    EXPECT_EQ(runOut("ffmpeg -nostdin -loglevel error -i " + shellQuote(out) + " -map 0:v -c copy -f md5 -"),
              runOut("ffmpeg -nostdin -loglevel error -i " + shellQuote(in) + " -map 0:v -c copy -f md5 -"));
    // In place, and a failure leaves no file behind.
    const char* k2[] = {"comment"};
    const char* v2[] = {"QJ1"};
    // An in-place rewrite with a new serial code switches the id from Z5 to QJ.
    ASSERT_TRUE(mediaMetaSetVideoMetaData(out.c_str(), out.c_str(), k2, v2, 1));
    ASSERT_TRUE(mediaMetaGetCameraMediaInfo(out.c_str(), &info));
    EXPECT_EQ(info.cameraId, CAMERA_ID_QJ);
    EXPECT_FALSE(mediaMetaSetVideoMetaData((dir / "missing.mp4").c_str(), (dir / "x.mp4").c_str(), k2, v2, 1));
    EXPECT_FALSE(exists(dir / "x.mp4"));
    // Only the two movies remain: no temporary file and no x.mp4 from the failed call.
    EXPECT_EQ(runOut("ls " + shellQuote(dir.path())), "in.mp4\nout.mp4\n");
}

// ---- Live streams ------------------------------------------------------------------

TEST(LiveCameraInfo, StreamMetadata) {
    ScratchDir dir;
    const std::string flv = dir / "live.flv";
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v flv1"
                  " -metadata lens_param=" + kTwin19 + " -metadata device_sn=z5cam -metadata cdn_ip=10.0.0.7 " +
                  shellQuote(flv)),
              0);
    static CameraLiveMediaInfo live;
    // The stream's lens_param becomes the calibration, device_sn the serial, and cdn_ip is copied
    // into cdnIp.
    ASSERT_TRUE(mediaMetaGetLiveMetaInfo(flv.c_str(), 10000000, &live));
    EXPECT_EQ(live.media.mediaType, MEDIA_TYPE_MOVIE);
    EXPECT_EQ(live.media.width, 64);
    EXPECT_EQ(live.media.height, 48);
    EXPECT_EQ(live.media.calibration, kTwin19);
    EXPECT_STREQ(live.media.serialNumber, "z5cam");
    EXPECT_STREQ(live.cdnIp, "10.0.0.7");
    EXPECT_EQ(live.media.cameraId, CAMERA_ID_TWINS);

    const std::string bare = dir / "bare.flv";
    ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=32x32:rate=10 -t 1 -c:v flv1 " +
                  shellQuote(bare)),
              0);
    // live still holds the previous results. Empty calibration and cdnIp and id 0 show that every
    // call resets these fields.
    ASSERT_TRUE(mediaMetaGetLiveMetaInfo(bare.c_str(), 10000000, &live));
    EXPECT_STREQ(live.media.calibration, "");
    EXPECT_STREQ(live.cdnIp, "");
    EXPECT_EQ(live.media.cameraId, 0);
    // An empty URL or a null output fails.
    EXPECT_FALSE(mediaMetaGetLiveMetaInfo("", 1000, &live));
    EXPECT_FALSE(mediaMetaGetLiveMetaInfo(bare.c_str(), 1000, nullptr));
}

TEST(LiveCameraInfo, SilentServerTimesOut) {
    // A server that accepts connections (through the backlog) and never answers.
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname reads back.
    addr.sin_port = 0;
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes TCP handshakes into the backlog without accept, so the client connects
    // but never receives a byte.
    ASSERT_EQ(listen(s, 4), 0);
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/live.flv";
    static CameraLiveMediaInfo live;
    const auto t0 = std::chrono::steady_clock::now();
    // The second argument bounds the wait; with 500000 the call must fail within 5 s instead of
    // hanging.
    EXPECT_FALSE(mediaMetaGetLiveMetaInfo(url.c_str(), 500000, &live));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 5.0);
    close(s);
}

}  // namespace
