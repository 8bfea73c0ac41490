// Movie thumbnails compared with the frames ffmpeg's own command line
// decodes; cuts and metadata rewrites read back with ffprobe.
extern "C" {
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <algorithm>
#include <cmath>

#include "mediameta/ffmpeg_utils.h"
#include "test_util.h"

#include <sys/stat.h>
#include <unistd.h>

using namespace mmtest;

namespace {

// Size of the generated test movie. Thumbnails asked for larger than this, or with -1, are
// expected to come back at exactly this size.
constexpr int kW = 64, kH = 48;

// Ten seconds at 10 pictures a second, a key frame every second, with sound.
class MovieTest : public ::testing::Test {
protected:
    // Builds the one movie that every test in the suite shares: MPEG-4 video at 10 pictures a
    // second, a key frame every 10 pictures (-g 10), no B-frames, and an AAC tone. Picture n
    // therefore sits at n/10 seconds, and a time in milliseconds maps to picture ms/100.
    static void SetUpTestSuite() {
        dir = new ScratchDir;
        movie = (*dir) / "movie.mp4";
        ASSERT_EQ(run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -f lavfi"
                      " -i sine=frequency=440:sample_rate=16000 -t 10 -c:v mpeg4 -g 10 -bf 0 -c:a aac -b:a 32k " +
                      shellQuote(movie)),
                  0);
    }
    static void TearDownTestSuite() { delete dir; }

    // Picture number n as ffmpeg decodes it, in RGBA.
    static std::vector<uint8_t> referenceFrame(const std::string& file, int n) {
        // The reference file is read back at once, so a later call that rewrites the same ref_<n>
        // name cannot change a vector already returned.
        const std::string ref = (*dir) / ("ref_" + std::to_string(n) + ".rgba");
        // The select filter keeps only the picture whose index equals n. Its comma is escaped with
        // a backslash, doubled in C++, so the filter parser does not split on it. rawvideo in rgba
        // writes exactly w*h*4 bytes with no header. The exit code is ignored: a failed decode
        // shows up as an empty vector.
        run("ffmpeg -nostdin -loglevel error -y -i " + shellQuote(file) + " -vf " +
            shellQuote("select=eq(n\\," + std::to_string(n) + ")") + " -frames:v 1 -f rawvideo -pix_fmt rgba " +
            shellQuote(ref));
        return readFile(ref);
    }

    // Mean absolute difference per byte. It reads b.size() bytes from a, so callers check the
    // pixel count first. An empty reference gives 1e9 so that any EXPECT_LT against a small bound
    // fails rather than passing. Example: bytes {10,20} against {12,17} give (2+3)/2 = 2.5.
    static double meanDifference(const uint8_t* a, const std::vector<uint8_t>& b) {
        if (b.empty()) return 1e9;
        double sum = 0;
        for (size_t i = 0; i < b.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
        return sum / double(b.size());
    }

    // ffprobe prints one presentation time in seconds per packet of the chosen stream ("v" or
    // "a"), as CSV without the section prefix. Reading stops at the first token that is not a
    // number.
    static std::vector<double> packetTimes(const std::string& file, const char* stream) {
        std::istringstream in(runOut("ffprobe -v error -select_streams " + std::string(stream) +
                                     " -show_entries packet=pts_time -of csv=p=0 " + shellQuote(file)));
        std::vector<double> t;
        double d;
        while (in >> d) t.push_back(d);
        return t;
    }

    // Static because SetUpTestSuite and TearDownTestSuite are static. The directory outlives every
    // test of the suite.
    static ScratchDir* dir;
    static std::string movie;
};
ScratchDir* MovieTest::dir = nullptr;
std::string MovieTest::movie;

// One callback delivery. The pixels are copied so the test does not rely on the callback's buffer
// after it returns.
struct Shot {
    void* item;
    int64_t timeMs;
    int width, height;
    std::vector<uint8_t> pixels;
};

struct Collector {
    std::vector<Shot> shots;
    // Zero or below never stops. With 2, the second shot calls setIsRunning(0), asking the
    // extraction to deliver nothing more.
    int stopAfter = -1;
    // user is the Collector passed to ffmpegUtils_videoGetThumbByTimes; item is the entry of the
    // item array that belongs to this picture.
    static void callback(void* user, void* item, int64_t timeMs, int w, int h, const uint8_t* px, int size) {
        Collector* c = static_cast<Collector*>(user);
        c->shots.push_back(Shot{item, timeMs, w, h, std::vector<uint8_t>(px, px + size)});
        if (c->stopAfter > 0 && int(c->shots.size()) >= c->stopAfter) setIsRunning(0);
    }
};

TEST_F(MovieTest, ThumbnailsEveryInterval) {
    int64_t interval = 3000;
    // With INTERVAL, the function is expected to replace times.times with its own allocated array
    // of microsecond times and set count. For 3000 ms over 10 s that is 0, 3000, 6000 and 9000 ms,
    // so count 4. The array is later released with free().
    FFmpegUtilsTimes times{FFMPEG_UTILS_TIMES_INTERVAL, &interval, 0};
    // The items only provide distinct addresses. Shot i must carry itemPtrs[i], in order.
    int items[10];
    void* itemPtrs[10];
    for (int i = 0; i < 10; ++i) itemPtrs[i] = &items[i];
    Collector c;
    // Width 1000 with height -1: the test expects the movie's own 64x48 back.
    ASSERT_TRUE(ffmpegUtils_videoGetThumbByTimes(movie.c_str(), 1000, -1, AV_PIX_FMT_RGBA, &times, itemPtrs, 10, &c,
                                                 Collector::callback));
    // After a run that completes, getIsOver() is expected to be 1 and getIsRunning() to be 0.
    EXPECT_EQ(getIsOver(), 1);
    EXPECT_EQ(getIsRunning(), 0);
    ASSERT_EQ(times.count, 4);
    ASSERT_NE(times.times, &interval);
    ASSERT_EQ(c.shots.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(times.times[i], 3000000LL * i);
        EXPECT_EQ(c.shots[i].timeMs, 3000 * i);
        EXPECT_EQ(c.shots[i].item, itemPtrs[i]);
        EXPECT_EQ(c.shots[i].width, kW);  // a request larger than the movie gives the movie's size
        EXPECT_EQ(c.shots[i].height, kH);
        ASSERT_EQ(c.shots[i].pixels.size(), size_t(kW * kH * 4));
        // 3000 ms times i lands on picture 30*i at 10 pictures a second.
        EXPECT_LT(meanDifference(c.shots[i].pixels.data(), referenceFrame(movie, 30 * i)), 3.0) << i;
    }
    free(times.times);

    // maxCount bounds the pictures.
    interval = 3000;
    // times must be rebuilt: the previous call pointed times.times at an array that has since been
    // freed.
    times = FFmpegUtilsTimes{FFMPEG_UTILS_TIMES_INTERVAL, &interval, 0};
    Collector few;
    // maxCount 2 cuts the four interval times to two. YUV420P at 32x24 is a full Y plane plus two
    // quarter-size planes: 768 + 192 + 192 = 1152 bytes, which is 32*24*3/2. A null item array is
    // accepted.
    ASSERT_TRUE(ffmpegUtils_videoGetThumbByTimes(movie.c_str(), 32, 24, AV_PIX_FMT_YUV420P, &times, nullptr, 2, &few,
                                                 Collector::callback));
    ASSERT_EQ(few.shots.size(), 2u);
    EXPECT_EQ(few.shots[1].width, 32);
    EXPECT_EQ(few.shots[1].pixels.size(), size_t(32 * 24 * 3 / 2));
    free(times.times);

    // An interval of zero is expected to be refused with false.
    interval = 0;
    times = FFmpegUtilsTimes{FFMPEG_UTILS_TIMES_INTERVAL, &interval, 0};
    EXPECT_FALSE(ffmpegUtils_videoGetThumbByTimes(movie.c_str(), -1, -1, AV_PIX_FMT_RGBA, &times, nullptr, 2, &few,
                                                  Collector::callback));
}

TEST_F(MovieTest, ThumbnailsAtListedTimesAndStop) {
    int64_t list[] = {0, 2500, 7000};
    // LIST times are given in milliseconds. The function rewrites them in place to microseconds,
    // so the array must be writable and the caller sees it changed.
    FFmpegUtilsTimes times{FFMPEG_UTILS_TIMES_LIST, list, 3};
    Collector c;
    ASSERT_TRUE(ffmpegUtils_videoGetThumbByTimes(movie.c_str(), -1, -1, AV_PIX_FMT_RGBA, &times, nullptr, 10, &c,
                                                 Collector::callback));
    EXPECT_EQ(list[1], 2500000);  // converted in place to microseconds
    ASSERT_EQ(c.shots.size(), 3u);
    // 0, 2500 and 7000 ms divided by 100 ms per picture give pictures 0, 25 and 70.
    const int frames[] = {0, 25, 70};
    for (int i = 0; i < 3; ++i) {
        // list now holds microseconds, so dividing by 1000 gives back the milliseconds the
        // callback reports.
        EXPECT_EQ(c.shots[i].timeMs, list[i] / 1000);
        EXPECT_LT(meanDifference(c.shots[i].pixels.data(), referenceFrame(movie, frames[i])), 3.0) << i;
    }

    // Stopping from the callback: no further pictures.
    int64_t every = 1000;
    times = FFmpegUtilsTimes{FFMPEG_UTILS_TIMES_INTERVAL, &every, 0};
    Collector stop;
    // Without the stop, a 1000 ms interval with maxCount 20 would deliver 10 or more pictures.
    // Exactly 2 shows the flag is checked before the next picture is delivered.
    stop.stopAfter = 2;
    ffmpegUtils_videoGetThumbByTimes(movie.c_str(), -1, -1, AV_PIX_FMT_RGBA, &times, nullptr, 20, &stop,
                                     Collector::callback);
    EXPECT_EQ(stop.shots.size(), 2u);
    EXPECT_EQ(getIsOver(), 1);
    EXPECT_EQ(getIsRunning(), 0);
    // The array is freed only if the function replaced the caller's pointer.
    if (times.times != &every) free(times.times);

    // A missing input fails, yet isOver is still expected to end at 1.
    EXPECT_FALSE(ffmpegUtils_videoGetThumbByTimes((*dir / "missing.mp4").c_str(), -1, -1, AV_PIX_FMT_RGBA, &times,
                                                  nullptr, 2, &stop, Collector::callback));
    EXPECT_EQ(getIsOver(), 1);
}

TEST_F(MovieTest, FirstPictureThumbnail) {
    uint8_t* px = nullptr;
    int w = -1, h = -1;
    // w and h of -1 ask for the movie's own size. The pixel buffer comes from the function and is
    // released with av_free.
    ASSERT_TRUE(ffmpegUtils_videoGetThumb(movie.c_str(), &px, nullptr, &w, &h));
    EXPECT_EQ(w, kW);
    EXPECT_EQ(h, kH);
    EXPECT_LT(meanDifference(px, referenceFrame(movie, 0)), 3.0);
    av_free(px);

    w = 32;
    h = 16;
    // An explicit 32x16 request keeps the requested width.
    ASSERT_TRUE(ffmpegUtils_videoGetThumb(movie.c_str(), &px, nullptr, &w, &h));
    EXPECT_EQ(w, 32);
    av_free(px);

    FILE* f = fopen(movie.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    w = h = -1;
    // The same movie read through the descriptor of an open FILE. The stream is closed only after
    // the call returns.
    EXPECT_TRUE(ffmpegUtils_videoGetThumbByFileDescriptor(fileno(f), &px, nullptr, &w, &h));
    av_free(px);
    fclose(f);

    // px gets a non-null value so the test can see that a failed call resets it to nullptr.
    px = reinterpret_cast<uint8_t*>(1);
    EXPECT_FALSE(ffmpegUtils_videoGetThumb("", &px, nullptr, &w, &h));
    EXPECT_FALSE(ffmpegUtils_videoGetThumb((*dir / "missing.mp4").c_str(), &px, nullptr, &w, &h));
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(ffmpegUtils_executeCmd(), 0);
}

TEST_F(MovieTest, CutKeepsTheRangeWithoutReencoding) {
    const std::string head = *dir / "head.mp4", mid = *dir / "mid.mkv";
    // The cut is expected to work without re-encoding: packets are checked by time, and the middle
    // cut's first picture is compared byte for byte.
    ASSERT_TRUE(ffmpegUtils_cutVideo(movie.c_str(), head.c_str(), 0, 2500));
    const std::vector<double> v = packetTimes(head, "v"), a = packetTimes(head, "a");
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    // 0.0 to 2.0 s in 0.1 s steps is 21 pictures. Nothing between 2.1 and 2.5 s is kept.
    EXPECT_NEAR(*std::max_element(v.begin(), v.end()), 2.0, 1e-6);  // end 2500 ms keeps up to 2 s
    // Sound is shifted by its own first packet (AAC starts before 0 with its priming samples).
    EXPECT_LE(*std::max_element(a.begin(), a.end()), 2.0 + 0.07);
    EXPECT_EQ(v.size(), 21u);

    // The cut starts on a key frame at 3 s. Its times are rebased so the first picture reads 0.0
    // and the last reads 3.0.
    ASSERT_TRUE(ffmpegUtils_cutVideo(movie.c_str(), mid.c_str(), 3000, 6000));
    const std::vector<double> m = packetTimes(mid, "v");
    ASSERT_FALSE(m.empty());
    EXPECT_NEAR(*std::min_element(m.begin(), m.end()), 0.0, 1e-6);
    EXPECT_NEAR(*std::max_element(m.begin(), m.end()), 3.0, 1e-6);
    // The first picture of the cut is picture 30 of the source, bit for bit.
    EXPECT_LT(meanDifference(referenceFrame(mid, 0).data(), referenceFrame(movie, 30)), 1e-9);

    // A failed cut leaves an existing output as it was.
    writeFile(*dir / "keep.mp4", {'k', 'e', 'e', 'p'});
    // A missing input must not truncate or replace the existing output.
    EXPECT_FALSE(ffmpegUtils_cutVideo((*dir / "missing.mp4").c_str(), (*dir / "keep.mp4").c_str(), 0, 1000));
    EXPECT_EQ(readFile(*dir / "keep.mp4"), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
    // An output name whose extension names no known container is refused.
    EXPECT_FALSE(ffmpegUtils_cutVideo(movie.c_str(), (*dir / "out.unknownext").c_str(), 0, 1000));
}

TEST_F(MovieTest, MetadataRewrite) {
    const std::string out = *dir / "tagged.mov";
    const char* keys[] = {"comment", "lens_param"};
    const char* values[] = {"hello", "5_1_2"};
    // This call returns 0 on success and 1 on failure, such as a null input path or null key and
    // value arrays.
    EXPECT_EQ(ffmpegUtils_setVideoMetas(movie.c_str(), out.c_str(), keys, values, 2), 0);
    const std::string tags = runOut("ffprobe -v error -show_entries format_tags -of default=nw=1 " + shellQuote(out));
    EXPECT_NE(tags.find("TAG:comment=hello"), std::string::npos) << tags;
    EXPECT_NE(tags.find("TAG:lens_param=5_1_2"), std::string::npos) << tags;
    // 100 video packets (10 s at 10 a second) and the source's audio packet count show that every
    // packet is carried over.
    EXPECT_EQ(packetTimes(out, "v").size(), 100u);
    EXPECT_EQ(packetTimes(out, "a").size(), packetTimes(movie, "a").size());
    EXPECT_EQ(ffmpegUtils_setVideoMetas(nullptr, out.c_str(), keys, values, 2), 1);
    EXPECT_EQ(ffmpegUtils_setVideoMetas(movie.c_str(), out.c_str(), nullptr, nullptr, 2), 1);
}

// Rewrites go through the atomic-write helper: a FIFO or a folder is refused and left as it
// was, a link is followed, a file named like a protocol or a pattern is read as a file, the
// output may be the input, and nothing but the result is left in the folder.
TEST_F(MovieTest, RewriteOutputsAndHostileNames) {
    ScratchDir work;
    const char* keys[] = {"comment"};
    const char* values[] = {"tagged"};
    // The input name holds colons and a %d, which ffmpeg could take as a protocol prefix or an
    // image-sequence pattern. The test expects it opened as a plain file.
    const std::string odd = work / "2024-01-01T12:30:00 pct%d.mp4";
    writeFile(odd, readFile(movie));

    const std::string fifo = work / "fifo.mp4";
    // A FIFO as output must be refused by both the metadata rewrite and the cut. lstat then checks
    // that it is still a FIFO and has not been replaced.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(ffmpegUtils_setVideoMetas(odd.c_str(), fifo.c_str(), keys, values, 1), 1);
    EXPECT_FALSE(ffmpegUtils_cutVideo(odd.c_str(), fifo.c_str(), 0, 1000));
    struct stat st;
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // A directory as output is refused as well. mkdir's result is not checked.
    mkdir((work / "dir.mp4").c_str(), 0755);
    EXPECT_EQ(ffmpegUtils_setVideoMetas(odd.c_str(), (work / "dir.mp4").c_str(), keys, values, 1), 1);

    // link.mp4 points at real.mp4, which does not exist yet. Writing through the link must create
    // real.mp4 and leave the link a link.
    ASSERT_EQ(symlink("real.mp4", (work / "link.mp4").c_str()), 0);
    EXPECT_EQ(ffmpegUtils_setVideoMetas(odd.c_str(), (work / "link.mp4").c_str(), keys, values, 1), 0);
    ASSERT_EQ(lstat((work / "link.mp4").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(runOut("ffprobe -v error -show_entries format_tags=comment -of csv=p=0 " + shellQuote(work / "real.mp4")),
              "");

    // In place, keeping the file's mode.
    chmod(odd.c_str(), 0604);
    EXPECT_EQ(ffmpegUtils_setVideoMetas(odd.c_str(), odd.c_str(), keys, values, 1), 0);
    EXPECT_EQ(runOut("ffprobe -v error -show_entries format_tags=comment -of csv=p=0 " + shellQuote(odd)), "tagged\n");
    EXPECT_EQ(packetTimes(odd, "v").size(), 100u);
    ASSERT_EQ(stat(odd.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode_t(0604));
    // ls -A also lists hidden names, so an exact listing of the five entries shows that no
    // temporary file is left behind.
    EXPECT_EQ(runOut("ls -A " + shellQuote(work.path()) + " | sort | tr '\\n' ' '"),
              "2024-01-01T12:30:00 pct%d.mp4 dir.mp4 fifo.mp4 link.mp4 real.mp4 ");
}

}  // namespace
