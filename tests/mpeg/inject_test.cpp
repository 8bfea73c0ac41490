// Injection into real movies made by ffmpeg, judged by ffprobe, exiftool and
// framemd5 and by an independent walk of the written boxes.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "mp4_test_util.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/container/mpeg4_container.h"
#include "base/atomic_file.h"
#include "mpeg/metadata_utils.h"
#include "mpeg/spherical_info.h"

using namespace mp4t;

namespace {

// The spherical uuid box: a 24-byte header (8 bytes of size and type plus the 16-byte uuid)
// followed by the 430 bytes of XML that the track checks compare, so 24 + 430 = 454.
const uint64_t kV1Size = 454;
// The st3d part is 13 bytes: a 12-byte full-box header plus one mode byte. Together with kV1Size,
// each video trak grows by 454 + 107 = 561 bytes.
const uint64_t kV2Size = 13 + 94;  // st3d + sv3d(svhd "HalvionPlayer", proj(prhd, equi))

// Counts occurrences, overlapping ones included, because the search resumes one byte past each
// hit: count("aaa", "aa") is 2. An empty text gives 0.
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// Trak boxes of the first top-level moov, in file order; empty when there is no moov.
std::vector<const TBox*> traks(const std::vector<TBox>& tree) {
    for (const TBox& b : tree)
        if (b.type == "moov") return b.children("trak");
    return {};
}

// Offset of the first top-level mdat, or 0 when there is none, so 0 also means absent.
uint64_t firstMdat(const std::vector<TBox>& tree) {
    for (const TBox& b : tree)
        if (b.type == "mdat") return b.pos;
    return 0;
}

// Offset of the first top-level moov, or 0 when there is none.
uint64_t moovPos(const std::vector<TBox>& tree) {
    for (const TBox& b : tree)
        if (b.type == "moov") return b.pos;
    return 0;
}

// Captures what sphericalInfo_print writes by handing it an anonymous temporary stream, then
// rewinding it and reading it back in 1 KiB pieces; the function's return value goes to *rc.
std::string infoText(const std::string& path, int* rc) {
    FILE* f = std::tmpfile();
    *rc = sphericalInfo_print(path.c_str(), f);
    std::rewind(f);
    std::string text;
    char buf[1024];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// One parameterised movie: the fixture name, an optional base fixture whose frames it must decode
// identically to, and how many video tracks it holds.
struct FixtureCase {
    const char* name;
    const char* base;  // the ffmpeg output it was derived from, or null
    int videoTracks;
};

// Lets gtest print a parameter by its fixture name instead of as raw bytes.
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class InjectFixture : public ::testing::TestWithParam<FixtureCase> {};

}  // namespace

// Full injection check on one fixture: frames unchanged, each video track marked for ffprobe and
// exiftool, box sizes and chunk offsets as predicted, a second run byte-identical, and the info
// printer reading the marks.
TEST_P(InjectFixture, MarksEveryVideoTrackAndKeepsEveryFrame) {
    const FixtureCase c = GetParam();
    const std::string in = fixture(c.name);
    const std::string md5In = framemd5(in);
    // framemd5 lines for stream 0 begin with "0,", so this requires at least one decoded frame
    // before anything else is trusted.
    ASSERT_NE(md5In.find("0,"), std::string::npos) << "fixture does not decode";
    // A derived fixture must be a pure container rewrite of its base, so both must decode to
    // identical hashes.
    if (c.base) ASSERT_EQ(md5In, framemd5(fixture(c.base))) << "derived fixture differs from its base";

    TempDir dir;
    const std::string out = dir.file("out.mp4");
    // Injection into a separate output file, where 0 means success.
    ASSERT_EQ(inject_metadata(in.c_str(), out.c_str(), ""), 0);

    // Referees: the decoder, ffprobe and exiftool.
    EXPECT_EQ(framemd5(out), md5In);
    const std::string probe = probeSideData(out);
    // Counted rather than found, so a video track left unmarked or marked twice shows up as a
    // wrong total.
    EXPECT_EQ(count(probe, "\"side_data_type\": \"Spherical Mapping\""), size_t(c.videoTracks)) << probe;
    EXPECT_EQ(count(probe, "\"projection\": \"equirectangular\""), size_t(c.videoTracks)) << probe;
    EXPECT_EQ(count(probe, "\"side_data_type\": \"Stereo 3D\""), size_t(c.videoTracks)) << probe;
    EXPECT_EQ(count(probe, "\"type\": \"2D\""), size_t(c.videoTracks)) << probe;
    const std::string tags = exif(out);
    // These three tags are only checked for presence, while the per-track tags below must appear
    // exactly once per video track.
    EXPECT_NE(tags.find("[XMP-GSpherical] Spherical                      : true"), std::string::npos) << tags;
    EXPECT_NE(tags.find("[XMP-GSpherical] ProjectionType                 : equirectangular"), std::string::npos);
    EXPECT_NE(tags.find("[XMP-GSpherical] StitchingSoftware              : Spherical Metadata Tool"), std::string::npos);
    EXPECT_EQ(count(tags, "Stereoscopic3D                  : Monoscopic"), size_t(c.videoTracks)) << tags;
    EXPECT_EQ(count(tags, "PoseYawDegrees                  : 0"), size_t(c.videoTracks));
    EXPECT_EQ(count(tags, "ProjectionBoundsTop             : 0"), size_t(c.videoTracks));
    EXPECT_EQ(count(tags, "MetadataSource                  : HalvionPlayer"), size_t(c.videoTracks));

    // The boxes themselves.
    const Bytes a = readFile(in), b = readFile(out);
    const auto ta = parse(a), tb = parse(b);
    const auto tracksA = traks(ta), tracksB = traks(tb);
    ASSERT_EQ(tracksA.size(), tracksB.size());
    int video = 0;
    const std::string xml = generate_spherical_xml();
    for (size_t i = 0; i < tracksA.size(); ++i) {
        // Tracks are matched by index, so the injector must keep trak order; only tracks with a
        // video handler are expected to grow.
        const bool isVideo = handler(a, *tracksA[i]) == "vide";
        video += isVideo;
        // A video trak grows by 561 bytes, so 1000 becomes 1561; audio traks keep their size.
        EXPECT_EQ(tracksB[i]->size, tracksA[i]->size + (isVideo ? kV1Size + kV2Size : 0));
        if (!isVideo) continue;
        // The spherical uuid box is expected as the last direct child of the trak.
        const TBox& last = tracksB[i]->kids.back();
        EXPECT_EQ(last.type, "uuid");
        ASSERT_EQ(last.size, kV1Size);
        // Skips the 8-byte header and the 16-byte uuid, then compares the 430 bytes of XML with
        // what generate_spherical_xml returns.
        EXPECT_EQ(std::string(b.begin() + last.pos + 24, b.begin() + last.pos + 24 + 430), xml);
        std::vector<const TBox*> st3d;
        findAll(tracksB[i]->kids, "st3d", st3d);
        ASSERT_EQ(st3d.size(), 1u);
        // 13 bytes is a 12-byte full-box header plus one stereo-mode byte, which sits at offset
        // 12.
        EXPECT_EQ(st3d[0]->size, 13u);
        EXPECT_EQ(b[st3d[0]->pos + 12], 0);  // monoscopic
    }
    EXPECT_EQ(video, c.videoTracks);

    // Every chunk still points at the same media bytes.
    std::vector<const TBox*> tabA, tabB;
    findAll(ta, "stco", tabA);
    findAll(ta, "co64", tabA);
    findAll(tb, "stco", tabB);
    findAll(tb, "co64", tabB);
    ASSERT_EQ(tabA.size(), tabB.size());
    // When moov precedes the media, its growth pushes every chunk forward by the total added size,
    // for two_video 2 * 561 = 1122 bytes. When moov follows the media, offsets must stay the same,
    // except in split_mdat, whose second half moves and is checked by its own test.
    const bool moovFirst = moovPos(ta) < firstMdat(ta);
    for (size_t i = 0; i < tabA.size(); ++i) {
        const auto oa = chunkOffsets(a, *tabA[i]), ob = chunkOffsets(b, *tabB[i]);
        ASSERT_EQ(oa.size(), ob.size());
        for (size_t k = 0; k < oa.size(); ++k) {
            if (moovFirst) EXPECT_EQ(ob[k], oa[k] + c.videoTracks * (kV1Size + kV2Size));
            else if (std::string(c.name) != "split_mdat") EXPECT_EQ(ob[k], oa[k]);
            // Bounds the 16-byte comparison, so a wrong offset fails the test instead of reading
            // past the output.
            ASSERT_LE(ob[k] + 16, b.size());
            // The first 16 bytes at each old and new offset must match, which shows the table
            // still points at the same media.
            EXPECT_TRUE(std::equal(a.begin() + oa[k], a.begin() + oa[k] + 16, b.begin() + ob[k])) << k;
        }
    }

    // A second injection adds nothing.
    const std::string again = dir.file("again.mp4");
    // Injecting the already injected file must reproduce it byte for byte, so existing marks are
    // detected rather than added again.
    ASSERT_EQ(inject_metadata(out.c_str(), again.c_str(), ""), 0);
    EXPECT_TRUE(readFile(again) == b);

    int rc = 0;
    const std::string info = infoText(out, &rc);
    // For the output, the printer returns 1 and reports the injected fields; for the untouched
    // input, it returns 0 and prints no text.
    EXPECT_EQ(rc, 1);
    EXPECT_NE(info.find("ProjectionType: equirectangular"), std::string::npos) << info;
    EXPECT_NE(info.find("Stereoscopic3D: Monoscopic"), std::string::npos) << info;
    EXPECT_NE(info.find("ProjectionBoundsRight: 0"), std::string::npos) << info;
    EXPECT_EQ(infoText(in, &rc), "");
    EXPECT_EQ(rc, 0);
}

// Derived fixtures name their base so their frames are compared with it, and the name generator
// turns each fixture name into the test name.
INSTANTIATE_TEST_SUITE_P(Movies, InjectFixture,
                         ::testing::Values(FixtureCase{"v_last", nullptr, 1}, FixtureCase{"v_fast", nullptr, 1},
                                           FixtureCase{"av_last", nullptr, 1}, FixtureCase{"av_fast", nullptr, 1},
                                           FixtureCase{"two_video", nullptr, 2}, FixtureCase{"mov_aac", nullptr, 1},
                                           FixtureCase{"co64", "av_fast", 1}, FixtureCase{"mdat16", "av_last", 1},
                                           FixtureCase{"split_mdat", "av_last", 1}),
                         [](const ::testing::TestParamInfo<FixtureCase>& i) { return std::string(i.param.name); });

// With media on both sides of moov, only chunks after moov shift, by one video track's growth of
// 561 bytes. Both counters must be non-zero, so the fixture really puts media on each side.
TEST(Inject, SplitMediaDataShiftsOnlyTheChunksAfterTheGrownMovieBox) {
    const std::string in = fixture("split_mdat");
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    ASSERT_EQ(inject_metadata(in.c_str(), out.c_str(), ""), 0);
    const Bytes a = readFile(in), b = readFile(out);
    const auto ta = parse(a), tb = parse(b);
    uint64_t moovAt = moovPos(ta);
    std::vector<const TBox*> tabA, tabB;
    findAll(ta, "stco", tabA);
    findAll(tb, "stco", tabB);
    int before = 0, after = 0;
    for (size_t i = 0; i < tabA.size(); ++i) {
        const auto oa = chunkOffsets(a, *tabA[i]), ob = chunkOffsets(b, *tabB[i]);
        for (size_t k = 0; k < oa.size(); ++k) {
            if (oa[k] < moovAt) {
                EXPECT_EQ(ob[k], oa[k]);
                ++before;
            } else {
                EXPECT_EQ(ob[k], oa[k] + kV1Size + kV2Size);
                ++after;
            }
        }
    }
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
}

// A fragmented movie must be refused with INJECT_ERROR_UNSUPPORTED, leave the temporary folder
// empty with no output and no leftover temporary file, and leave the input unchanged.
TEST(Inject, FragmentedMovieIsRefusedAndNothingIsWritten) {
    const std::string in = fixture("fragmented");
    const Bytes original = readFile(in);
    TempDir dir;
    const std::string out = dir.file("out.mp4");
    MpegLogQuiet quiet;
    EXPECT_EQ(inject_metadata(in.c_str(), out.c_str(), ""), INJECT_ERROR_UNSUPPORTED);
    EXPECT_TRUE(listDir(dir.path()).empty());
    EXPECT_TRUE(readFile(in) == original);
}

// Same path for input and output: afterwards only movie.mp4 may remain, with its 0640 permission
// bits kept, its frames unchanged and the spherical mark present.
TEST(Inject, InPlaceReplacesTheFileAtomicallyAndKeepsItsMode) {
    TempDir dir;
    const std::string path = dir.file("movie.mp4");
    writeFile(path, readFile(fixture("av_fast")));
    ::chmod(path.c_str(), 0640);
    const std::string md5 = framemd5(path);
    ASSERT_EQ(inject_metadata(path.c_str(), path.c_str(), ""), 0);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"movie.mp4"});
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(framemd5(path), md5);
    EXPECT_NE(probeSideData(path).find("equirectangular"), std::string::npos);
}

TEST(Inject, UnwritableTargetLeavesNothingBehind) {
    const std::string in = fixture("av_last");
    const Bytes original = readFile(in);
    TempDir dir;
    MpegLogQuiet quiet;
    // The output's parent folder does not exist, so writing fails with INJECT_ERROR_WRITE and
    // nothing may appear in the folder.
    EXPECT_EQ(inject_metadata(in.c_str(), dir.file("missing/out.mp4").c_str(), ""), INJECT_ERROR_WRITE);
    EXPECT_TRUE(listDir(dir.path()).empty());
    EXPECT_TRUE(readFile(in) == original);
    // Without replacing, a name someone else holds is kept as it is.
    const std::string taken = dir.file("taken.mp4");
    ASSERT_TRUE(writeFile(taken, Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    // The report variant takes a flags argument; with ATOMIC_FILE_KEEP_EXISTING the existing
    // target yields INJECT_ERROR_EXISTS, its six bytes stay as they were and no temporary file is
    // left beside it.
    EXPECT_EQ(inject_metadata_report(in.c_str(), taken.c_str(), nullptr, ATOMIC_FILE_KEEP_EXISTING), INJECT_ERROR_EXISTS);
    EXPECT_TRUE(readFile(taken) == (Bytes{'t', 'h', 'e', 'i', 'r', 's'}));
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"taken.mp4"});
    EXPECT_EQ(inject_metadata_report(in.c_str(), dir.file("free.mp4").c_str(), nullptr, ATOMIC_FILE_KEEP_EXISTING), INJECT_OK);
    EXPECT_NE(probeSideData(dir.file("free.mp4")).find("equirectangular"), std::string::npos);
}

namespace {

// Writes `in` with `edit` applied to its loaded tree, as a new fixture.
template <typename Edit>
void rewrite(const std::string& in, const std::string& out, Edit edit) {
    QFile src(QString::fromStdString(in));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    // save takes src as well as dst, so src stays open from loading through the edit to saving.
    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(src));
    ASSERT_TRUE(root);
    edit(root.get(), src);
    QFile dst(QString::fromStdString(out));
    ASSERT_TRUE(dst.open(QIODevice::WriteOnly));
    ASSERT_TRUE(root->save(src, dst));
}

// Returns the first trak among moov's direct contents whose handler type equals handlerType, or
// nullptr when none matches.
Container* trackOf(Mpeg4Container* root, QIODevice& in, const char* handlerType) {
    for (Box* b : static_cast<Container*>(root->m_pMoovBox)->m_vContents)
        if (b->is("trak") && track_handler_type(static_cast<Container*>(b), in) == handlerType)
            return static_cast<Container*>(b);
    return nullptr;
}

// Builds a plain box with an 8-byte header around a heap copy of payload; the caller hands it to a
// container with add.
Box* leaf(const char* name, const Bytes& payload) {
    Box* b = new Box();
    b->setName(name);
    b->m_iHeaderSize = 8;
    uint8_t* data = new uint8_t[payload.size()];
    std::copy(payload.begin(), payload.end(), data);
    b->set(data, payload.size());
    return b;
}

}  // namespace

// An unrelated uuid box already in the video trak must not be taken for the spherical one. After
// injection the trak holds the foreign box first, unchanged after its 8-byte header, and the new
// 454-byte box second.
TEST(Inject, ForeignUuidBoxInTheTrackDoesNotBlockTheSphericalOne) {
    TempDir dir;
    const std::string withUuid = dir.file("uuid.mp4");
    // The 16 bytes of 0x5A form the foreign box's uuid, and the text appended after them is its
    // payload.
    Bytes foreign(16, 0x5A);
    appendStr(foreign, "some vendor data");
    rewrite(fixture("av_fast"), withUuid, [&](Mpeg4Container* root, QIODevice& in) {
        ASSERT_TRUE(trackOf(root, in, "vide")->add(leaf("uuid", foreign)));
        root->resize();
    });
    const std::string out = dir.file("out.mp4");
    ASSERT_EQ(inject_metadata(withUuid.c_str(), out.c_str(), ""), 0);
    const Bytes b = readFile(out);
    const auto tb = parse(b);
    const auto uuids = traks(tb)[0]->children("uuid");
    ASSERT_EQ(uuids.size(), 2u);
    EXPECT_TRUE(std::equal(foreign.begin(), foreign.end(), b.begin() + uuids[0]->pos + 8));
    EXPECT_EQ(uuids[1]->size, kV1Size);
    EXPECT_NE(exif(out).find("[XMP-GSpherical] ProjectionType                 : equirectangular"), std::string::npos);
    EXPECT_EQ(framemd5(out), framemd5(withUuid));
}

// An SA3D box inside the audio sample entry must survive injection byte for byte and be reported
// by the info printer.
TEST(Inject, SpatialAudioBoxPassesThroughByteForByte) {
    TempDir dir;
    const std::string withSa3d = dir.file("sa3d.mp4");
    // version 0, periphonic, order 1, ACN, SN3D, 4 channels 0..3
    Bytes payload = {0, 0, 0, 0, 0, 1, 0, 0};
    // Channel count 4, then the channel map 0..3 as 32-bit entries, giving a 28-byte payload.
    append32(payload, 4);
    for (uint32_t ch = 0; ch < 4; ++ch) append32(payload, ch);
    const Bytes sa3d = box("SA3D", payload);
    rewrite(fixture("av_fast"), withSa3d, [&](Mpeg4Container* root, QIODevice& in) {
        Box* b = trackOf(root, in, "soun");
        // Walks trak, mdia, minf, stbl, stsd and mp4a, checking that each step is a container, so
        // SA3D lands inside the mp4a sample entry.
        for (const char* name : {"mdia", "minf", "stbl", "stsd", "mp4a"}) {
            ASSERT_TRUE(b && b->type() == constants::Container);
            b = static_cast<Container*>(b)->child(name);
        }
        ASSERT_TRUE(b && b->type() == constants::Container);
        ASSERT_TRUE(static_cast<Container*>(b)->add(leaf("SA3D", payload)));
        root->resize();
    });
    // Adding the box must not change decoding, so the later frame comparison measures only the
    // injection.
    ASSERT_EQ(framemd5(withSa3d), framemd5(fixture("av_fast")));

    // Loading the rewritten file checks that the container reader accepts it with the SA3D box
    // before injection runs.
    QFile f(QString::fromStdString(withSa3d));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(f));
    ASSERT_TRUE(root);

    const std::string out = dir.file("out.mp4");
    ASSERT_EQ(inject_metadata(withSa3d.c_str(), out.c_str(), ""), 0);
    const Bytes b = readFile(out);
    // The whole 36-byte SA3D box (8-byte header plus 28-byte payload) must appear unchanged
    // somewhere in the output.
    EXPECT_NE(std::search(b.begin(), b.end(), sa3d.begin(), sa3d.end()), b.end());
    EXPECT_EQ(framemd5(out), framemd5(withSa3d));
    int rc = 0;
    const std::string info = infoText(out, &rc);
    EXPECT_NE(info.find("SpatialAudio: order 1, periphonic, ACN, SN3D, 4 channels, map 0 1 2 3"), std::string::npos)
        << info;
}
