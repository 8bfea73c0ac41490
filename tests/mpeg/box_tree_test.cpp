// Box tree behaviour on small hand-built files, where each layout rule shows.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <cstring>
#include <memory>

#include "mp4_test_util.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/container/mpeg4_container.h"
#include "mpeg/metadata_utils.h"

using namespace mp4t;

namespace {

// Builds Bytes from a std::string; a string made from a literal stops at the literal's first zero
// byte.
Bytes str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes zeros(size_t n) { return Bytes(n, 0); }

// The hdlr payload is 8 zero bytes (version, flags and pre_defined), then the four-character
// handler type, then 13 zero bytes: 12 reserved bytes and the terminator of an empty name.
Bytes hdlr(const std::string& type) {
    Bytes p = zeros(8);
    appendStr(p, type);
    Bytes rest = zeros(13);
    p.insert(p.end(), rest.begin(), rest.end());
    return box("hdlr", p);
}

// The entry count is written separately from the entries, so a test can state a count that differs
// from how many entries the table really holds.
Bytes stco(const std::vector<uint32_t>& entries, uint32_t count) {
    Bytes p = zeros(4);
    append32(p, count);
    for (uint32_t e : entries) append32(p, e);
    return box("stco", p);
}

// Builds a minimal track, trak > mdia > (hdlr "vide", minf > stbl), wrapping the given sample
// table contents.
Bytes videoTrak(const Bytes& stbl) {
    return box("trak", box("mdia", cat({hdlr("vide"), box("minf", box("stbl", stbl))})));
}

// A box with a 16-byte header.
Bytes box64(const std::string& type, const Bytes& payload) {
    Bytes b;
    append32(b, 1);
    appendStr(b, type);
    append64(b, payload.size() + 16);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Keeps the input bytes, the device reading them and the loaded tree together, so the tree can go
// back to the same input when it saves.
struct Loaded {
    QBuffer in;
    std::unique_ptr<Mpeg4Container> root;
    QByteArray data;
    // The bytes are first copied into a QByteArray owned by the struct; the body then points the
    // read-only buffer at it.
    explicit Loaded(const Bytes& d) : data(reinterpret_cast<const char*>(d.data()), int(d.size())) {
        in.setData(data);
        in.open(QIODevice::ReadOnly);
        // load returns a null pointer when parsing fails; tests check root before using it.
        root.reset(Mpeg4Container::load(in));
    }
    // Injects and saves; returns the bytes written.
    Bytes injectAndSave() {
        mpeg4_add_spherical(root.get(), in, generate_spherical_xml());
        return save();
    }
    // Returns empty Bytes when the save fails, which is why callers assert the result is
    // non-empty.
    Bytes save() {
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        if (!root->save(in, out)) return {};
        const QByteArray& b = out.data();
        return Bytes(b.begin(), b.end());
    }
};

const Bytes kFtyp = box("ftyp", str("isom\0\0\2\0isomiso2"));

}  // namespace

TEST(BoxTree, SixteenByteHeaderKeptWithNewSizeAndOffsetsFollowTheGrowth) {
    // moov first, with a 64-bit size; the media follow it.
    const Bytes media = str("0123456789abcdef");
    // The first moov holds a placeholder offset only so its size is known. Rebuilding it with the
    // real offset keeps that size, because the entry width is fixed.
    Bytes moov = box64("moov", videoTrak(stco({0}, 1)));
    // The media start after ftyp, moov and the 8-byte mdat header.
    const uint32_t mediaAt = uint32_t(kFtyp.size() + moov.size() + 8);
    moov = box64("moov", videoTrak(stco({mediaAt}, 1)));
    const Bytes file = cat({kFtyp, moov, box("mdat", media)});

    Loaded t(file);
    ASSERT_TRUE(t.root);
    const Bytes out = t.injectAndSave();
    ASSERT_FALSE(out.empty());
    const uint64_t moovAt = kFtyp.size();
    EXPECT_EQ(be32(out, moovAt), 1u);
    EXPECT_EQ(std::string(out.begin() + moovAt + 4, out.begin() + moovAt + 8), "moov");
    EXPECT_EQ(be64(out, moovAt + 8), moov.size() + 454);  // no sample entry: V1 box only
    auto tree = parse(out);
    std::vector<const TBox*> tables;
    findAll(tree, "stco", tables);
    ASSERT_EQ(tables.size(), 1u);
    const uint64_t moved = chunkOffsets(out, *tables[0])[0];
    // The 454-byte uuid box lands inside moov, which comes before mdat, so every chunk offset has
    // to grow by the same amount.
    EXPECT_EQ(moved, mediaAt + 454u);
    EXPECT_EQ(Bytes(out.begin() + moved, out.begin() + moved + media.size()), media);
}

TEST(BoxTree, ChunkOffsetsPassing4GiBWidenTheTableInsteadOfWrapping) {
    // 0xFFFFFF00 plus a growth of 462 gives 0x1000000CE, which no longer fits in 32 bits. The
    // whole table therefore has to become co64.
    const uint32_t nearTop = 0xFFFFFF00u;
    const Bytes stbl = stco({0, nearTop}, 2);
    Bytes moov = box("moov", videoTrak(stbl));
    const uint32_t mediaAt = uint32_t(kFtyp.size() + moov.size() + 8);
    moov = box("moov", videoTrak(stco({mediaAt, nearTop}, 2)));
    const Bytes file = cat({kFtyp, moov, box("mdat", str("media data"))});

    Loaded t(file);
    ASSERT_TRUE(t.root);
    const Bytes out = t.injectAndSave();
    ASSERT_FALSE(out.empty());
    auto tree = parse(out);
    std::vector<const TBox*> stcoBoxes, co64Boxes;
    findAll(tree, "stco", stcoBoxes);
    findAll(tree, "co64", co64Boxes);
    ASSERT_TRUE(stcoBoxes.empty());
    ASSERT_EQ(co64Boxes.size(), 1u);
    // Widening turns each of the two 4-byte entries into 8 bytes, and the table sits inside moov
    // before the media. The shift is therefore 454 + 8 = 462.
    const uint64_t growth = 454 + 2 * 4;  // the V1 box and the wider entries
    const auto offsets = chunkOffsets(out, *co64Boxes[0]);
    ASSERT_EQ(offsets.size(), 2u);
    EXPECT_EQ(offsets[0], mediaAt + growth);
    EXPECT_EQ(offsets[1], uint64_t(nearTop) + growth);
    EXPECT_EQ(std::string(out.begin() + offsets[0], out.begin() + offsets[0] + 10), "media data");
}

TEST(BoxTree, RemovingABoxBeforeTheMediaMovesOffsetsBack) {
    // 32 payload bytes plus an 8-byte header make a 40-byte box between moov and mdat. Removing it
    // pulls the media 40 bytes closer to the start.
    const Bytes freeBox = box("free", zeros(32));
    Bytes moov = box("moov", videoTrak(stco({0}, 1)));
    const uint32_t mediaAt = uint32_t(kFtyp.size() + moov.size() + freeBox.size() + 8);
    moov = box("moov", videoTrak(stco({mediaAt}, 1)));
    Loaded t(cat({kFtyp, moov, freeBox, box("mdat", str("payload"))}));
    ASSERT_TRUE(t.root);
    t.root->remove("free");
    const Bytes out = t.save();
    std::vector<const TBox*> tables;
    auto tree = parse(out);
    findAll(tree, "stco", tables);
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(chunkOffsets(out, *tables[0])[0], mediaAt - 40u);
}

TEST(BoxTree, BytesAfterTheLastChunkOffsetAreKept) {
    // Count 1 in a table with room for 3: the box keeps the size it states.
    Bytes moov = box("moov", videoTrak(stco({0, 0xAAAAAAAA, 0xBBBBBBBB}, 1)));
    // The entries after the first are fixed marker values. Only entry 0 is a real offset, and only
    // it is expected to move.
    const uint32_t mediaAt = uint32_t(kFtyp.size() + moov.size() + 8);
    moov = box("moov", videoTrak(stco({mediaAt, 0xAAAAAAAA, 0xBBBBBBBB}, 1)));
    Loaded t(cat({kFtyp, moov, box("mdat", str("xyz"))}));
    ASSERT_TRUE(t.root);
    const Bytes out = t.injectAndSave();
    auto tree = parse(out);
    std::vector<const TBox*> tables;
    findAll(tree, "stco", tables);
    ASSERT_EQ(tables.size(), 1u);
    // 8 header bytes, 4 for version and flags, 4 for the count and 12 for three entries make 28
    // bytes. The stated size wins over the count.
    EXPECT_EQ(tables[0]->size, 8u + 8 + 12);
    // The first entry sits 16 bytes into the box, right after the header, version, flags and
    // count. The next two entries must come out untouched.
    EXPECT_EQ(be32(out, tables[0]->pos + 16), mediaAt + 454);
    EXPECT_EQ(be32(out, tables[0]->pos + 20), 0xAAAAAAAAu);
    EXPECT_EQ(be32(out, tables[0]->pos + 24), 0xBBBBBBBBu);
}

// Each case pairs the sound sample entry version, stored big-endian at byte 8 of the entry, with
// the expected fixed-part size. Version 3 has no known layout, so the load must fail.
TEST(BoxTree, SoundSampleEntryFixedPartFollowsItsVersion) {
    struct Case {
        int16_t version;
        uint64_t fixed;  // 0: the load fails
    };
    for (const Case c : {Case{0, 28}, Case{1, 44}, Case{2, 64}, Case{3, 0}}) {
        SCOPED_TRACE(c.version);
        // The entry body is sized to the fixed part of its own version. The version 3 case reuses
        // the 28-byte layout.
        Bytes entry = zeros(c.version == 1 ? 44 : c.version == 2 ? 64 : 28);
        entry[8] = uint8_t(c.version >> 8);
        entry[9] = uint8_t(c.version);
        const Bytes esds = box("esds", zeros(20));
        // Inside "wave", an mp4a of 12 bytes is a plain setting, not a sample entry.
        const Bytes wave = box("wave", cat({box("frma", str("mp4a")), box("mp4a", zeros(4)), esds}));
        const Bytes mp4a = box("mp4a", cat({entry, wave}));
        // stsd payload: zero version and flags, then an entry count of 1.
        Bytes stsdPayload = zeros(4);
        append32(stsdPayload, 1);
        const Bytes stsd = box("stsd", cat({stsdPayload, mp4a}));
        const Bytes moov = box("moov", box("trak", box("mdia", cat({hdlr("soun"), box("minf", box("stbl", stsd))}))));
        MpegLogQuiet quiet;
        Loaded t(cat({kFtyp, moov, box("mdat", str("a"))}));
        if (c.fixed == 0) {
            EXPECT_FALSE(t.root);
            continue;
        }
        ASSERT_TRUE(t.root);
        // The walk down from moov checks that each step is a Container before the static_cast, so
        // a wrongly typed node fails the assertion instead of being misread.
        Box* b = t.root->m_pMoovBox;
        for (const char* name : {"trak", "mdia", "minf", "stbl", "stsd", "mp4a"}) {
            ASSERT_EQ(b->type(), constants::Container) << name;
            b = static_cast<Container*>(b)->child(name);
            ASSERT_TRUE(b) << name;
        }
        ASSERT_EQ(b->type(), constants::Container);
        auto* sampleEntry = static_cast<Container*>(b);
        EXPECT_EQ(sampleEntry->m_iFixedPartSize, c.fixed);
        auto* w = static_cast<Container*>(sampleEntry->child("wave"));
        ASSERT_TRUE(w);
        Box* inner = w->child("mp4a");
        ASSERT_TRUE(inner);
        // The inner mp4a must stay a plain Box; reading it as a sample entry would be wrong for a
        // 4-byte payload.
        EXPECT_EQ(inner->type(), constants::Box);
        // Unchanged tree, unchanged bytes.
        EXPECT_EQ(t.save(), cat({kFtyp, moov, box("mdat", str("a"))}));
    }
}

TEST(BoxTree, EmptyContainerFailsTheLoad) {
    MpegLogQuiet quiet;
    // The same zero-entry stco track loads in the next tests. The failure here therefore comes
    // from the udta box with no children.
    Loaded t(cat({kFtyp, box("moov", cat({box("udta", {}), videoTrak(stco({}, 0))})), box("mdat", str("a"))}));
    EXPECT_FALSE(t.root);
}

TEST(BoxTree, AddingALeafNamedLikeAnExistingOneFailsAndMergeIntoRootIsRefused) {
    Loaded t(cat({kFtyp, box("moov", videoTrak(stco({}, 0))), box("mdat", str("a"))}));
    ASSERT_TRUE(t.root);
    auto* moov = static_cast<Container*>(t.root->m_pMoovBox);
    auto* trak = static_cast<Container*>(moov->child("trak"));
    const size_t before = trak->m_vContents.size();
    // When add fails, the caller still owns the box, hence the delete right after.
    Box* leaf = new Box();
    leaf->setName("mdia");  // mdia is a container in the tree: merging a leaf into it fails
    MpegLogQuiet quiet;
    EXPECT_FALSE(trak->add(leaf));
    delete leaf;
    EXPECT_EQ(trak->m_vContents.size(), before);

    std::unique_ptr<Box> free1(new Box());
    free1->setName("free");
    free1->m_iHeaderSize = 8;
    // After a successful add the tree owns the box, so the unique_ptr releases it. A second free
    // under the same name is refused and stays owned by free2.
    ASSERT_TRUE(trak->add(free1.release()));
    std::unique_ptr<Box> free2(new Box());
    free2->setName("free");
    EXPECT_FALSE(trak->add(free2.get()));
    EXPECT_EQ(trak->m_vContents.size(), before + 1);

    std::unique_ptr<Container> other(new Container());
    other->setName("moov");
    // Merging a container named moov into the root is refused. The call must return false rather
    // than end the process.
    EXPECT_FALSE(t.root->merge(other.get()));  // and the process is still here
}

TEST(BoxTree, UuidBoxesAreToldApartByTheirIdentifier) {
    Loaded t(cat({kFtyp, box("moov", videoTrak(stco({}, 0))), box("mdat", str("a"))}));
    ASSERT_TRUE(t.root);
    auto* trak = static_cast<Container*>(static_cast<Container*>(t.root->m_pMoovBox)->child("trak"));
    Box* other = new Box();
    other->setName("uuid");
    other->m_iHeaderSize = 8;
    // Setting the first of the 16 identifier bytes to 0x42 makes this uuid differ from the
    // spherical one, so both are accepted.
    uint8_t* id = new uint8_t[20]();
    id[0] = 0x42;
    other->set(id, 20);
    ASSERT_TRUE(trak->add(other));
    Box* sph = spherical_uuid(generate_spherical_xml());
    ASSERT_TRUE(trak->add(sph));
    Box* again = spherical_uuid(generate_spherical_xml());
    MpegLogQuiet quiet;
    // A second spherical box has the same identifier as the first and is refused. trak keeps its
    // mdia plus the two uuid boxes, three children in all.
    EXPECT_FALSE(trak->add(again));
    delete again;
    EXPECT_EQ(trak->m_vContents.size(), 3u);
}

TEST(BoxTree, PayloadsCopyExactlyAcrossBlockBoundaries) {
    // The sizes cover one byte and one block minus one, exactly one block and one block plus one.
    // This exercises the edges of the 16 MiB copy unit.
    const uint64_t block = 16ull * 1024 * 1024;
    TempDir dir;
    for (uint64_t size : {uint64_t(1), block - 1, block, block + 1}) {
        SCOPED_TRACE(size);
        QByteArray src(int(size), '\0');
        for (uint64_t i = 0; i < size; i += 4093) src[int(i)] = char(i * 7 + 1);
        // A marker in the last byte makes a short copy visible in the comparison.
        src[int(size - 1)] = 'E';
        // Memory devices take the block copy, plain files the kernel copy.
        QBuffer in(&src), out;
        in.open(QIODevice::ReadOnly);
        out.open(QIODevice::WriteOnly);
        ASSERT_TRUE(Box::tag_copy(in, out, size));
        EXPECT_TRUE(out.data() == src);

        const std::string a = dir.file("a"), b = dir.file("b");
        writeFile(a, Bytes(src.begin(), src.end()));
        QFile fin(QString::fromStdString(a)), fout(QString::fromStdString(b));
        ASSERT_TRUE(fin.open(QIODevice::ReadOnly));
        ASSERT_TRUE(fout.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The file output is framed by "hdr" and "end". This checks that tag_copy writes at the
        // current position and writes exactly size bytes, so the result is size + 6.
        ASSERT_TRUE(fout.write("hdr", 3) == 3);
        ASSERT_TRUE(Box::tag_copy(fin, fout, size));
        ASSERT_TRUE(fout.write("end", 3) == 3);
        fout.close();
        Bytes got = readFile(b);
        ASSERT_EQ(got.size(), size + 6);
        EXPECT_EQ(0, std::memcmp(got.data() + 3, src.constData(), size));
        EXPECT_EQ(std::string(got.end() - 3, got.end()), "end");
    }
}

TEST(BoxTree, SphericalXmlIsTheV1DocumentByteForByte) {
    const std::string expected =
        "<?xml version=\"1.0\"?><rdf:SphericalVideo\n"
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
        "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">"
        "<GSpherical:Spherical>true</GSpherical:Spherical>"
        "<GSpherical:Stitched>true</GSpherical:Stitched>"
        "<GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>"
        "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>"
        "</rdf:SphericalVideo>";
    // A 430-byte document, plus a 16-byte identifier and an 8-byte header, gives the 454-byte box
    // whose size the offset tests add.
    ASSERT_EQ(expected.size(), 430u);
    EXPECT_EQ(generate_spherical_xml(), expected);
    std::unique_ptr<Box> uuid(spherical_uuid(expected));
    EXPECT_EQ(uuid->size(), 454u);
    EXPECT_EQ(uuid->m_iHeaderSize, 8u);
    // A freshly built box has not been placed in a file yet, so its position is 0.
    EXPECT_EQ(uuid->m_iPosition, 0u);
    const uint8_t id[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93, 0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};
    // The payload starts with the 16-byte identifier, and the XML follows it directly.
    EXPECT_EQ(0, std::memcmp(uuid->m_pContents, id, 16));
    EXPECT_EQ(0, std::memcmp(uuid->m_pContents + 16, expected.data(), expected.size()));
}

namespace {

// Accepts a fixed number of bytes, then fails every write, like a full disk.
class FullDevice : public QBuffer {
public:
    explicit FullDevice(qint64 room) : m_room(room) {}

protected:
    // A write larger than the remaining room is rejected whole, never written in part. Every write
    // after that also fails.
    qint64 writeData(const char* data, qint64 len) override {
        if (len > m_room) return -1;
        m_room -= len;
        return QBuffer::writeData(data, len);
    }

private:
    qint64 m_room;
};

}  // namespace

TEST(BoxTree, AFailedWriteFailsTheSave) {
    Bytes moov = box("moov", videoTrak(stco({0}, 1)));
    const Bytes file = cat({kFtyp, moov, box("mdat", Bytes(100000, 7))});
    // Room 0 fails the first write. Room ftyp+moov+500 passes the grown moov (+454) and the mdat
    // header (+8) and then fails inside the media. The original file size is still 454 bytes short
    // of the output, so the last bytes fail.
    for (qint64 room : {qint64(0), qint64(20), qint64(kFtyp.size() + moov.size() + 500), qint64(file.size())}) {
        SCOPED_TRACE(room);
        Loaded t(file);
        ASSERT_TRUE(t.root);
        mpeg4_add_spherical(t.root.get(), t.in, generate_spherical_xml());
        FullDevice out(room);
        out.open(QIODevice::WriteOnly);
        MpegLogQuiet quiet;
        EXPECT_FALSE(t.root->save(t.in, out));
    }
}
