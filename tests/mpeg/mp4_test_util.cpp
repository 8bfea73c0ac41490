/*
 * Supports the MPEG injection tests with file and folder helpers, big-endian byte access, shell
 * commands and a small MP4 box walker of its own. parse builds a TBox tree from raw bytes,
 * descending only into known containers and sample entries. findAll, handler and chunkOffsets then
 * read from that tree together with the same byte buffer. The derived fixtures rewrite ffmpeg
 * output with these helpers and re-parse it. fixture makes each movie once in the build folder,
 * and framemd5, probeSideData and exif run the external tools whose output the tests compare.
 */
#include "mp4_test_util.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <stdexcept>

namespace mp4t {

// An unreadable path gives an empty buffer, not an error.
Bytes readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Truncates any existing file; the result is the stream state after the write, so a failed open or
// write returns false.
bool writeFile(const std::string& path, const Bytes& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(f);
}

bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Names in the folder without . and .., sorted so tests can compare them with fixed lists; a
// folder that cannot be opened gives an empty list.
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Big-endian read through at(), so reading past the end throws std::out_of_range.
uint32_t be32(const Bytes& d, uint64_t at) {
    return uint32_t(d.at(at)) << 24 | uint32_t(d.at(at + 1)) << 16 | uint32_t(d.at(at + 2)) << 8 | d.at(at + 3);
}
uint64_t be64(const Bytes& d, uint64_t at) { return uint64_t(be32(d, at)) << 32 | be32(d, at + 4); }
// Writes v big-endian, most significant byte first; the four target bytes must already exist.
void put32(Bytes& d, uint64_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) d.at(at + i) = uint8_t(v >> (24 - 8 * i));
}
void put64(Bytes& d, uint64_t at, uint64_t v) {
    put32(d, at, uint32_t(v >> 32));
    put32(d, at + 4, uint32_t(v));
}
// Grows the buffer first, then writes into the four new bytes.
void append32(Bytes& d, uint32_t v) {
    d.resize(d.size() + 4);
    put32(d, d.size() - 4, v);
}
void append64(Bytes& d, uint64_t v) {
    d.resize(d.size() + 8);
    put64(d, d.size() - 8, v);
}
void appendStr(Bytes& d, const std::string& s) { d.insert(d.end(), s.begin(), s.end()); }
// The size field counts the header too, so an 8-byte payload gives size 16.
Bytes box(const std::string& type, const Bytes& payload) {
    Bytes b;
    append32(b, uint32_t(payload.size() + 8));
    appendStr(b, type);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

// Runs cmd through the shell and collects only standard output. Returns the exit code, or -1 when
// popen fails or the process did not exit normally, as when it is killed by a signal.
int run(const std::string& cmd, std::string* out) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    int status = ::pclose(p);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const TBox* TBox::child(const std::string& t) const {
    for (const TBox& k : kids)
        if (k.type == t) return &k;
    return nullptr;
}

std::vector<const TBox*> TBox::children(const std::string& t) const {
    std::vector<const TBox*> v;
    for (const TBox& k : kids)
        if (k.type == t) v.push_back(&k);
    return v;
}

// Boxes whose payload is nothing but child boxes, descended into with no skip.
static const std::set<std::string> kPlain = {"moov", "trak", "mdia", "minf", "stbl", "edts", "dinf", "sv3d", "proj", "wave"};
// Visual sample entries, whose children start after 78 bytes of fixed fields.
static const std::set<std::string> kVisual = {"avc1", "avc3", "hvc1", "hev1", "mp4v"};
// Sound sample entries, whose fixed fields are 28, 44 or 64 bytes depending on their version.
static const std::set<std::string> kSound = {"mp4a", "sowt", "twos", "lpcm", "ulaw", "alaw", "in24", "in32", "fl32", "fl64", "raw "};

// Walks sibling boxes from pos to end and recurses with the box type as parent, so sample entries
// are recognised only directly under stsd.
static std::vector<TBox> parseRange(const Bytes& d, uint64_t pos, uint64_t end, const std::string& parent) {
    std::vector<TBox> list;
    // Fewer than 8 remaining bytes cannot hold a header and are ignored.
    while (pos + 8 <= end) {
        TBox b;
        b.pos = pos;
        b.size = be32(d, pos);
        b.type.assign(reinterpret_cast<const char*>(&d[pos + 4]), 4);
        b.hdr = 8;
        // Size 1 means a 64-bit size follows the type, which makes the header 16 bytes.
        if (b.size == 1) {
            b.size = be64(d, pos + 8);
            b.hdr = 16;
        }
        // Rejects sizes smaller than the header, including size 0 (box runs to end of file), and
        // boxes that overrun their parent; end - pos cannot underflow because pos + 8 <= end.
        if (b.size < b.hdr || b.size > end - pos) throw std::runtime_error("bad box in test walker");
        uint64_t skip = 0;
        bool descend = kPlain.count(b.type) > 0;
        if (b.type == "stsd") {
            descend = true;
            // stsd has version, flags and an entry count before its sample entries.
            skip = 8;
        } else if (parent == "stsd" && kVisual.count(b.type)) {
            descend = true;
            skip = 78;
        } else if (parent == "stsd" && kSound.count(b.type)) {
            descend = true;
            // The version is the top 16 bits of the word 8 bytes into the payload; version 1, for
            // example, skips 44 bytes.
            const int v = int16_t(be32(d, pos + b.hdr + 8) >> 16);
            skip = v == 0 ? 28 : v == 1 ? 44 : 64;
        }
        if (descend) b.kids = parseRange(d, pos + b.hdr + skip, pos + b.size, b.type);
        list.push_back(std::move(b));
        // Advances by the size just read; a size that passed the check is at least the header, so
        // the loop always moves forward.
        pos += list.back().size;
    }
    return list;
}

std::vector<TBox> parse(const Bytes& d) { return parseRange(d, 0, d.size(), ""); }

void findAll(const std::vector<TBox>& list, const std::string& type, std::vector<const TBox*>& out) {
    for (const TBox& b : list) {
        if (b.type == type) out.push_back(&b);
        findAll(b.kids, type, out);
    }
}

// Returns the handler type of mdia's hdlr, or an empty string when mdia or hdlr is missing.
std::string handler(const Bytes& d, const TBox& trak) {
    const TBox* mdia = trak.child("mdia");
    if (!mdia) return {};
    // hdlr is not descended into; find it by scanning mdia's direct payload.
    uint64_t pos = mdia->pos + mdia->hdr;
    while (pos + 8 <= mdia->pos + mdia->size) {
        uint32_t size = be32(d, pos);
        if (std::string(reinterpret_cast<const char*>(&d[pos + 4]), 4) == "hdlr")
            return std::string(reinterpret_cast<const char*>(&d[pos + 16]), 4);
        // A size under 8 would stall the scan or move it backwards, so the scan stops.
        if (size < 8) break;
        pos += size;
    }
    return {};
}

// The entry count follows the 4-byte version and flags; entries are 8 bytes wide in co64 and 4 in
// stco.
std::vector<uint64_t> chunkOffsets(const Bytes& d, const TBox& t) {
    std::vector<uint64_t> v;
    const uint64_t c = t.pos + t.hdr;
    const uint32_t n = be32(d, c + 4);
    for (uint32_t i = 0; i < n; ++i) v.push_back(t.type == "co64" ? be64(d, c + 8 + 8ull * i) : be32(d, c + 8 + 4ull * i));
    return v;
}

// ---- derived fixtures ----------------------------------------------------------

// Every stco becomes co64; moov lies before mdat, so entries move by the growth.
static Bytes toCo64(Bytes d) {
    std::vector<const TBox*> stco;
    auto tree = parse(d);
    findAll(tree, "stco", stco);
    // Ancestors of each table, found by position.
    struct Edit { uint64_t pos, size; std::vector<uint64_t> ancestors; };
    std::vector<Edit> edits;
    std::function<void(const std::vector<TBox>&, std::vector<uint64_t>&)> walk =
        [&](const std::vector<TBox>& list, std::vector<uint64_t>& path) {
            for (const TBox& b : list) {
                if (b.type == "stco") edits.push_back({b.pos, b.size, path});
                path.push_back(b.pos);
                walk(b.kids, path);
                path.pop_back();
            }
        };
    std::vector<uint64_t> path;
    walk(tree, path);
    // Tables are rewritten from last to first, so growing one never moves a table or ancestor not
    // yet edited, since all of those lie at lower offsets.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.pos > b.pos; });
    uint64_t growth = 0;
    for (const Edit& e : edits) {
        const uint32_t n = be32(d, e.pos + 12);
        // Keeps version, flags and entry count, then widens each 32-bit entry to 64 bits.
        Bytes payload(d.begin() + e.pos + 8, d.begin() + e.pos + 16);
        for (uint32_t i = 0; i < n; ++i) append64(payload, be32(d, e.pos + 16 + 4ull * i));
        Bytes nb = box("co64", payload);
        // Growth is 4 bytes per entry: 10 entries turn a 56-byte stco into a 96-byte co64, so g =
        // 40.
        const uint64_t g = nb.size() - e.size;
        d.erase(d.begin() + e.pos, d.begin() + e.pos + e.size);
        d.insert(d.begin() + e.pos, nb.begin(), nb.end());
        // Ancestor positions lie before the edit and are still valid; only their 32-bit size field
        // is raised.
        for (uint64_t a : e.ancestors) put32(d, a, be32(d, a) + uint32_t(g));
        growth += g;
    }
    std::vector<const TBox*> co64;
    // Shifting waits until every table is rewritten, because only then is the total growth known;
    // re-parsing finds the new co64 positions.
    tree = parse(d);
    findAll(tree, "co64", co64);
    for (const TBox* t : co64) {
        const uint32_t n = be32(d, t->pos + 12);
        for (uint32_t i = 0; i < n; ++i) put64(d, t->pos + 16 + 8ull * i, be64(d, t->pos + 16 + 8ull * i) + growth);
    }
    return d;
}

// "wide" (or ffmpeg's "free") + "mdat" (8 + 8 bytes) become one mdat with a 16-byte header: media stay put.
static Bytes toMdat16(Bytes d) {
    auto tree = parse(d);
    for (size_t i = 0; i + 1 < tree.size(); ++i) {
        // Needs an 8-byte wide or free box directly before an mdat with an 8-byte header, so the
        // two 16 bytes can be merged into one header.
        if ((tree[i].type == "wide" || tree[i].type == "free") && tree[i].size == 8 && tree[i + 1].type == "mdat" && tree[i + 1].hdr == 8) {
            const uint64_t p = tree[i].pos;
            // The new header starts 8 bytes earlier, so the size grows by 8: an mdat of 1000 bytes
            // becomes 1008 while its payload keeps its offset.
            const uint64_t s = tree[i + 1].size + 8;
            // Size 1 marks a 64-bit size stored in bytes 8 to 15.
            put32(d, p, 1);
            d[p + 4] = 'm', d[p + 5] = 'd', d[p + 6] = 'a', d[p + 7] = 't';
            put64(d, p + 8, s);
            return d;
        }
    }
    throw std::runtime_error("no wide+mdat pair");
}

// ftyp, wide, mdat, moov -> ftyp, wide, mdat(first half), moov, mdat(second half).
static Bytes splitMdat(const Bytes& d) {
    auto tree = parse(d);
    const TBox* mdat = nullptr;
    const TBox* moov = nullptr;
    for (const TBox& b : tree) {
        if (b.type == "mdat") mdat = &b;
        if (b.type == "moov") moov = &b;
    }
    // Only a movie with moov after its mdat can be split this way; any other layout throws.
    if (!mdat || !moov || moov->pos < mdat->pos) throw std::runtime_error("need moov after mdat");
    std::vector<const TBox*> tables;
    findAll(tree, "stco", tables);
    std::vector<uint64_t> all;
    for (const TBox* t : tables)
        for (uint64_t o : chunkOffsets(d, *t)) all.push_back(o);
    std::sort(all.begin(), all.end());
    // The split is the start of the median chunk, so no chunk is cut in two.
    const uint64_t split = all[all.size() / 2];
    const uint64_t mdatEnd = mdat->pos + mdat->size;
    Bytes newMoov(d.begin() + moov->pos, d.begin() + moov->pos + moov->size);
    // Chunks after the split move past moov and the new 8-byte mdat header, so a 3000-byte moov
    // moves them by 3008.
    const uint64_t moveBy = moov->size + 8;
    for (const TBox* t : tables) {
        // Position of the table inside the copied moov plus its 8-byte header; the entry count is
        // 4 bytes further on.
        const uint64_t at = t->pos - moov->pos + 8;
        const uint32_t n = be32(newMoov, at + 4);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t o = be32(newMoov, at + 8 + 4ull * i);
            // Only offsets at or after the split change; earlier chunks stay in the first mdat at
            // their old place.
            if (o >= split) put32(newMoov, at + 8 + 4ull * i, o + uint32_t(moveBy));
        }
    }
    Bytes out(d.begin(), d.begin() + split);
    // Shrinks the first mdat so it ends at the split, by rewriting its 32-bit size field.
    put32(out, mdat->pos, uint32_t(split - mdat->pos));
    out.insert(out.end(), newMoov.begin(), newMoov.end());
    append32(out, uint32_t(mdatEnd - split + 8));
    appendStr(out, "mdat");
    out.insert(out.end(), d.begin() + split, d.begin() + mdatEnd);
    // Anything that followed the old moov is kept at the end.
    out.insert(out.end(), d.begin() + moov->pos + moov->size, d.end());
    return out;
}

// Creates the fixture folder and its parents on each call; mkdir errors are ignored, so existing
// folders are fine.
static std::string fixtureDir() {
    std::string dir = std::string(HALVION_TEST_BINARY_DIR) + "/tests/mpeg/fixtures-v1";
    ::mkdir((std::string(HALVION_TEST_BINARY_DIR) + "/tests").c_str(), 0755);
    ::mkdir((std::string(HALVION_TEST_BINARY_DIR) + "/tests/mpeg").c_str(), 0755);
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

std::string fixture(const std::string& name) {
    const std::string dir = fixtureDir();
    const std::string path = dir + "/" + name + ".mp4";
    // Once made, a fixture is reused by every later call and test run in this build tree.
    if (fileExists(path)) return path;
    // Made under a private name and renamed: parallel tests may race for it.
    const std::string tmp = dir + "/." + name + "." + std::to_string(::getpid()) + ".mp4";
    const std::string ff = "ffmpeg -nostdin -v error -y ";
    // The generated input is a 160x80, one-second test pattern at 10 frames per second, with a
    // sine tone for the audio fixtures.
    const std::string v = "-f lavfi -i testsrc=s=160x80:d=1:r=10 ";
    const std::string v2 = "-f lavfi -i testsrc2=s=160x80:d=1:r=10 ";
    const std::string a = "-f lavfi -i sine=d=1:sample_rate=22050 ";
    const std::string x264 = "-c:v libx264 -preset ultrafast -g 5 -pix_fmt yuv420p ";
    std::string cmd;
    bool ok = true;
    // The _fast fixtures use faststart, which places moov before mdat; the others keep ffmpeg's
    // default, with moov after mdat.
    if (name == "v_last") cmd = ff + v + x264 + "-f mp4 " + tmp;
    else if (name == "v_fast") cmd = ff + v + x264 + "-movflags faststart -f mp4 " + tmp;
    else if (name == "av_last") cmd = ff + v + a + x264 + "-c:a aac -f mp4 " + tmp;
    else if (name == "av_fast") cmd = ff + v + a + x264 + "-c:a aac -movflags faststart -f mp4 " + tmp;
    else if (name == "two_video") cmd = ff + v + v2 + "-map 0 -map 1 " + x264 + "-movflags faststart -f mp4 " + tmp;
    else if (name == "mov_aac") cmd = ff + v + a + x264 + "-c:a aac -f mov " + tmp;
    else if (name == "fragmented") cmd = ff + v + x264 + "-movflags frag_keyframe+empty_moov -f mp4 " + tmp;
    if (!cmd.empty()) {
        ok = run(cmd) == 0;
    } else {
        // Derived fixtures are built from their base, which fixture makes first if needed.
        Bytes d;
        if (name == "co64") d = toCo64(readFile(fixture("av_fast")));
        else if (name == "mdat16") d = toMdat16(readFile(fixture("av_last")));
        else if (name == "split_mdat") d = splitMdat(readFile(fixture("av_last")));
        else throw std::runtime_error("unknown fixture " + name);
        ok = writeFile(tmp, d);
    }
    // Renaming publishes the finished file in one step; on any failure the private file is removed
    // and the caller gets an exception.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot make fixture " + name);
    }
    return path;
}

std::string framemd5(const std::string& path) {
    std::string out;
    // Hashes the decoded frames of every stream; stderr is dropped and the exit code ignored, so a
    // failed decode yields empty or partial text.
    run("ffmpeg -nostdin -v error -i '" + path + "' -map 0 -f framemd5 - 2>/dev/null", &out);
    return out;
}

std::string probeSideData(const std::string& path) {
    std::string out;
    // JSON with each stream's index, codec type and side data.
    run("ffprobe -v error -show_entries stream=index,codec_type:stream_side_data -of json '" + path + "'", &out);
    return out;
}

std::string exif(const std::string& path) {
    std::string out;
    // -G1 prefixes each tag with its group, as in [XMP-GSpherical], and -a keeps duplicate tags,
    // so per-track tags can be counted.
    run("exiftool -G1 -a -s '" + path + "'", &out);
    return out;
}

// mkdtemp replaces the XXXXXX in place; on failure m_path stays empty.
TempDir::TempDir() {
    char tmpl[] = "/tmp/halvion-mpeg-XXXXXX";
    if (::mkdtemp(tmpl)) m_path = tmpl;
}

// Removes the folder and everything in it, but only when creation succeeded.
TempDir::~TempDir() {
    if (!m_path.empty()) run("rm -rf '" + m_path + "'");
}

}  // namespace mp4t
