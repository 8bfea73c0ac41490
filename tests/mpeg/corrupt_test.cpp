// Damaged and hostile inputs: every one is refused with an error, the input is
// left as it was and no output (not even a partial or temporary one) remains.
#include <gtest/gtest.h>

#include <QBuffer>
#include <functional>
#include <memory>
#include <set>

#include "mp4_test_util.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/container/mpeg4_container.h"
#include "mpeg/metadata_utils.h"
#include "mpeg/spherical_info.h"

using namespace mp4t;

namespace {

// Returns the first box of `type` that `findAll` collects, or nullptr. The mutations dereference
// it directly, so their fixture must contain that type.
const TBox* find(const std::vector<TBox>& tree, const std::string& type) {
    std::vector<const TBox*> all;
    findAll(tree, type, all);
    return all.empty() ? nullptr : all.front();
}

// Wraps a `free` box with a 4-byte zero payload in `depth` `udta` boxes. `nested(200)` therefore
// puts 201 boxes under moov.
Bytes nested(int depth) {
    Bytes inner = box("free", Bytes(4, 0));
    for (int i = 0; i < depth; ++i) inner = box("udta", inner);
    return inner;
}

// Builds a minimal sound movie: ftyp, a moov whose single track has a "soun" handler and an stsd
// with one mp4a entry, then a small mdat. The entry's fixed part is `entrySize` zero bytes, with
// `entryTail` following it.
Bytes soundMovie(const Bytes& entryTail, int16_t version, size_t entrySize) {
    Bytes entry(entrySize, 0);
    // Bytes 8 and 9 of the entry payload hold its version, big-endian.
    entry[8] = uint8_t(version >> 8);
    entry[9] = uint8_t(version);
    Bytes stsdPayload(4, 0);
    append32(stsdPayload, 1);
    Bytes hdlr(8, 0);
    appendStr(hdlr, "soun");
    // Adds the 12 reserved bytes of hdlr after the handler type, plus one zero byte for an empty
    // name.
    hdlr.resize(hdlr.size() + 13, 0);
    // The stsd payload is 4 bytes of version and flags, then an entry count of 1.
    const Bytes stsd = box("stsd", cat({stsdPayload, box("mp4a", cat({entry, entryTail}))}));
    const Bytes moov = box("moov", box("trak", box("mdia", cat({box("hdlr", hdlr), box("minf", box("stbl", stsd))}))));
    return cat({box("ftyp", Bytes(8, 'i')), moov, box("mdat", Bytes(16, 1))});
}

struct Mutation {
    const char* name;
    const char* fixture;  // null: `make` builds the file from nothing
    // Receives the fixture's bytes and the tree parsed from them; both are empty when `fixture` is
    // null.
    std::function<void(Bytes&, const std::vector<TBox>&)> make;
};

// gtest prints a failing parameter with this instead of its raw bytes.
void PrintTo(const Mutation& m, std::ostream* os) { *os << m.name; }

class Corrupt : public ::testing::TestWithParam<Mutation> {};

// Besides the negative result, the folder must hold only `in.mp4`, so neither the output nor any
// temporary file may remain. The input bytes must also be unchanged.
void expectRefused(const Bytes& data) {
    TempDir dir;
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    ASSERT_TRUE(writeFile(in, data));
    MpegLogQuiet quiet;
    EXPECT_LT(inject_metadata(in.c_str(), out.c_str(), ""), 0);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.mp4"});
    EXPECT_TRUE(readFile(in) == data);
    FILE* sink = std::tmpfile();
    // The info printer must refuse the same bytes. Its text goes to an anonymous temporary file so
    // nothing reaches the test log.
    EXPECT_LT(sphericalInfo_print(in.c_str(), sink), 0);
    std::fclose(sink);
}

}  // namespace

// The tree is parsed before `make` changes `d`, so offsets in `make` refer to the unmutated file.
TEST_P(Corrupt, IsRefusedAndLeavesNoOutput) {
    const Mutation m = GetParam();
    Bytes d = m.fixture ? readFile(fixture(m.fixture)) : Bytes();
    const auto tree = m.fixture ? parse(d) : std::vector<TBox>();
    m.make(d, tree);
    expectRefused(d);
}

// Each row damages one thing the loader must check. Where a count is given, its byte size also
// overflows: 0x40000000 stco entries of 4 bytes come to 2^32, and 0x20000001 co64 entries of 8
// bytes come to 2^32 + 8.
static const Mutation kMutations[] = {
    {"empty_file", nullptr, [](Bytes&, const std::vector<TBox>&) {}},
    {"not_an_mp4", nullptr, [](Bytes& d, const std::vector<TBox>&) { appendStr(d, "hello, this is plain text\n"); }},
    {"truncated_in_moov", "av_fast", [](Bytes& d, const std::vector<TBox>& t) { d.resize(find(t, "moov")->pos + 100); }},
    {"truncated_mdat", "av_fast", [](Bytes& d, const std::vector<TBox>&) { d.resize(d.size() - 100); }},
    {"moov_past_file", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) { put32(d, find(t, "moov")->pos, uint32_t(d.size() + 1)); }},
    {"trak_past_moov", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) { put32(d, find(t, "trak")->pos, uint32_t(find(t, "moov")->size)); }},
    {"stsz_past_stbl", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) {
         const TBox* stbl = find(t, "stbl");
         // stsz sits after other stbl children, so giving it stbl's whole size runs past stbl's
         // end.
         put32(d, stbl->child("stsz")->pos, uint32_t(stbl->size));
     }},
    {"size_zero_child", "av_fast", [](Bytes& d, const std::vector<TBox>& t) { put32(d, find(t, "stsz")->pos, 0); }},
    {"size_below_header", "av_fast", [](Bytes& d, const std::vector<TBox>& t) { put32(d, find(t, "stts")->pos, 7); }},
    {"large_size_below_16", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) {
         const uint64_t p = find(t, "ftyp")->pos;
         // A size of 1 means the real size follows as 64 bits at offset 8. A largesize of 8 is
         // smaller than that 16-byte header.
         put32(d, p, 1);
         put64(d, p + 8, 8);
     }},
    {"large_size_overflows", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) {
         // Same length as the 16 bytes of the ftyp it replaces; position + size wraps.
         const uint64_t p = find(t, "ftyp")->pos;
         put32(d, p, 1);
         // The new header is the same length as the bytes it overwrites, so only the size is
         // wrong.
         put64(d, p + 8, 0xFFFFFFFFFFFFFFF0ull);
     }},
    {"moov_large_size_past_file", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) {
         // A 16-byte header in place of moov's 8 bytes plus the first child's header.
         const uint64_t p = find(t, "moov")->pos;
         put32(d, p, 1);
         // 2^40 bytes is far past the end of the fixture.
         put64(d, p + 8, uint64_t(1) << 40);
     }},
    {"stco_count_past_box", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) { put32(d, find(t, "stco")->pos + 12, 0x40000000); }},
    {"stco_count_one_too_many", "av_fast",
     [](Bytes& d, const std::vector<TBox>& t) {
         const TBox* s = find(t, "stco");
         // Offset 12 is the entry count, after the 8-byte header and 4 bytes of version and flags.
         // One more than stored makes the last 4-byte entry end past the box.
         put32(d, s->pos + 12, be32(d, s->pos + 12) + 1);
     }},
    {"co64_count_past_box", "co64", [](Bytes& d, const std::vector<TBox>& t) { put32(d, find(t, "co64")->pos + 12, 0x20000001); }},
    {"stco_too_short", nullptr,
     [](Bytes& d, const std::vector<TBox>&) {
         // The stco payload holds only version and flags, with no room for a count. An mdat is
         // present, so the short stco is the only defect.
         d = cat({box("ftyp", Bytes(8, 'i')), box("moov", box("trak", box("mdia", box("minf", box("stbl", box("stco", Bytes(4, 0))))))),
                  box("mdat", Bytes(4, 0))});
     }},
    {"no_moov", "av_fast", [](Bytes& d, const std::vector<TBox>& t) { d[find(t, "moov")->pos + 7] = 'x'; }},
    {"no_mdat", "av_fast", [](Bytes& d, const std::vector<TBox>& t) { d[find(t, "mdat")->pos + 7] = 'x'; }},
    {"nesting_too_deep", nullptr,
     [](Bytes& d, const std::vector<TBox>&) { d = cat({box("ftyp", Bytes(8, 'i')), box("moov", nested(200)), box("mdat", Bytes(4, 0))}); }},
    {"sa3d_channel_count_past_box", nullptr,
     [](Bytes& d, const std::vector<TBox>&) {
         Bytes sa3d = {0, 0, 0, 0, 0, 1, 0, 0, 0x7f, 0xff, 0xff, 0xff};
         // The 28-byte version-0 entry is otherwise well formed, so only the SA3D content is
         // wrong.
         d = soundMovie(box("SA3D", sa3d), 0, 28);
     }},
    {"sound_entry_shorter_than_fixed_part", nullptr,
     [](Bytes& d, const std::vector<TBox>&) { d = soundMovie({}, 1, 28); }},
    {"sound_entry_unsupported_version", nullptr,
     [](Bytes& d, const std::vector<TBox>&) { d = soundMovie(box("esds", Bytes(8, 0)), 7, 28); }},
};

// One test per mutation, each named after its row.
INSTANTIATE_TEST_SUITE_P(Inputs, Corrupt, ::testing::ValuesIn(kMutations),
                         [](const ::testing::TestParamInfo<Mutation>& i) { return std::string(i.param.name); });

TEST(CorruptSweep, EveryTruncationIsRefusedOrYieldsAPlayableFile) {
    const Bytes full = readFile(fixture("av_fast"));
    const auto tree = parse(full);
    TempDir dir;
    const std::string in = dir.file("in.mp4"), out = dir.file("out.mp4");
    MpegLogQuiet quiet;
    // A sweep through the file, plus every top-level box end (where a cut may be accepted)
    // and the whole file (which must be).
    std::set<size_t> lengths;
    // Cuts about every 1/97 of the file; for example, 10000 bytes gives step 104 and 97 cut
    // lengths below the full size.
    const size_t step = full.size() / 97 + 1;
    for (size_t len = 0; len < full.size(); len += step) lengths.insert(len);
    // Adds the end of each top-level box. The last box's end is the full length, which the sweep
    // loop never reaches.
    for (const TBox& b : tree) lengths.insert(size_t(b.pos + b.size));
    int accepted = 0;
    for (size_t len : lengths) {
        SCOPED_TRACE(len);
        const Bytes cut(full.begin(), full.begin() + len);
        ASSERT_TRUE(writeFile(in, cut));
        bool boundary = false;
        // A cut is a boundary when it ends exactly where some top-level box ends.
        for (const TBox& b : tree) boundary |= (b.pos + b.size == len);
        const int rc = inject_metadata(in.c_str(), out.c_str(), "");
        // Only boundary cuts may be accepted; a cut through the middle of a box must be refused.
        if (!boundary) EXPECT_LT(rc, 0);
        if (rc < 0) {
            // A refused run must leave the folder as it was.
            EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"in.mp4"});
        } else {
            // Accepted: the result plays, carries the metadata and holds every frame of the cut.
            ++accepted;
            // Only ffprobe's exit code counts; its listing is discarded.
            EXPECT_EQ(run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + out + "' >/dev/null"), 0);
            EXPECT_NE(probeSideData(out).find("equirectangular"), std::string::npos);
            // Compared with the cut input, not the full fixture, since the cut may hold fewer
            // frames.
            EXPECT_EQ(framemd5(out), framemd5(in));
        }
        ::unlink(out.c_str());
        // At the full length there is no byte to flip.
        if (len >= full.size()) continue;
        // The parser alone, from memory, with every byte flipped at this position as well.
        Bytes flipped = full;
        // Inverts every bit of the byte at this position, while the file keeps its full length.
        flipped[len] ^= 0xFF;
        QByteArray data(reinterpret_cast<const char*>(flipped.data()), int(flipped.size()));
        QBuffer buf(&data);
        buf.open(QIODevice::ReadOnly);
        // The loader may return null. The in-memory steps that follow have no expected result:
        // they must only run to completion.
        std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(buf));
        if (root) {
            mpeg4_add_spherical(root.get(), buf, generate_spherical_xml());
            QBuffer sink;
            sink.open(QIODevice::WriteOnly);
            root->save(buf, sink);
        }
    }
    // The whole file's length is among the cuts, so at least that one must have been accepted.
    EXPECT_GE(accepted, 1) << "not even the whole file was accepted";
}
