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

// A run killed between its two steps: the next run finishes it (or cuts off a partial append
// and starts again), and both end in the very bytes an uninterrupted run writes. Meanwhile
// `halvion info` reports what players read: the old, unmarked moov.
TEST(InjectInPlace, InterruptedRunIsResumed) {
    mpegLog_setLevel(0);
    TempDir dir;
    const Bytes original = readFile(fixture("av_last"));
    const std::string done = dir.file("done.mp4");
    ASSERT_TRUE(writeFile(done, original));
    ASSERT_EQ(inject_metadata_in_place(done.c_str(), nullptr), INJECT_OK);
    const Bytes complete = readFile(done);
    ASSERT_GT(complete.size(), original.size());
    const Bytes newMoov(complete.begin() + static_cast<long>(original.size()), complete.end());
    const std::string halvion = std::string(HALVION_TEST_BINARY_DIR) + "/src/app/halvion";

    struct Row {
        const char* name;
        size_t appended;  // bytes of the new moov on disk when the run was killed
        int resumed;
        const char* says;
    };
    for (const Row& r : {Row{"after the append", newMoov.size(), INJECT_RESUMED_FINISHED, "interrupted injection was finished"},
                         Row{"during the append", newMoov.size() / 2, INJECT_RESUMED_UNDONE, "spherical metadata added"}}) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file("killed.mp4");
        Bytes killed = original;
        killed.insert(killed.end(), newMoov.begin(), newMoov.begin() + static_cast<long>(r.appended));
        ASSERT_TRUE(writeFile(path, killed));
        EXPECT_EQ(probeSideData(path).find("Spherical Mapping"), std::string::npos);
        std::string info;
        run("'" + halvion + "' info '" + path + "' 2>&1", &info);
        EXPECT_NE(info.find("spherical metadata:\n  none\n"), std::string::npos) << info;

        std::string out;
        EXPECT_EQ(run("'" + halvion + "' inject --in-place '" + path + "' 2>&1", &out), 0) << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << out;
        EXPECT_TRUE(readFile(path) == complete);
        EXPECT_NE(probeSideData(path).find("Spherical Mapping"), std::string::npos);
        run("'" + halvion + "' info '" + path + "' 2>&1", &info);
        EXPECT_NE(info.find("spherical metadata:\n"), std::string::npos) << info;
        EXPECT_EQ(info.find("spherical metadata:\n  none"), std::string::npos) << info;

        // The library call reports what it found.
        ASSERT_TRUE(writeFile(path, killed));
        InjectReport report;
        EXPECT_EQ(inject_metadata_in_place(path.c_str(), &report), INJECT_OK);
        EXPECT_EQ(report.resumed, r.resumed);
        EXPECT_TRUE(readFile(path) == complete);
    }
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
