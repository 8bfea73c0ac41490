// Injection in place: a movie whose moov is last keeps its media where it is; the new moov is
// appended and the old one becomes a free box.
#include <gtest/gtest.h>

#include <QFile>

#include "mp4_test_util.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/metadata_utils.h"

using namespace mp4t;

TEST(InjectInPlace, MoovLastIsAppendedAndTheOldOneFreed) {
    mpegLog_setLevel(0);
    TempDir dir;
    const std::string path = dir.file("movie.mp4");
    ASSERT_TRUE(writeFile(path, readFile(fixture("av_last"))));
    const Bytes before = readFile(path);
    const std::vector<TBox> top = parse(before);
    ASSERT_EQ(top.back().type, "moov");
    const TBox oldMoov = top.back();
    const std::string md5 = framemd5(path);

    InjectReport report;
    ASSERT_EQ(inject_metadata_in_place(path.c_str(), &report), INJECT_OK);
    EXPECT_EQ(report.v1Added, 1);
    const Bytes after = readFile(path);
    // Everything before the old moov is untouched, the old moov's bytes too apart from its type.
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<long>(oldMoov.pos + 4), after.begin()));
    EXPECT_EQ(std::string(after.begin() + static_cast<long>(oldMoov.pos + 4),
                          after.begin() + static_cast<long>(oldMoov.pos + 8)),
              "free");
    EXPECT_TRUE(std::equal(before.begin() + static_cast<long>(oldMoov.pos + 8), before.end(),
                           after.begin() + static_cast<long>(oldMoov.pos + 8)));
    const std::vector<TBox> now = parse(after);
    ASSERT_EQ(now.back().type, "moov");
    EXPECT_EQ(now.back().pos, before.size());
    EXPECT_EQ(now.back().size, after.size() - before.size());
    // Players see the same pictures and sound, now marked.
    EXPECT_EQ(framemd5(path), md5);
    const std::string side = probeSideData(path);
    EXPECT_NE(side.find("Spherical Mapping"), std::string::npos) << side;
    EXPECT_NE(exif(path).find("[XMP-GSpherical]"), std::string::npos);

    // A second run finds the marks and writes nothing.
    ASSERT_EQ(inject_metadata_in_place(path.c_str(), &report), INJECT_OK);
    EXPECT_EQ(report.v1Added, 0);
    EXPECT_EQ(readFile(path), after);
}

TEST(InjectInPlace, StateBeforeTheFinalWriteIsStillPlayable) {
    // A crash between appending the new moov and freeing the old one leaves the old moov first:
    // the file plays as it did.
    mpegLog_setLevel(0);
    TempDir dir;
    const std::string path = dir.file("movie.mp4");
    ASSERT_TRUE(writeFile(path, readFile(fixture("av_last"))));
    const std::string md5 = framemd5(path);
    ASSERT_EQ(inject_metadata_in_place(path.c_str(), nullptr), INJECT_OK);
    Bytes d = readFile(path);
    const std::vector<TBox> top = parse(d);
    for (const TBox& b : top)
        if (b.type == "free" && b.pos + b.size == top.back().pos) std::copy_n("moov", 4, d.begin() + static_cast<long>(b.pos + 4));
    const std::string crashed = dir.file("crashed.mp4");
    ASSERT_TRUE(writeFile(crashed, d));
    EXPECT_EQ(framemd5(crashed), md5);
}

TEST(InjectInPlace, MoovFirstIsRewrittenAndDeviceFormRefusesIt) {
    mpegLog_setLevel(0);
    TempDir dir;
    const std::string path = dir.file("fast.mp4");
    ASSERT_TRUE(writeFile(path, readFile(fixture("av_fast"))));
    const Bytes before = readFile(path);
    {
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        EXPECT_EQ(inject_metadata_in_place_device(f, nullptr), INJECT_ERROR_LAYOUT);
    }
    EXPECT_EQ(readFile(path), before);
    const std::string md5 = framemd5(path);
    ASSERT_EQ(inject_metadata_in_place(path.c_str(), nullptr), INJECT_OK);
    EXPECT_EQ(framemd5(path), md5);
    EXPECT_NE(probeSideData(path).find("Spherical Mapping"), std::string::npos);
}
