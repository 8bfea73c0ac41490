// Exif reader and writer, checked against exiftool, exiv2 and ffmpeg on
// fixtures made by those tools, and against hand-built hostile segments.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "mediameta/exif.h"
#include "test_util.h"

using namespace mmtest;

namespace {

// Long underscore-joined text written as the fixture's Model; after a rewrite it must read back
// unchanged.
const char kCalibration60[] = "5_960_1000_1000_2000_2000_190.5_0.1_-0.2_0.3_111111111111111111";

// One parameter row. The name labels the instantiated tests. byteOrder is handed to exiftool as
// the Exif byte order ("II" or "MM") and compared against what the reader reports.
struct ExifFixture {
    const char* name;
    const char* byteOrder;
};
// Test names and failure messages show the row's name, not its bytes.
void PrintTo(const ExifFixture& f, std::ostream* os) { *os << f.name; }

// A photo as a camera of this system writes it, made entirely by exiftool.
bool makeCameraPhoto(const ScratchDir& dir, const std::string& path, const char* order) {
    // The thumbnail is a separate 32x24 JPEG that exiftool embeds into the 1st IFD.
    const std::string thumb = dir / "thumb.jpg";
    // Both JPEGs must exist before exiftool runs, because the tag arguments reference the
    // thumbnail file.
    if (!makeJpeg(path) || !makeJpeg(thumb, 32, 24)) return false;
    // In exiftool syntax, "#" writes the numeric value without print conversion, and "<=" loads a
    // tag's value from a file. The Model text has no blanks, so it needs no quoting.
    std::string args = std::string("-ExifByteOrder=") + order +
                       " -Make=Acme -Model=" + kCalibration60 +
                       " -Software=CamFW_1.2 -Orientation#=6 -XResolution=300 -YResolution=300"
                       " -ResolutionUnit#=2 -ExposureTime=0.016666667 -FNumber=2.8 -ISO=200 -FocalLength=4.5"
                       " -ExposureCompensation=-0.7 -SubjectArea='10 20 30 40'"
                       " -DateTimeOriginal='2024:05:06 07:08:09' -LensModel=TwinFish"
                       " -IFD0:LensSerialNumber=Z5ABC123 -InteropIndex=R98"
                       " -GPSLatitude=48.8583 -GPSLatitudeRef=N -GPSLongitude=2.2945 -GPSLongitudeRef=E"
                       " -GPSAltitude=35.5 -GPSAltitudeRef#=0 -GPSDateStamp=2024:05:06"
                       " '-ThumbnailImage<=" + thumb + "'";
    // One exiftool run writes every tag, including the GPS, Interop and 1st IFDs, so the reader is
    // checked against a file it had no part in making.
    return exiftool(args, path);
}

// Returns the first object of exiftool's JSON array. If the output is empty or not JSON, it
// returns an empty object, so later lookups simply find nothing.
QJsonObject exiftoolJson(const std::string& path) {
    // -n gives raw numbers, -G1 prefixes each key with its IFD group (such as "IFD0:Make"), -D
    // turns each value into an object with "id" and "val", and -a keeps duplicate tags.
    std::string out = runOut("exiftool -j -n -G1 -D -a " + shellQuote(path));
    QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
    return doc.array().isEmpty() ? QJsonObject() : doc.array().at(0).toObject();
}

// Flattens a tag's values into doubles, one per counted element. numData keeps a rational as a
// numerator/denominator pair, so element i of a rational reads slots 2i and 2i+1.
std::vector<double> tagNumbers(const TagNodeInfo* t) {
    std::vector<double> v;
    for (uint32_t i = 0; i < t->count; ++i) {
        switch (t->type) {
            case TYPE_RATIONAL: v.push_back(double(t->numData[2 * i]) / t->numData[2 * i + 1]); break;
            case TYPE_SRATIONAL:
                // Signed values sit in unsigned slots and are reinterpreted as int32. For example,
                // -0.7 is stored as 0xFFFFFFF9/10, which becomes -7/10 = -0.7.
                v.push_back(double(int32_t(t->numData[2 * i])) / int32_t(t->numData[2 * i + 1]));
                break;
            // Signed integer types are sign-restored the same way, so a negative SSHORT does not
            // compare as a large positive number.
            case TYPE_SBYTE: case TYPE_SSHORT: case TYPE_SLONG: v.push_back(int32_t(t->numData[i])); break;
            default: v.push_back(t->numData[i]); break;
        }
    }
    return v;
}

// exiftool prints a single number as a JSON number and several values as one space-separated
// string, such as "10 20 30 40". A string that is not numeric yields an empty vector.
std::vector<double> jsonNumbers(const QJsonValue& v) {
    if (v.isDouble()) return {v.toDouble()};
    std::vector<double> out;
    std::istringstream in(v.toString().toStdString());
    double d;
    while (in >> d) out.push_back(d);
    return out;
}

// exiftool -n still converts these values (degrees, APEX, offsets from the file start).
bool exiftoolConverts(int ifd, int id) {
    // For these IDs the raw table value differs from exiftool's -n output, so comparing them would
    // fail even when the reader is correct.
    if (ifd == IFD_GPS) return id == 0 || id == 2 || id == 4 || id == 7 || id == 20 || id == 22 || id == 27 || id == 28;
    return id == 513 || id == 37377 || id == 37378 || id == 37381;
}

// Compares every tag exiftool reports in the Exif IFDs; returns the tags compared.
std::set<std::string> compareWithExiftool(IfdTableArray array, const std::string& path) {
    // Maps exiftool's family-1 group names to the reader's IFD constants. Any other group (File,
    // JFIF, Composite and so on) is skipped.
    const std::map<QString, int> groups = {
        {"IFD0", IFD_0TH}, {"ExifIFD", IFD_EXIF}, {"GPS", IFD_GPS}, {"InteropIFD", IFD_INTEROP}, {"IFD1", IFD_1ST}};
    std::set<std::string> compared;
    const QJsonObject obj = exiftoolJson(path);
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        // The key's text before the first colon is the group, for example "ExifIFD" from
        // "ExifIFD:ExposureTime".
        const QString group = it.key().section(':', 0, 0);
        auto g = groups.find(group);
        // Plain values such as SourceFile are not objects, and only -D style objects carry an id.
        if (g == groups.end() || !it.value().isObject()) continue;
        const QJsonObject o = it.value().toObject();
        if (!o.value("id").isDouble()) continue;
        const int id = o.value("id").toInt();
        // A tag is skipped before lookup, so tags exiftool converts are neither required to exist
        // nor counted as compared.
        if (exiftoolConverts(g->second, id)) continue;
        const QJsonValue val = o.value("val");
        TagNodeInfo* t = getTagInfo(array, g->second, uint16_t(id));
        EXPECT_NE(t, nullptr) << it.key().toStdString();
        if (!t) continue;
        const std::string where = it.key().toStdString();
        // Each tag exiftool reports must also be found by the reader. A missing tag fails the test
        // and is then skipped so the loop can go on.
        if (t->type == TYPE_ASCII) {
            // exiftool trims trailing blanks and prints number-like text as a JSON number.
            std::string mine(reinterpret_cast<const char*>(t->byteData));
            // If the text is all blanks, find_last_not_of returns npos, npos + 1 wraps to 0, and
            // the whole string is erased.
            mine.erase(mine.find_last_not_of(' ') + 1);
            // A Model made of digits comes back from exiftool as a number, so the reader's text is
            // parsed and compared as a double.
            if (val.isDouble()) EXPECT_DOUBLE_EQ(std::stod(mine), val.toDouble()) << where;
            else {
                std::string ref = val.toString().toStdString();
                ref.erase(ref.find_last_not_of(' ') + 1);
                EXPECT_EQ(mine, ref) << where;
            }
            compared.insert(where);
        } else if (t->type == TYPE_UNDEFINED) {
            // Only the two version tags are compared among UNDEFINED tags. Other opaque blobs are
            // neither checked nor added to the result.
            if (id == 36864 || id == 40960) {  // versions: four ASCII digits
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(t->byteData), 4),
                          val.toVariant().toString().toStdString()) << where;
                compared.insert(where);
            }
        } else {
            // A count mismatch is reported, but the shared prefix is still compared, which helps
            // locate the first differing element.
            const std::vector<double> mine = tagNumbers(t), ref = jsonNumbers(val);
            EXPECT_EQ(mine.size(), ref.size()) << where;
            for (size_t i = 0; i < mine.size() && i < ref.size(); ++i)
                EXPECT_NEAR(mine[i], ref[i], 1e-6 * std::max(1.0, std::fabs(ref[i]))) << where << " #" << i;
            compared.insert(where);
        }
        // Each getTagInfo result is released here after every branch. Only the missing-tag path
        // skips this, because it has nothing to free.
        freeTagInfo(t);
    }
    return compared;
}

// Collects exiftool's validation warnings as bare texts, so two files can be compared warning by
// warning.
std::set<std::string> validationWarnings(const std::string& path) {
    std::set<std::string> w;
    std::istringstream in(runOut("exiftool -validate -warning -a -s " + shellQuote(path)));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Warning", 0) != 0) continue;
        // The text after the first colon is kept, and leading blanks are trimmed.
        std::string text = line.substr(line.find(':') + 1);
        text.erase(0, text.find_first_not_of(' '));
        // "[minor] " is 8 characters. Stripping it lets the same warning compare equal whatever
        // its severity prefix.
        if (text.rfind("[minor] ", 0) == 0) text.erase(0, 8);
        w.insert(text);
    }
    return w;
}

// Returns an empty string when the tag is absent or has no byte data, so callers can compare
// without a null check.
std::string tagString(IfdTableArray a, int ifd, uint16_t tag) {
    TagNodeInfo* t = getTagInfo(a, ifd, tag);
    std::string s = t && t->byteData ? reinterpret_cast<const char*>(t->byteData) : "";
    freeTagInfo(t);
    return s;
}

// Returns createTagInfo's error code if the node cannot be made, otherwise the insert result (0 on
// success, EXIF_ERR_EXISTS for a duplicate). The local node is freed in both cases.
int insertAscii(IfdTableArray a, int ifd, uint16_t tag, const std::string& value) {
    int rc = 0;
    // The count includes the terminating NUL, so "Acme" is stored as 5 bytes, matching the dump's
    // "count=5".
    TagNodeInfo* t = createTagInfo(tag, TYPE_ASCII, uint32_t(value.size() + 1), &rc);
    if (!t) return rc;
    memcpy(t->byteData, value.c_str(), value.size() + 1);
    rc = insertTagNodeToIfdTableArray(a, ifd, t);
    freeTagInfo(t);
    return rc;
}

// Each test gets a fresh scratch directory and a newly generated camera photo in the parameter's
// byte order.
class ExifFixtureTest : public ::testing::TestWithParam<ExifFixture> {
protected:
    // ASSERT in SetUp stops the test before its body runs, so no test reads a half-made fixture.
    void SetUp() override {
        photo = dir / "photo.jpg";
        ASSERT_TRUE(makeCameraPhoto(dir, photo, GetParam().byteOrder)) << "exiftool fixture";
    }
    ScratchDir dir;
    std::string photo;
};

TEST_P(ExifFixtureTest, ReaderMatchesExiftool) {
    int rc = 0;
    IfdTableArray a = createIfdTableArray(photo.c_str(), &rc);
    ASSERT_NE(a, nullptr);
    // Here rc holds the number of IFDs read, not an error code.
    EXPECT_EQ(rc, 5);  // 0th, Exif, Interop, GPS, 1st
    const int order[] = {IFD_0TH, IFD_EXIF, IFD_INTEROP, IFD_GPS, IFD_1ST};
    // The array is ordered 0th, Exif, Interop, GPS, 1st, not in file order or by pointer tag
    // order.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(getIfdType(a[i]), order[i]);
    ExifSegmentState st;
    getExifSegmentState(&st);
    // 0x4D4D and 0x4949 are the TIFF header bytes "MM" and "II" read as a 16-bit value.
    EXPECT_EQ(st.byteOrder, std::string(GetParam().byteOrder) == "MM" ? 0x4D4D : 0x4949);

    const std::set<std::string> compared = compareWithExiftool(a, photo);
    // Guards against a comparison that passes only because tags were silently skipped. Each listed
    // key must have gone through a real value check.
    for (const char* must : {"IFD0:Model", "IFD0:Make", "IFD0:LensSerialNumber", "IFD0:Orientation",
                             "IFD0:XResolution", "ExifIFD:ExposureTime", "ExifIFD:ExposureCompensation",
                             "ExifIFD:SubjectArea", "ExifIFD:LensModel", "ExifIFD:ExifVersion",
                             "InteropIFD:InteropIndex", "GPS:GPSAltitude", "GPS:GPSLatitudeRef",
                             "IFD1:ThumbnailLength"})
        EXPECT_TRUE(compared.count(must)) << must << " not compared";

    unsigned size = 0;
    // The reader's thumbnail bytes must equal exiftool's extraction byte for byte. The buffer is
    // malloc-owned by the caller, hence the free.
    uint8_t* thumb = getThumbnailDataOnIfdTableArray(a, &size, &rc);
    ASSERT_NE(thumb, nullptr);
    const std::string refThumb = dir / "ref_thumb.jpg";
    ASSERT_EQ(run("exiftool -b -ThumbnailImage " + shellQuote(photo) + " > " + shellQuote(refThumb)), 0);
    EXPECT_EQ(std::vector<uint8_t>(thumb, thumb + size), readFile(refThumb));
    free(thumb);
    freeIfdTableArray(a);
}

TEST_P(ExifFixtureTest, RewriteIsValidAndKeepsTheImage) {
    int rc = 0;
    IfdTableArray a = createIfdTableArray(photo.c_str(), &rc);
    ASSERT_NE(a, nullptr);
    // Removing the tag returns 1, which frees its ID so the following insert succeeds rather than
    // hitting EXIF_ERR_EXISTS.
    EXPECT_EQ(removeTagNodeFromIfdTableArray(a, IFD_0TH, 305), 1);
    EXPECT_EQ(insertAscii(a, IFD_0TH, 305, "HalvionPlayer 1.0"), 0);
    EXPECT_EQ(insertAscii(a, IFD_0TH, 315, "Someone"), 0);
    // Dropping the whole GPS IFD must also drop the 0th IFD's GPS pointer, which is checked after
    // the read-back below.
    EXPECT_EQ(removeIfdTableFromIfdTableArray(a, IFD_GPS), 1);
    const std::string out = dir / "out.jpg";
    // The writer returns 1 on success, not 0 as the insert calls do.
    ASSERT_EQ(updateExifSegmentInJPEGFile(photo.c_str(), out.c_str(), a), 1);
    freeIfdTableArray(a);

    // No warning exiftool did not already have about its own file.
    const std::set<std::string> before = validationWarnings(photo), after = validationWarnings(out);
    // Warnings are compared against exiftool's own baseline, so only problems introduced by the
    // rewrite fail the test.
    for (const std::string& w : after) EXPECT_TRUE(before.count(w)) << "new warning: " << w;
    // The decoded images must match, meaning the rewrite touched only metadata.
    EXPECT_EQ(decodedMd5(out), decodedMd5(photo));
    // Without this check, two empty hashes, for example from a decode failure, would pass the
    // equality above.
    EXPECT_FALSE(decodedMd5(out).empty());

    std::string exiv2;
    // exiv2 acts as a second, independent parser of the written file.
    EXPECT_EQ(run("exiv2 -q -pa " + shellQuote(out), &exiv2), 0);
    EXPECT_NE(exiv2.find("Exif.Image.Software"), std::string::npos);
    EXPECT_NE(exiv2.find("HalvionPlayer 1.0"), std::string::npos);
    EXPECT_NE(exiv2.find("Exif.Image.Artist"), std::string::npos);
    EXPECT_NE(exiv2.find("Exif.Photo.ExposureTime"), std::string::npos);
    EXPECT_NE(exiv2.find("Exif.Thumbnail.JPEGInterchangeFormat"), std::string::npos);
    // Neither the GPS tags nor a stale pointer tag may survive the IFD's removal.
    EXPECT_EQ(exiv2.find("Exif.GPSInfo"), std::string::npos);
    EXPECT_EQ(exiv2.find("GPSTag"), std::string::npos);

    const QJsonObject o = exiftoolJson(out);
    // The writer must keep the source file's byte order rather than switch to a default.
    EXPECT_EQ(o.value("File:ExifByteOrder").toObject().value("val").toString().toStdString(),
              GetParam().byteOrder);
    // Read back by us: the rewritten file matches exiftool as well.
    IfdTableArray b = createIfdTableArray(out.c_str(), &rc);
    ASSERT_NE(b, nullptr);
    // Four IFDs now remain: 0th, Exif, Interop and 1st.
    EXPECT_EQ(rc, 4);
    EXPECT_EQ(queryTagNodeIsExist(b, IFD_0TH, TAG_GPS_IFD_POINTER), 0);
    compareWithExiftool(b, out);
    // The long Model survives the rewrite verbatim.
    EXPECT_EQ(tagString(b, IFD_0TH, TAG_MODEL), kCalibration60);
    freeIfdTableArray(b);
}

// The row name becomes the test-name suffix, for example
// ByteOrders/ExifFixtureTest.ReaderMatchesExiftool/big.
INSTANTIATE_TEST_SUITE_P(ByteOrders, ExifFixtureTest,
                         ::testing::Values(ExifFixture{"little", "II"}, ExifFixture{"big", "MM"}),
                         [](const ::testing::TestParamInfo<ExifFixture>& i) { return std::string(i.param.name); });

// Real camera photos (Canon, Fujifilm, Motorola, Apple, Olympus) shipped by opencv-doc.
TEST(ExifRealPhotos, ReaderMatchesExiftoolAndRewritesKeepTheImage) {
    const std::string dataDir = "/usr/share/doc/opencv-doc/examples/data";
    // -if '$EXIF:all' lists only files that carry Exif, and the doubled -q silences exiftool's
    // messages, so each output line is one path.
    std::istringstream list(runOut("exiftool -q -q -if '$EXIF:all' -p '$Directory/$FileName' " +
                                   shellQuote(dataDir) + "/*.jpg 2>/dev/null"));
    std::vector<std::string> photos;
    std::string line;
    while (std::getline(list, line)) photos.push_back(line);
    // Skips rather than passes vacuously when the sample images are absent.
    if (photos.empty()) GTEST_SKIP() << "opencv-doc photos not installed";
    ScratchDir dir;
    for (const std::string& photo : photos) {
        SCOPED_TRACE(photo);
        int rc = 0;
        IfdTableArray a = createIfdTableArray(photo.c_str(), &rc);
        ASSERT_NE(a, nullptr);
        EXPECT_GT(rc, 0);
        // At least one tag must have been compared for each photo.
        EXPECT_FALSE(compareWithExiftool(a, photo).empty());
        const std::string out = dir / "out.jpg";
        // The same output path is reused for every photo, and each write replaces the previous
        // one.
        ASSERT_EQ(updateExifSegmentInJPEGFile(photo.c_str(), out.c_str(), a), 1);
        freeIfdTableArray(a);
        EXPECT_EQ(decodedMd5(out), decodedMd5(photo));
        EXPECT_EQ(run("exiv2 -q -pa " + shellQuote(out) + " >/dev/null 2>&1"), 0);
        IfdTableArray b = createIfdTableArray(out.c_str(), &rc);
        ASSERT_NE(b, nullptr);
        compareWithExiftool(b, out);
        freeIfdTableArray(b);
    }
}

// Offsets of the first occurrence of a marker in a JPEG's segment chain.
long markerOffset(const std::vector<uint8_t>& f, uint8_t marker) {
    // Starts after SOI and walks segment by segment. Each length field is big-endian and counts
    // its own two bytes, so the next marker is at p + 2 + length.
    size_t p = 2;
    // Stops at the first byte that is not a marker or when fewer than four bytes remain, returning
    // -1.
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        if (f[p + 1] == marker) return long(p);
        // After SOS comes entropy-coded data, which has no length-prefixed segments to walk.
        if (f[p + 1] == 0xDA) break;
        p += 2 + (size_t(f[p + 2]) << 8 | f[p + 3]);
    }
    return -1;
}

TEST(ExifWriter, NewSegmentGoesBeforeTheFirstNonAppSegment) {
    ScratchDir dir;
    const std::string plain = dir / "plain.jpg", noApp = dir / "noapp.jpg";
    ASSERT_TRUE(makeJpeg(plain));
    // ffmpeg writes APP0, then a COM segment, then the quantisation tables.
    std::vector<uint8_t> src = readFile(plain);
    // Offsets of the COM and DQT segments in the source file, used to check both where the new
    // segment lands and what surrounds it.
    const long com = markerOffset(src, 0xFE), dqt = markerOffset(src, 0xDB);
    ASSERT_GT(com, 0);
    ASSERT_GT(dqt, com);
    // And a variant whose first segment is the DQT.
    std::vector<uint8_t> bare(src.begin(), src.begin() + 2);
    // Keeps SOI and then everything from DQT on, so the first segment after SOI is not an APP
    // segment.
    bare.insert(bare.end(), src.begin() + dqt, src.end());
    writeFile(noApp, bare);

    for (const std::string& in : {plain, noApp}) {
        SCOPED_TRACE(in);
        // rc starts at a non-zero value so the test can see the reader set it to 0 for a JPEG
        // without Exif.
        int rc = 7;
        EXPECT_EQ(createIfdTableArray(in.c_str(), &rc), nullptr);
        EXPECT_EQ(rc, 0);
        // Passing nullptr builds a new array that holds only a 0th IFD.
        IfdTableArray a = insertIfdTableToIfdTableArray(nullptr, IFD_0TH, &rc);
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(insertAscii(a, IFD_0TH, TAG_MAKE, "Acme"), 0);
        // The tags Exif requires in a JPEG's 0th IFD, so that exiftool has nothing to object to.
        for (uint16_t tag : {282, 283}) {
            // Each of the two rationals is 72/1.
            TagNodeInfo* t = createTagInfo(tag, TYPE_RATIONAL, 1, &rc);
            t->numData[0] = 72;
            t->numData[1] = 1;
            EXPECT_EQ(insertTagNodeToIfdTableArray(a, IFD_0TH, t), 0);
            freeTagInfo(t);
        }
        for (uint16_t tag : {296, 531}) {
            TagNodeInfo* t = createTagInfo(tag, TYPE_SHORT, 1, &rc);
            t->numData[0] = tag == 296 ? 2 : 1;
            EXPECT_EQ(insertTagNodeToIfdTableArray(a, IFD_0TH, t), 0);
            freeTagInfo(t);
        }
        const std::string out = in + ".out.jpg";
        ASSERT_EQ(updateExifSegmentInJPEGFile(in.c_str(), out.c_str(), a), 1);
        freeIfdTableArray(a);

        const std::vector<uint8_t> before = readFile(in), after = readFile(out);
        // With APP0 present, the new APP1 goes after it, at the COM offset. Without any APP
        // segment it goes right after SOI, at offset 2.
        const long at = in == plain ? com : 2;
        const long app1 = markerOffset(after, 0xE1);
        EXPECT_EQ(app1, at);
        // Whole segment size, including the marker. For example, a length field of 0x0040 gives 66
        // bytes.
        const size_t segSize = 2 + (size_t(after[app1 + 2]) << 8 | after[app1 + 3]);
        // Every byte before and after the new segment is the original's.
        ASSERT_EQ(after.size(), before.size() + segSize);
        // The bytes before the insertion point must be identical, and everything from there on
        // must be the original shifted by segSize.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + at, after.begin()));
        EXPECT_TRUE(std::equal(before.begin() + at, before.end(), after.begin() + at + long(segSize)));
        EXPECT_EQ(runOut("exiftool -s3 -Make " + shellQuote(out)), "Acme\n");
        EXPECT_EQ(decodedMd5(out), decodedMd5(in));
        // The message prints exiftool's full warning output, so a failure shows the offending
        // warnings.
        EXPECT_TRUE(validationWarnings(out).empty()) << runOut("exiftool -validate -warning -a " + shellQuote(out));
    }
}

TEST(ExifWriter, RewriteKeepsEveryByteOutsideTheSegmentAndReplacesInPlace) {
    ScratchDir dir;
    const std::string photo = dir / "p.jpg";
    ASSERT_TRUE(makeJpeg(photo));
    ASSERT_TRUE(exiftool("-Make=Acme -Model=Short -Artist=Me", photo));
    // A distinct mode is set so the test can check that the in-place rewrite keeps the file's
    // permissions.
    chmod(photo.c_str(), 0640);
    const std::vector<uint8_t> before = readFile(photo);
    const long app1 = markerOffset(before, 0xE1);
    ASSERT_GT(app1, 0);
    // End of the old APP1, which tells where the untouched remainder of the file begins.
    const size_t oldEnd = size_t(app1) + 2 + (size_t(before[app1 + 2]) << 8 | before[app1 + 3]);

    int rc = 0;
    IfdTableArray a = createIfdTableArray(photo.c_str(), &rc);
    ASSERT_NE(a, nullptr);
    // Inserting a tag that exists changes nothing.
    EXPECT_EQ(insertAscii(a, IFD_0TH, TAG_MAKE, "Other"), EXIF_ERR_EXISTS);
    // The rejected insert leaves the existing value as it was.
    EXPECT_EQ(tagString(a, IFD_0TH, TAG_MAKE), "Acme");
    EXPECT_EQ(insertAscii(a, IFD_0TH, TAG_SOFTWARE, "X"), 0);
    // The same path is given as source and destination.
    ASSERT_EQ(updateExifSegmentInJPEGFile(photo.c_str(), photo.c_str(), a), 1);  // in place
    freeIfdTableArray(a);

    const std::vector<uint8_t> after = readFile(photo);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + app1, after.begin()));
    const size_t newEnd = size_t(app1) + 2 + (size_t(after[app1 + 2]) << 8 | after[app1 + 3]);
    // The remainder after the segment keeps its length, and below its content, even though APP1
    // changed size.
    ASSERT_EQ(after.size() - newEnd, before.size() - oldEnd);
    EXPECT_TRUE(std::equal(before.begin() + long(oldEnd), before.end(), after.begin() + long(newEnd)));
    EXPECT_EQ(runOut("exiftool -s3 -Make -Model -Artist -Software " + shellQuote(photo)), "Acme\nShort\nMe\nX\n");
    struct stat st;
    ASSERT_EQ(stat(photo.c_str(), &st), 0);
    // The in-place rewrite must keep the 0640 mode set above.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(runOut("ls " + shellQuote(dir.path()) + " | wc -l"), "1\n");
}

TEST(ExifWriter, ThumbnailAndLimits) {
    ScratchDir dir;
    const std::string photo = dir / "p.jpg", thumb = dir / "t.jpg", out = dir / "o.jpg";
    ASSERT_TRUE(makeJpeg(photo));
    ASSERT_TRUE(makeJpeg(thumb, 48, 32));
    ASSERT_TRUE(exiftool("-Make=Acme", photo));
    int rc = 0;
    IfdTableArray a = createIfdTableArray(photo.c_str(), &rc);
    ASSERT_NE(a, nullptr);
    const std::vector<uint8_t> t = readFile(thumb);
    // A thumbnail needs a 1st IFD to live in, so setting one before that IFD exists is refused.
    EXPECT_EQ(setThumbnailDataOnIfdTableArray(a, t.data(), unsigned(t.size())), EXIF_ERR_NO_IFD);
    // The insert returns the array to use from then on, so its result replaces a.
    a = insertIfdTableToIfdTableArray(a, IFD_1ST, &rc);
    ASSERT_NE(a, nullptr);
    // The duplicate insert returns nullptr with EXIF_ERR_EXISTS. Its result is not assigned to a,
    // so the array stays held and is freed below.
    EXPECT_EQ(insertIfdTableToIfdTableArray(a, IFD_1ST, &rc), nullptr);
    EXPECT_EQ(rc, EXIF_ERR_EXISTS);
    EXPECT_EQ(setThumbnailDataOnIfdTableArray(a, t.data(), unsigned(t.size())), 0);
    ASSERT_EQ(updateExifSegmentInJPEGFile(photo.c_str(), out.c_str(), a), 1);
    const std::string ref = dir / "ref.jpg";
    ASSERT_EQ(run("exiftool -b -ThumbnailImage " + shellQuote(out) + " > " + shellQuote(ref)), 0);
    EXPECT_EQ(readFile(ref), t);

    freeIfdTableArray(a);

    // 8 bytes times 0x20000000 elements is 2^32, which is 0 in 32 bits, so the size overflow is
    // refused instead of allocating nothing.
    EXPECT_EQ(createTagInfo(1, TYPE_RATIONAL, 0x20000000u, &rc), nullptr);
    EXPECT_EQ(rc, EXIF_ERR_ARGUMENT);
    // Type 11 is rejected as a tag type.
    EXPECT_EQ(createTagInfo(1, 11, 1, &rc), nullptr);
    EXPECT_EQ(rc, EXIF_ERR_TAG_TYPE);
    // A count of zero is refused as well.
    EXPECT_EQ(createTagInfo(1, TYPE_LONG, 0, &rc), nullptr);
    EXPECT_EQ(rc, EXIF_ERR_TAG_COUNT);
}

TEST(ExifWriter, OversizedSegmentIsRefused) {
    ScratchDir dir;
    const std::string photo = dir / "p.jpg", out = dir / "o.jpg";
    ASSERT_TRUE(makeJpeg(photo));
    int rc = 0;
    IfdTableArray a = insertIfdTableToIfdTableArray(nullptr, IFD_0TH, &rc);
    // The Exif IFD is added alongside the 0th IFD, since the tags below go into it.
    a = insertIfdTableToIfdTableArray(a, IFD_EXIF, &rc);
    ASSERT_NE(a, nullptr);
    // Two 40000-byte tags make 80000 bytes, more than a JPEG segment's 16-bit length of at most
    // 65535 can hold.
    for (uint16_t tag : {37500, 37510}) {
        TagNodeInfo* t = createTagInfo(tag, TYPE_UNDEFINED, 40000, &rc);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(insertTagNodeToIfdTableArray(a, IFD_EXIF, t), 0);
        freeTagInfo(t);
    }
    // The size check happens before the output is opened, so no partial file is created.
    EXPECT_EQ(updateExifSegmentInJPEGFile(photo.c_str(), out.c_str(), a), EXIF_ERR_TOO_LARGE);
    EXPECT_FALSE(exists(out));
    // With one 40000-byte tag left, the segment fits and the write succeeds.
    EXPECT_EQ(removeTagNodeFromIfdTableArray(a, IFD_EXIF, 37510), 1);
    EXPECT_EQ(updateExifSegmentInJPEGFile(photo.c_str(), out.c_str(), a), 1);
    // exiv2 must see the remaining tag with its full 40000 bytes.
    EXPECT_NE(runOut("exiv2 -q -pa -K Exif.Photo.MakerNote " + shellQuote(out)).find("Undefined 40000"),
              std::string::npos);
    freeIfdTableArray(a);
}

TEST(ExifSegments, RemoveExifAndXmp) {
    ScratchDir dir;
    const std::string photo = dir / "p.jpg", noExif = dir / "a.jpg", noXmp = dir / "b.jpg", none = dir / "c.jpg";
    ASSERT_TRUE(makeJpeg(photo));
    ASSERT_TRUE(exiftool("-Make=Acme -XMP-dc:Title=Hello", photo));
    // Removing Exif must leave the XMP title, and removing the Adobe segment must leave the Exif
    // Make. Each check lists both tags and expects only the survivor.
    EXPECT_EQ(removeExifSegmentFromJPEGFile(photo.c_str(), noExif.c_str()), 1);
    EXPECT_EQ(runOut("exiftool -s3 -EXIF:Make -XMP:Title " + shellQuote(noExif)), "Hello\n");
    // Dropping the Exif segment leaves the decoded image unchanged.
    EXPECT_EQ(decodedMd5(noExif), decodedMd5(photo));
    EXPECT_EQ(removeAdobeMetadataSegmentFromJPEGFile(photo.c_str(), noXmp.c_str()), 1);
    EXPECT_EQ(runOut("exiftool -s3 -EXIF:Make -XMP:Title " + shellQuote(noXmp)), "Acme\n");
    // Nothing to remove: 0, and no output file.
    EXPECT_EQ(removeExifSegmentFromJPEGFile(noExif.c_str(), none.c_str()), 0);
    // When there is nothing to remove, the call returns 0 and writes no output file.
    EXPECT_EQ(removeAdobeMetadataSegmentFromJPEGFile(noXmp.c_str(), none.c_str()), 0);
    EXPECT_FALSE(exists(none));
    // An unreadable source gives EXIF_ERR_READ rather than 0.
    EXPECT_EQ(removeExifSegmentFromJPEGFile((dir / "missing.jpg").c_str(), none.c_str()), EXIF_ERR_READ);
}

TEST(ExifDump, FormatsAndErrorTags) {
    ScratchDir dir;
    const std::string photo = dir / "p.jpg";
    ASSERT_TRUE(makeJpeg(photo));
    ASSERT_TRUE(exiftool("-Make=Acme -ExposureCompensation=-0.5 -ComponentsConfiguration='1 2 3 0'", photo));
    int rc = 0;
    IfdTableArray a = createIfdTableArray(photo.c_str(), &rc);
    ASSERT_NE(a, nullptr);
    char* text = nullptr;
    // The verbosity setting is shared by later dumps. This test sets it explicitly and returns it
    // to 0 at the end, so later dumps use the terse form.
    setVerbose(0);
    ASSERT_GT(getIfdTableDump(a[0], &text), 0);
    EXPECT_NE(std::string(text).find("\n{0TH IFD}\n - Make: [Acme]\n"), std::string::npos) << text;
    free(text);
    ASSERT_GT(getIfdTableDump(a[1], &text), 0);
    // ExposureCompensation -0.5 is stored as a signed rational and printed as the fraction -1/2.
    EXPECT_NE(std::string(text).find(" - ExposureBiasValue: -1/2 \n"), std::string::npos) << text;
    EXPECT_NE(std::string(text).find(" - ComponentsConfiguration: 0x01 0x02 0x03 0x00 \n"), std::string::npos);
    free(text);
    // The verbose form adds the entry index, tag ID, type and count in front of the value.
    setVerbose(1);
    ASSERT_GT(getIfdTableDump(a[0], &text), 0);
    EXPECT_NE(std::string(text).find("tag[00] 0x010F Make\ttype=2 count=5 val=[Acme]\n"), std::string::npos) << text;
    free(text);
    setVerbose(0);
    freeIfdTableArray(a);
}

// ---- Hostile input ---------------------------------------------------------------

// Little-endian TIFF structure built by hand.
struct Tiff {
    // The header is "II", then 42, then the 0th IFD offset 8, so anything appended right after the
    // header starts that IFD. An IFD with n entries takes 2 + 12n + 4 bytes.
    std::vector<uint8_t> b{'I', 'I', 42, 0, 8, 0, 0, 0};
    void u16(uint16_t v) { b.push_back(uint8_t(v)); b.push_back(uint8_t(v >> 8)); }
    void u32(uint32_t v) { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
    // Writes one 12-byte IFD entry. A value of 4 bytes or fewer sits inline, and anything larger
    // is an offset from the TIFF header.
    void entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        u16(tag); u16(type); u32(count); u32(value);
    }
};

// Puts the hostile segment right after SOI and skips the SOI of rest, so the base image's own
// segments follow it.
std::vector<uint8_t> jpegWith(const std::vector<uint8_t>& segment, const std::vector<uint8_t>& rest) {
    std::vector<uint8_t> f{0xFF, 0xD8};
    f.insert(f.end(), segment.begin(), segment.end());
    f.insert(f.end(), rest.begin() + 2, rest.end());
    return f;
}

// The default length is 2 length bytes plus 6 bytes of "Exif\0\0" plus the TIFF data. An override
// lets a case give a length that does not match the bytes.
std::vector<uint8_t> app1(const std::vector<uint8_t>& tiff, int lengthOverride = -1) {
    std::vector<uint8_t> s{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    const int len = lengthOverride >= 0 ? lengthOverride : int(tiff.size() + 8);
    s[2] = uint8_t(len >> 8);
    s[3] = uint8_t(len);
    s.insert(s.end(), tiff.begin(), tiff.end());
    return s;
}

// A hostile case: the segment it writes, the rc the reader must report, and optionally text the
// dump must show.
struct HostileCase {
    const char* name;
    std::vector<uint8_t> (*segment)();
    // A positive result is the number of IFDs read. Zero or negative values are the expected error
    // code.
    int result;  // expected *result
    const char* dumpHas;  // text the dump must contain, or null
};
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// The first two rows give segment lengths below 2, which cannot even cover the length field.
// Length 12 leaves 4 TIFF bytes, short of the 8-byte header. An offset of 0xFFF0 and 5000 entries
// (60000 bytes) both point past the segment.
const HostileCase kHostile[] = {
    {"app0_length_0", [] { return std::vector<uint8_t>{0xFF, 0xE0, 0, 0}; }, EXIF_ERR_NOT_JPEG, nullptr},
    {"app1_length_1", [] { return std::vector<uint8_t>{0xFF, 0xE1, 0, 1}; }, EXIF_ERR_NOT_JPEG, nullptr},
    {"segment_shorter_than_header", [] { Tiff t; return app1(t.b, 12); }, EXIF_ERR_APP1_HEADER, nullptr},
    {"bad_byte_order", [] { Tiff t; t.b[0] = t.b[1] = 'X'; t.u16(0); t.u32(0); return app1(t.b); },
     EXIF_ERR_APP1_HEADER, nullptr},
    {"ifd0_outside_segment", [] { Tiff t; t.b[4] = 0xF0; t.b[5] = 0xFF; t.u16(0); return app1(t.b); },
     EXIF_ERR_IFD, nullptr},
    {"entry_count_beyond_segment", [] { Tiff t; t.u16(5000); t.entry(271, 2, 4, 0x656d6341); return app1(t.b); },
     EXIF_ERR_IFD, nullptr},
    {"rational_count_overflows_32_bits", [] {
         // With 0x20000001 rationals, 8 times the count wraps to 8 in 32 bits. The reader must
         // flag the tag instead of reading 8 bytes, while the Make entry after it still reads.
         Tiff t; t.u16(2);
         t.entry(282, TYPE_RATIONAL, 0x20000001u, 8);  // 8 * count wraps to 8
         t.entry(271, TYPE_ASCII, 4, 0x656d6341);
         t.u32(0);
         return app1(t.b); }, 1, " - XResolution: (error)"},
    {"ascii_count_max", [] {
         // The maximum count with a small offset: adding the data size to the offset must not wrap
         // into a false in-bounds range.
         Tiff t; t.u16(1); t.entry(272, TYPE_ASCII, 0xFFFFFFFFu, 8); t.u32(0); return app1(t.b); },
     1, " - Model: (error)"},
    {"data_offset_past_segment", [] {
         // Offset 0xFFFFFFF8 plus count 10 wraps to 2 in 32 bits, which would wrongly pass a naive
         // end check.
         Tiff t; t.u16(1); t.entry(272, TYPE_ASCII, 10, 0xFFFFFFF8u); t.u32(0); return app1(t.b); },
     1, " - Model: (error)"},
    {"thumbnail_length_huge", [] {
         // An empty 0th IFD takes 2 bytes, then the 4-byte next pointer, so the 1st IFD is at 8 +
         // 6 = 14.
         Tiff t; t.u16(0); t.u32(14);  // 1st IFD right after
         t.u16(2); t.entry(513, TYPE_LONG, 1, 8); t.entry(514, TYPE_LONG, 1, 0xFFFFFFF0u); t.u32(0);
         return app1(t.b); }, 2, "{1ST IFD}"},
    {"ifd_loops", [] {
         // Every pointer leads back to offset 8. The reader must not loop and still reports 4
         // IFDs.
         Tiff t; t.u16(2);
         t.entry(34665, TYPE_LONG, 1, 8);  // Exif IFD is the 0th IFD
         t.entry(34853, TYPE_LONG, 1, 8);  // so is the GPS IFD
         t.u32(8);                         // and the 1st
         return app1(t.b); }, 4, "{EXIF IFD}"},
    {"interop_points_to_exif_that_points_back", [] {
         // The 0th IFD ends at 8 + 2 + 12 + 4 = 26, which is where the Exif IFD starts. There, the
         // Interop pointer points to itself and an Exif pointer leads back to 8.
         Tiff t; t.u16(1); t.entry(34665, TYPE_LONG, 1, 26); t.u32(0);
         t.u16(2); t.entry(40965, TYPE_LONG, 1, 26); t.entry(34665, TYPE_LONG, 1, 8); t.u32(0);
         return app1(t.b); }, 3, "{Interoperability IFD}"},
    {"unknown_types_and_count_zero", [] {
         // One entry has an unknown type and one has count 0. The Orientation entry that follows
         // must still read as 6.
         Tiff t; t.u16(3); t.entry(271, 99, 1, 0); t.entry(272, TYPE_ASCII, 0, 0); t.entry(274, TYPE_SHORT, 1, 6);
         t.u32(0); return app1(t.b); }, 1, " - Model: (error)\n - Orientation: 6 \n"},
    {"ifd0_not_right_after_header", [] {
         // The 0th IFD is at offset 20, past 12 zero bytes after the header, so the reader must
         // follow the offset rather than assume 8.
         Tiff t; t.b[4] = 20; t.b.resize(20, 0);
         t.u16(1); t.entry(271, TYPE_ASCII, 4, 0x656d6341); t.u32(0);
         return app1(t.b); }, 1, " - Make: [Acme]"},
    {"pointer_twice_first_not_long", [] {
         // The GPS pointer twice: a SHORT the reader follows, then an SBYTE array. A rewrite
         // must leave one LONG pointer, not the offset squeezed into the signed byte.
         Tiff t; t.u16(3);
         // The 0th IFD ends at 8 + 2 + 36 + 4 = 50, where 120 bytes of text run up to 170,
         // followed by the 8-byte SBYTE array at 170.
         t.entry(270, TYPE_ASCII, 120, 50);
         t.entry(34853, TYPE_SHORT, 1, 178);
         t.entry(34853, 6, 8, 170);
         t.u32(0);
         // These resizes fill the text area with 'd' and the SBYTE array with 1s, then end at 178,
         // where the GPS IFD the SHORT pointer names begins.
         t.b.resize(50, 0);
         t.b.resize(170, 'd');
         t.b.resize(178, 1);
         // One inline 4-byte BYTE entry, which the dump prints as "2 2 0 0".
         t.u16(1); t.entry(0, TYPE_BYTE, 4, 0x00000202); t.u32(0);
         return app1(t.b); }, 2, "GPSVersionID: 2 2 0 0"},
    {"truncated_file", [] {
         // The claimed length of 2000 runs past the end of the file, yet the entry inside the
         // available bytes still reads.
         Tiff t; t.u16(1); t.entry(272, TYPE_ASCII, 40, 26); t.u32(0);
         return app1(t.b, 2000); }, 1, nullptr},
};

class ExifHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ExifHostile, ReadsSafely) {
    ScratchDir dir;
    const std::string base = dir / "base.jpg", bad = dir / "bad.jpg";
    ASSERT_TRUE(makeJpeg(base, 16, 16));
    const HostileCase& c = GetParam();
    // The truncated case is written as SOI plus segment only, so the file really ends inside the
    // segment instead of being followed by base image data.
    std::vector<uint8_t> f = std::string(c.name) == "truncated_file"
                                 ? [&] { std::vector<uint8_t> s{0xFF, 0xD8}; auto seg = c.segment();
                                         s.insert(s.end(), seg.begin(), seg.end()); return s; }()
                                 : jpegWith(c.segment(), readFile(base));
    writeFile(bad, f);
    // rc starts at 99, a value no case expects, so an rc the reader never set cannot pass.
    int rc = 99;
    IfdTableArray a = createIfdTableArray(bad.c_str(), &rc);
    EXPECT_EQ(rc, c.result);
    // Every IFD that was read must dump without error. The array is null-terminated, which is what
    // ends the loop.
    if (c.result > 0) {
        ASSERT_NE(a, nullptr);
        std::string all;
        for (size_t i = 0; a[i]; ++i) {
            char* text = nullptr;
            ASSERT_GE(getIfdTableDump(a[i], &text), 0);
            all += text;
            free(text);
        }
        if (c.dumpHas) EXPECT_NE(all.find(c.dumpHas), std::string::npos) << all;
        // Whatever was read can be written back into a sound file.
        const std::string out = dir / "out.jpg";
        // The truncated file is not rewritten, since it has no image to carry over.
        if (std::string(c.name) != "truncated_file") {
            EXPECT_EQ(updateExifSegmentInJPEGFile(bad.c_str(), out.c_str(), a), 1);
            EXPECT_EQ(decodedMd5(out), decodedMd5(bad));
            int rc2 = 0;
            IfdTableArray b = createIfdTableArray(out.c_str(), &rc2);
            EXPECT_EQ(rc2, c.result);
            std::string again;
            for (size_t i = 0; b && b[i]; ++i) {
                // After the rewrite, no tag may still carry a read error, because damaged entries
                // must not be written back in a way that fails again.
                for (TagNodeInfo* t = b[i]->tags; t; t = t->next) EXPECT_EQ(t->error, 0) << t->tag;
                char* text = nullptr;
                ASSERT_GE(getIfdTableDump(b[i], &text), 0);
                again += text;
                free(text);
            }
            // An expected text containing "(error)" is checked only on the first read, because the
            // rewritten file is required to be error-free.
            if (c.dumpHas && !strstr(c.dumpHas, "(error)")) EXPECT_NE(again.find(c.dumpHas), std::string::npos) << again;
            freeIfdTableArray(b);
        }
    } else {
        // On an error code, no array may be returned. freeIfdTableArray is still called below and
        // accepts null.
        EXPECT_EQ(a, nullptr);
    }
    freeIfdTableArray(a);
}

INSTANTIATE_TEST_SUITE_P(Cases, ExifHostile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

// Four threads alternate between a little-endian and a big-endian file. If per-file reader or
// writer state leaked between threads, a thread would see the other file's Model or byte order.
TEST(ExifState, ConcurrentReadersSeeTheirOwnFiles) {
    ScratchDir dir;
    const std::string le = dir / "le.jpg", be = dir / "be.jpg";
    ASSERT_TRUE(makeJpeg(le));
    ASSERT_TRUE(makeJpeg(be));
    ASSERT_TRUE(exiftool("-ExifByteOrder=II -Model=Little -Make=A", le));
    ASSERT_TRUE(exiftool("-ExifByteOrder=MM -Model=Big -Make=B", be));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            // Odd threads use the big-endian file. Thread 1 writes be1.jpg and thread 0 writes
            // le0.jpg, which are the two outputs checked at the end.
            const std::string& path = i % 2 ? be : le;
            const std::string out = path + std::to_string(i) + ".jpg";
            for (int k = 0; k < 40; ++k) {
                int rc = 0;
                IfdTableArray a = createIfdTableArray(path.c_str(), &rc);
                if (!a || tagString(a, IFD_0TH, TAG_MODEL) != (i % 2 ? "Big" : "Little")) ++wrong;
                // Writes happen on k = 0, 10, 20 and 30, four times per thread, interleaved with
                // the other threads' reads.
                if (k % 10 == 0 && updateExifSegmentInJPEGFile(path.c_str(), out.c_str(), a) != 1) ++wrong;
                freeIfdTableArray(a);
                ExifSegmentState st;
                // Reading the segment state between runs keeps that query running at the same time
                // as other threads' reads and writes.
                getExifSegmentState(&st);
            }
        });
    }
    for (auto& t : threads) t.join();
    // Any failed read, wrong Model or failed write is counted, so a single race fails the test.
    EXPECT_EQ(wrong.load(), 0);
    // Each output kept its own file's byte order.
    EXPECT_EQ(runOut("exiftool -s3 -ExifByteOrder " + shellQuote(be + "1.jpg")), "Big-endian (Motorola, MM)\n");
    EXPECT_EQ(runOut("exiftool -s3 -ExifByteOrder " + shellQuote(le + "0.jpg")), "Little-endian (Intel, II)\n");
}

TEST(ExifErrors, NotJpegAndMissingFiles) {
    ScratchDir dir;
    const std::string txt = dir / "x.jpg";
    writeFile(txt, {'h', 'e', 'l', 'l', 'o'});
    int rc = 0;
    // Five bytes of text are not a JPEG, so the reader reports EXIF_ERR_NOT_JPEG rather than a
    // read error.
    EXPECT_EQ(createIfdTableArray(txt.c_str(), &rc), nullptr);
    EXPECT_EQ(rc, EXIF_ERR_NOT_JPEG);
    EXPECT_EQ(createIfdTableArray((dir / "none.jpg").c_str(), &rc), nullptr);
    EXPECT_EQ(rc, EXIF_ERR_READ);
    // A single 0xFF byte is too short for a full SOI, and the test expects EXIF_ERR_READ rather
    // than EXIF_ERR_NOT_JPEG.
    writeFile(txt, {0xFF});
    EXPECT_EQ(createIfdTableArray(txt.c_str(), &rc), nullptr);
    EXPECT_EQ(rc, EXIF_ERR_READ);
    // Null records are ignored.
    freeIfdTableArray(nullptr);
    dumpIfdTable(nullptr);
    EXPECT_EQ(getTagInfo(nullptr, IFD_0TH, 1), nullptr);
    // The insert and the writer both refuse a null array with EXIF_ERR_ARGUMENT.
    EXPECT_EQ(insertTagNodeToIfdTableArray(nullptr, IFD_0TH, nullptr), EXIF_ERR_ARGUMENT);
    EXPECT_EQ(updateExifSegmentInJPEGFile(txt.c_str(), (dir / "o.jpg").c_str(), nullptr), EXIF_ERR_ARGUMENT);
    // No insertion point in a file that is not a JPEG: nothing is created.
    IfdTableArray a = insertIfdTableToIfdTableArray(nullptr, IFD_0TH, &rc);
    // After SOI the next byte is not 0xFF, so there is no segment chain in which to place an APP1.
    writeFile(txt, {0xFF, 0xD8, 0x00, 0x01});
    EXPECT_EQ(updateExifSegmentInJPEGFile(txt.c_str(), (dir / "o.jpg").c_str(), a), EXIF_ERR_NOT_JPEG);
    // The refused write creates no output file.
    EXPECT_FALSE(exists(dir / "o.jpg"));
    freeIfdTableArray(a);
}

}  // namespace
