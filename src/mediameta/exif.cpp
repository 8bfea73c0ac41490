// Exif APP1 segment reader and writer for JPEG files.
//
// The reader loads the whole APP1 segment (at most 64 KiB) into memory and
// checks every offset and length against it in 64-bit arithmetic, so a
// hostile file can neither make it read outside the segment nor make it
// allocate without bound. The writer lays the IFDs out from scratch.
#include "mediameta/exif.h"

#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Byte-order marks compared against the two bytes read big-endian from the TIFF header: II selects
// little-endian and MM big-endian, and scanSegments rejects any other value.
constexpr uint16_t kOrderII = 0x4949;
constexpr uint16_t kOrderMM = 0x4D4D;
// Caps how many marker segments scanSegments examines, so a file made of endless tiny segments
// cannot keep it looping; segments without a length field count toward the cap as well.
constexpr int kMaxSegmentsScanned = 1024;
// Widening BYTE values to 32 bits and duplicate entries pointing at the same
// data could otherwise turn one 64 KiB segment into gigabytes of tables.
constexpr uint64_t kReadBudgetBytes = 16u << 20;
// Largest value in bytes that createTagInfo, insertTagNodeToIfdTableArray and
// setThumbnailDataOnIfdTableArray accept, matching the 16-bit segment length.
constexpr uint32_t kMaxValueBytes = 0xFFFF;
const char kXmpPrefix[] = "http://ns.adobe.com/xap/";  // 24 bytes

// Read with relaxed ordering because it only switches extra printing on and off and orders no
// other data.
std::atomic<int> g_verbose{0};
// Guards g_state, which publish overwrites after each scan and setDefaultApp1SegmentHader resets.
std::mutex g_stateMutex;
// Starting state: little-endian, 0th IFD at offset 8, segment length 0, and the Exif, DQT and
// insert offsets all -1 (not found).
ExifSegmentState g_state = {kOrderII, 8, 0, -1, -1, -1};

// Result of one pass over the marker segments. Offsets are file positions of a marker's 0xFF byte,
// or -1 when nothing was found. Lengths are the 16-bit length field, which counts its own two
// bytes but not the marker.
struct Scan {
    uint16_t byteOrder = kOrderII;
    uint32_t ifd0Offset = 8;
    uint16_t segLength = 0;
    long exifOffset = -1;
    long dqtOffset = -1;
    long insertOffset = -1;
    long xmpOffset = -1;
    uint16_t xmpLength = 0;
};

// Copies the scan result into the shared state under the mutex; the XMP offset and length are not
// copied.
void publish(const Scan& s) {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_state.byteOrder = s.byteOrder;
    g_state.ifd0Offset = s.ifd0Offset;
    g_state.segmentLength = s.segLength;
    g_state.exifOffset = s.exifOffset;
    g_state.dqtOffset = s.dqtOffset;
    g_state.insertOffset = s.insertOffset;
}

bool verbose() { return g_verbose.load(std::memory_order_relaxed) != 0; }

// Types 1 to 10 are the ones typeSize gives a size for. parseIfd skips entries of any other type,
// and the public add functions refuse them.
bool isValidType(unsigned t) { return t >= 1 && t <= 10; }

// Bytes per value in the file. It is 0 for an unknown type, which makes every size computed from
// it 0.
unsigned typeSize(unsigned t) {
    switch (t) {
        case TYPE_BYTE: case TYPE_ASCII: case TYPE_SBYTE: case TYPE_UNDEFINED: return 1;
        case TYPE_SHORT: case TYPE_SSHORT: return 2;
        case TYPE_LONG: case TYPE_SLONG: return 4;
        case TYPE_RATIONAL: case TYPE_SRATIONAL: return 8;
        default: return 0;
    }
}

// ASCII and UNDEFINED values are kept as raw bytes in byteData. Every other type, including BYTE
// and SBYTE, is widened to one 32-bit word per value in numData.
bool isByteType(unsigned t) { return t == TYPE_ASCII || t == TYPE_UNDEFINED; }
bool isRational(unsigned t) { return t == TYPE_RATIONAL || t == TYPE_SRATIONAL; }

// Number of 32-bit words of numeric storage.
uint64_t numWords(unsigned type, uint32_t count) {
    // Rationals take a numerator word and a denominator word, so RATIONAL with count 3 needs 6
    // words, while SHORT with count 3 needs 3.
    return isRational(type) ? 2ull * count : uint64_t(count);
}

// ---- Scanning the marker segments -------------------------------------------

int readU8(FILE* fp) { return std::fgetc(fp); }

// JPEG segment lengths are always big-endian, whatever byte order the Exif data uses.
bool readBE16(FILE* fp, uint16_t* v) {
    uint8_t b[2];
    if (std::fread(b, 1, 2, fp) != 2) return false;
    *v = uint16_t((b[0] << 8) | b[1]);
    return true;
}

// APP0 through APP15.
bool isAppMarker(int m) { return m >= 0xE0 && m <= 0xEF; }

// Walks the marker segments up to the first scan. Returns 1 when an Exif
// APP1 segment was found (header validated), 0 when not, or an error.
// A new Exif segment belongs right after SOI and the leading APPn segments,
// i.e. before the first other marker, whatever it is (DQT, COM, DHT, ...).
int scanSegments(FILE* fp, Scan* s, bool wantXmp) {
    *s = Scan();
    const long base = std::ftell(fp);
    if (base < 0) return EXIF_ERR_READ;
    uint8_t soi[2];
    // The stream must begin with SOI at its current position; later seeks use the absolute
    // positions that ftell reports.
    if (std::fread(soi, 1, 2, fp) != 2) return EXIF_ERR_READ;
    if (soi[0] != 0xFF || soi[1] != 0xD8) return EXIF_ERR_NOT_JPEG;

    for (int i = 0; i < kMaxSegmentsScanned; ++i) {
        // The position of this marker's 0xFF byte, which the segment offsets record and from which
        // the seek to the next segment is computed.
        long markerPos = std::ftell(fp);
        int b = readU8(fp);
        if (b != 0xFF) break;  // end of data or not at a marker: stop looking
        int m = readU8(fp);
        while (m == 0xFF) {  // fill bytes
            // After fill bytes, the marker starts at the last 0xFF. For FF FF E1 at positions 100
            // to 102, markerPos becomes 101.
            markerPos = std::ftell(fp) - 1;
            m = readU8(fp);
        }
        if (m == EOF) break;
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;  // no length field
        // A second SOI ends the scan without recording an insert position.
        if (m == 0xD8) break;
        // EOI or SOS means no more header segments follow. If no other non-APP marker came before
        // it, a new Exif segment is inserted right here.
        if (m == 0xD9 || m == 0xDA) {
            if (s->insertOffset < 0) s->insertOffset = markerPos;
            break;
        }
        uint16_t len = 0;
        if (!readBE16(fp, &len)) break;
        // A length below 2 would make the next seek land inside this segment or before it.
        if (len < 2) return EXIF_ERR_NOT_JPEG;  // cannot be skipped
        // The first marker that is not APPn fixes where a new Exif segment is inserted. The first
        // DQT is also recorded.
        if (!isAppMarker(m)) {
            if (s->insertOffset < 0) s->insertOffset = markerPos;
            if (m == 0xDB && s->dqtOffset < 0) s->dqtOffset = markerPos;
        } else if (m == 0xE1) {
            // Peeks at up to 24 payload bytes to classify the APP1 segment as Exif (the "Exif\0"
            // start) or XMP (the full kXmpPrefix). Only the first segment of each kind is kept.
            // The read moves the file position, which the seek at the end of the iteration resets.
            uint8_t head[24];
            // len is at least 2 here, so len - 2 cannot wrap. For len 4, want is 2, got stays
            // below 5, and the segment matches neither kind.
            size_t want = std::min<size_t>(sizeof head, len - 2u);
            size_t got = std::fread(head, 1, want, fp);
            if (s->exifOffset < 0 && got >= 5 && !std::memcmp(head, "Exif\0", 5)) {
                s->exifOffset = markerPos;
                s->segLength = len;
            } else if (s->xmpOffset < 0 && got == 24 && !std::memcmp(head, kXmpPrefix, 24)) {
                s->xmpOffset = markerPos;
                s->xmpLength = len;
            }
        }
        // Stops early once Exif and the insert position are known, and also XMP when it was asked
        // for.
        if (s->exifOffset >= 0 && s->insertOffset >= 0 && (!wantXmp || s->xmpOffset >= 0)) break;
        // The next marker sits at markerPos + 2 + len; a marker at 2 with length 16 puts the next
        // one at 20. A seek past the end succeeds, and the next read then returns EOF, which ends
        // the loop.
        if (std::fseek(fp, markerPos + 2 + long(len), SEEK_SET) != 0) break;
    }

    // With no Exif segment the result is 0. insertOffset may still be set, and updateStream relies
    // on it to insert a new segment.
    if (s->exifOffset < 0) return 0;
    // The 18-byte header: marker, length, "Exif\0\0", byte order, 42, 0th IFD offset.
    uint8_t h[18];
    if (std::fseek(fp, s->exifOffset, SEEK_SET) != 0 || std::fread(h, 1, 18, fp) != 18)
        return EXIF_ERR_APP1_HEADER;
    // The length must cover its own 2 bytes, 6 for "Exif\0\0" and the 8-byte TIFF header, which
    // makes 16.
    if (s->segLength < 16) return EXIF_ERR_APP1_HEADER;
    // The byte-order bytes are always read big-endian and compared with the constants. The magic
    // 42 and the IFD offset are then read in the order they name.
    uint16_t order = uint16_t((h[10] << 8) | h[11]);
    bool big = order == kOrderMM;
    if (order != kOrderII && !big) return EXIF_ERR_APP1_HEADER;
    uint16_t magic = big ? uint16_t((h[12] << 8) | h[13]) : uint16_t(h[12] | (h[13] << 8));
    if (magic != 42) return EXIF_ERR_APP1_HEADER;
    s->byteOrder = order;
    // Like every offset inside the segment, this is relative to the byte-order field, which is the
    // start of the TIFF data.
    s->ifd0Offset = big ? (uint32_t(h[14]) << 24 | uint32_t(h[15]) << 16 | uint32_t(h[16]) << 8 | h[17])
                        : (uint32_t(h[17]) << 24 | uint32_t(h[16]) << 16 | uint32_t(h[15]) << 8 | h[14]);
    return 1;
}

// ---- Tables -----------------------------------------------------------------

void freeTagNode(TagNodeInfo* t) {
    // Frees a node's byte or numeric storage and then the node itself; a null node is ignored.
    if (!t) return;
    std::free(t->numData);
    std::free(t->byteData);
    std::free(t);
}

// Frees every tag in the list, then the thumbnail copy and the table.
void freeIfd(IfdTable* ifd) {
    if (!ifd) return;
    TagNodeInfo* t = ifd->tags;
    while (t) {
        TagNodeInfo* n = t->next;
        freeTagNode(t);
        t = n;
    }
    std::free(ifd->thumbnail);
    std::free(ifd);
}

// Appends at the tail by walking the list, so each call costs one pass. The node's old links are
// discarded.
void appendTag(IfdTable* ifd, TagNodeInfo* node) {
    node->next = nullptr;
    node->prev = nullptr;
    if (!ifd->tags) {
        ifd->tags = node;
    } else {
        TagNodeInfo* t = ifd->tags;
        while (t->next) t = t->next;
        t->next = node;
        node->prev = t;
    }
    ifd->tagCount++;
}

// Rebuilds an IFD's list from nodes in order (linear, for tables of thousands of entries).
void relinkTags(IfdTable* ifd, const std::vector<TagNodeInfo*>& nodes) {
    ifd->tags = nullptr;
    TagNodeInfo* prev = nullptr;
    for (TagNodeInfo* n : nodes) {
        n->prev = prev;
        n->next = nullptr;
        if (prev) prev->next = n; else ifd->tags = n;
        prev = n;
    }
    // tagCount is 16 bits wide, so it stays exact only while the list holds at most 0xFFFF nodes.
    // parseIfd cannot exceed that, and fixLengthAndOffsets refuses far fewer.
    ifd->tagCount = uint16_t(nodes.size());
}

// Detaches the node without freeing it. The count never goes below zero.
void unlinkTag(IfdTable* ifd, TagNodeInfo* t) {
    if (t->prev) t->prev->next = t->next; else ifd->tags = t->next;
    if (t->next) t->next->prev = t->prev;
    t->prev = t->next = nullptr;
    if (ifd->tagCount) ifd->tagCount--;
}

// Arrays end at a null entry; a null array counts as empty.
size_t arrayLength(IfdTableArray a) {
    size_t n = 0;
    if (a) while (a[n]) ++n;
    return n;
}

// Returns the first IFD of that kind; null for a null array or when none exists.
IfdTable* findIfd(IfdTableArray a, int kind) {
    if (!a) return nullptr;
    for (size_t i = 0; a[i]; ++i)
        if (a[i]->ifdType == kind) return a[i];
    return nullptr;
}

// Returns the first entry with this number, so later duplicates are never seen.
TagNodeInfo* findTag(const IfdTable* ifd, uint16_t tag) {
    if (!ifd) return nullptr;
    for (TagNodeInfo* t = ifd->tags; t; t = t->next)
        if (t->tag == tag) return t;
    return nullptr;
}

// First numeric value of a readable tag.
bool tagValue(const IfdTable* ifd, uint16_t tag, uint32_t* v) {
    const TagNodeInfo* t = findTag(ifd, tag);
    // An entry marked with an error, an empty entry, or one kept as bytes (ASCII, UNDEFINED) has
    // no numeric value. For a rational the value returned is the numerator.
    if (!t || t->error || !t->numData || t->count == 0) return false;
    *v = t->numData[0];
    return true;
}

// Storage starts zeroed. Byte types get count + 1 bytes, so the data is always NUL-terminated.
// Count 0 leaves both pointers null. If the data allocation fails, the node is freed and null is
// returned.
TagNodeInfo* allocTag(uint16_t tag, uint16_t type, uint32_t count) {
    TagNodeInfo* t = static_cast<TagNodeInfo*>(std::calloc(1, sizeof(TagNodeInfo)));
    if (!t) return nullptr;
    t->tag = tag;
    t->type = type;
    t->count = count;
    if (count == 0) return t;
    if (isByteType(type)) {
        t->byteData = static_cast<uint8_t*>(std::calloc(size_t(count) + 1, 1));
        if (!t->byteData) { std::free(t); return nullptr; }
    } else {
        t->numData = static_cast<uint32_t*>(std::calloc(size_t(numWords(type, count)), 4));
        if (!t->numData) { std::free(t); return nullptr; }
    }
    return t;
}

// Deep copy that includes the error flag; numeric storage is sized with numWords, so rationals
// copy both words.
TagNodeInfo* copyTag(const TagNodeInfo* src) {
    TagNodeInfo* t = allocTag(src->tag, src->type, src->count);
    if (!t) return nullptr;
    t->error = src->error;
    if (t->byteData && src->byteData) std::memcpy(t->byteData, src->byteData, src->count);
    if (t->numData && src->numData)
        std::memcpy(t->numData, src->numData, size_t(numWords(src->type, src->count)) * 4);
    return t;
}

int removeTags(IfdTable* ifd, uint16_t tag);

// Sets (or adds) a LONG tag with one value. Pointer and offset tags go through here: a
// second entry with the same number, or one of another shape, would be written with a
// stale or truncated offset, so the tag is rebuilt as the only one of its number.
int setLongTag(IfdTable* ifd, uint16_t tag, uint32_t value) {
    TagNodeInfo* t = findTag(ifd, tag);
    int same = 0;
    for (TagNodeInfo* u = ifd ? ifd->tags : nullptr; u; u = u->next) same += u->tag == tag;
    if (t && (same > 1 || t->type != TYPE_LONG || t->count != 1 || t->error || !t->numData)) {
        removeTags(ifd, tag);
        t = nullptr;
    }
    // After the checks above, the single remaining entry is LONG with count 1, so numData[0]
    // exists for the store below.
    if (!t) {
        t = allocTag(tag, TYPE_LONG, 1);
        if (!t) return EXIF_ERR_ADD_TAG;
        appendTag(ifd, t);
    }
    t->numData[0] = value;
    return 0;
}

// Removes and frees every entry with this number and returns how many there were; a null IFD gives
// 0.
int removeTags(IfdTable* ifd, uint16_t tag) {
    int n = 0;
    TagNodeInfo* t = ifd ? ifd->tags : nullptr;
    while (t) {
        TagNodeInfo* next = t->next;
        if (t->tag == tag) {
            unlinkTag(ifd, t);
            freeTagNode(t);
            ++n;
        }
        t = next;
    }
    return n;
}

// ---- Parsing ----------------------------------------------------------------

struct Reader {
    // View of the TIFF bytes that were actually read. size bounds every access, and budget is the
    // memory still allowed for tag values across all IFDs of one parse.
    const uint8_t* buf;
    uint64_t size;
    bool big;
    uint64_t budget;

    // The accessors do no bounds checks; callers check with fits first.
    uint16_t u16(uint64_t off) const {
        const uint8_t* p = buf + off;
        return big ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
    }
    uint32_t u32(uint64_t off) const { return u32p(buf + off); }
    uint32_t u32p(const uint8_t* p) const {
        return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                   : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
    }
    uint16_t u16p(const uint8_t* p) const {
        return big ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
    }
    // Written so off + len cannot overflow. With size 100, off 96 and len 8, off passes but 8 > 4
    // fails.
    bool fits(uint64_t off, uint64_t len) const { return off <= size && len <= size - off; }
};

void readValues(Reader& rd, TagNodeInfo* t, const uint8_t* entry) {
    // Computed in 64 bits, so a count near 2^32 times 8 bytes cannot wrap.
    const uint64_t total = uint64_t(t->count) * typeSize(t->type);
    const uint8_t* src = entry + 8;
    // Values of up to 4 bytes sit in the entry's own value field. SHORT with count 2 (4 bytes) is
    // inline; count 3 (6 bytes) is stored at an offset.
    if (total > 4) {
        uint32_t off = rd.u32p(entry + 8);
        if (!rd.fits(off, total)) { t->error = 1; return; }
        src = rd.buf + off;
    }
    // The cost is the memory allocated, not the file bytes. BYTE with count 1000 occupies 1000
    // bytes in the segment but costs 4000 against the budget.
    uint64_t cost = isByteType(t->type) ? total + 1 : numWords(t->type, t->count) * 4;
    // An entry over budget is kept but marked with an error, and the budget is left untouched.
    if (cost > rd.budget) { t->error = 1; return; }
    if (isByteType(t->type)) {
        t->byteData = static_cast<uint8_t*>(std::malloc(size_t(total) + 1));
        if (!t->byteData) { t->error = 1; return; }
        std::memcpy(t->byteData, src, size_t(total));
        t->byteData[total] = 0;
    } else {
        const uint64_t words = numWords(t->type, t->count);
        t->numData = static_cast<uint32_t*>(std::malloc(size_t(words) * 4));
        if (!t->numData) { t->error = 1; return; }
        for (uint64_t i = 0; i < words; ++i) {
            uint32_t v;
            switch (t->type) {
                case TYPE_BYTE: v = src[i]; break;
                // Signed types are sign-extended into the 32-bit word; dumpValues casts them back
                // when printing.
                case TYPE_SBYTE: v = uint32_t(int32_t(int8_t(src[i]))); break;
                case TYPE_SHORT: v = rd.u16p(src + 2 * i); break;
                case TYPE_SSHORT: v = uint32_t(int32_t(int16_t(rd.u16p(src + 2 * i)))); break;
                default: v = rd.u32p(src + 4 * i); break;
            }
            t->numData[i] = v;
        }
    }
    // The budget is charged only for values stored successfully.
    rd.budget -= cost;
}

const char* ifdName(int kind) {
    switch (kind) {
        case IFD_0TH: return "0th";
        case IFD_1ST: return "1st";
        case IFD_EXIF: return "Exif";
        case IFD_GPS: return "GPS";
        case IFD_INTEROP: return "Interoperability";
        default: return "unknown";
    }
}

int parseIfd(Reader& rd, uint32_t offset, int kind, IfdTable** out) {
    *out = nullptr;
    // The count and all n entries must lie inside the buffer, or the whole IFD is rejected.
    if (!rd.fits(offset, 2)) return EXIF_ERR_IFD;
    const uint16_t n = rd.u16(offset);
    if (!rd.fits(uint64_t(offset) + 2, uint64_t(n) * 12)) return EXIF_ERR_IFD;
    IfdTable* ifd = static_cast<IfdTable*>(std::calloc(1, sizeof(IfdTable)));
    if (!ifd) return EXIF_ERR_NO_MEMORY;
    ifd->ifdType = kind;
    std::vector<TagNodeInfo*> nodes;
    nodes.reserve(n);
    for (uint16_t i = 0; i < n; ++i) {
        const uint8_t* e = rd.buf + offset + 2 + 12u * i;
        uint16_t type = rd.u16p(e + 2);
        // Entries of unknown type are dropped, so tagCount can end up below n.
        if (!isValidType(type)) continue;
        TagNodeInfo* t = static_cast<TagNodeInfo*>(std::calloc(1, sizeof(TagNodeInfo)));
        // Links the nodes made so far into the table, so freeIfd also frees them.
        if (!t) {
            relinkTags(ifd, nodes);
            freeIfd(ifd);
            return EXIF_ERR_NO_MEMORY;
        }
        t->tag = rd.u16p(e);
        t->type = type;
        t->count = rd.u32p(e + 4);
        // A zero count keeps the entry but marks it with an error.
        if (t->count == 0) t->error = 1;
        else readValues(rd, t, e);
        nodes.push_back(t);
    }
    relinkTags(ifd, nodes);
    const uint64_t linkPos = uint64_t(offset) + 2 + uint64_t(n) * 12;
    // The link is read only when all 4 bytes are present; otherwise it is 0, meaning no following
    // IFD.
    ifd->nextIfdOffset = rd.fits(linkPos, 4) ? rd.u32(linkPos) : 0;
    // Only the 1st IFD carries a thumbnail. Both offset and length must be readable, nonzero and
    // inside the buffer, or no thumbnail is kept.
    if (kind == IFD_1ST) {
        uint32_t off = 0, len = 0;
        if (tagValue(ifd, TAG_JPEG_IF_OFFSET, &off) && tagValue(ifd, TAG_JPEG_IF_LENGTH, &len) &&
            off && len && rd.fits(off, len)) {
            ifd->thumbnail = static_cast<uint8_t*>(std::malloc(len));
            if (ifd->thumbnail) {
                std::memcpy(ifd->thumbnail, rd.buf + off, len);
                ifd->thumbnailSize = len;
            }
        }
    }
    *out = ifd;
    return 0;
}

// Builds a null-terminated array from the list. If allocation fails, it frees every IFD in the
// list.
IfdTableArray makeArray(const std::vector<IfdTable*>& v) {
    IfdTableArray a = static_cast<IfdTableArray>(std::calloc(v.size() + 1, sizeof(IfdTable*)));
    if (!a) {
        for (IfdTable* t : v) freeIfd(t);
        return nullptr;
    }
    for (size_t i = 0; i < v.size(); ++i) a[i] = v[i];
    return a;
}

// ---- Layout and writing -----------------------------------------------------

uint64_t dataBytes(const TagNodeInfo* t) {
    // Bytes a value takes after the entries, padded to even: ASCII with count 5 takes 6, and count
    // 4 takes 0 because it fits inline.
    uint64_t total = uint64_t(t->count) * typeSize(t->type);
    if (total <= 4) return 0;
    return (total + 1) & ~uint64_t(1);
}

uint64_t ifdSize(const IfdTable* ifd) {
    // Six bytes for the 2-byte count and the 4-byte link, plus 12 per entry. Three entries, one
    // being a 20-byte ASCII value, give 6 + 36 + 20 = 62.
    uint64_t size = 6 + 12ull * ifd->tagCount;
    for (const TagNodeInfo* t = ifd->tags; t; t = t->next) size += dataBytes(t);
    if (ifd->ifdType == IFD_1ST && ifd->thumbnail) size += ifd->thumbnailSize;
    return size;
}

// Drops unwritable tags and orders the entries by tag number, as TIFF requires.
// Returns the number of entries left.
size_t normaliseIfd(IfdTable* ifd) {
    std::vector<TagNodeInfo*> keep;
    TagNodeInfo* t = ifd->tags;
    while (t) {
        TagNodeInfo* next = t->next;
        // An entry is kept only if it has no error, a nonzero count, a known type and storage of
        // the matching kind, which buildSegment then writes.
        bool ok = !t->error && t->count && isValidType(t->type) &&
                  (isByteType(t->type) ? t->byteData != nullptr : t->numData != nullptr);
        if (ok) keep.push_back(t); else freeTagNode(t);
        t = next;
    }
    // A stable sort keeps duplicates of a tag number in their list order.
    std::stable_sort(keep.begin(), keep.end(),
                     [](const TagNodeInfo* a, const TagNodeInfo* b) { return a->tag < b->tag; });
    relinkTags(ifd, keep);
    return keep.size();
}

// Order of the IFD blocks in the segment. buildSegment walks the same order, since the offsets
// assigned here depend on it.
const int kLayoutOrder[] = {IFD_0TH, IFD_EXIF, IFD_INTEROP, IFD_GPS, IFD_1ST};

// Prepares an array for buildSegment. It places placeholder pointer tags and drops pointers to
// absent IFDs, then normalises each IFD, assigns offsets in layout order and finally fills the
// pointers and the thumbnail offset in.
int fixLengthAndOffsets(IfdTableArray array) {
    if (!array) return EXIF_ERR_ARGUMENT;
    IfdTable* ifd0 = findIfd(array, IFD_0TH);
    IfdTable* exif = findIfd(array, IFD_EXIF);
    IfdTable* interop = findIfd(array, IFD_INTEROP);
    IfdTable* gps = findIfd(array, IFD_GPS);
    IfdTable* ifd1 = findIfd(array, IFD_1ST);
    // Every other IFD hangs off the 0th one; the Interoperability IFD off the Exif one.
    if (!ifd0 && (exif || gps || ifd1)) return EXIF_ERR_ADD_TAG;
    if (interop && !exif) return EXIF_ERR_ADD_TAG;

    int rc = 0;
    if (ifd0) {
        // Placeholders of 0 are set first, so the pointer entries count in tagCount and ifdSize
        // before any offset is known.
        if (exif) rc |= setLongTag(ifd0, TAG_EXIF_IFD_POINTER, 0); else removeTags(ifd0, TAG_EXIF_IFD_POINTER);
        if (gps) rc |= setLongTag(ifd0, TAG_GPS_IFD_POINTER, 0); else removeTags(ifd0, TAG_GPS_IFD_POINTER);
    }
    if (exif) {
        if (interop) rc |= setLongTag(exif, TAG_INTEROP_IFD_POINTER, 0);
        else removeTags(exif, TAG_INTEROP_IFD_POINTER);
    }
    if (ifd1) {
        if (ifd1->thumbnail && ifd1->thumbnailSize) {
            rc |= setLongTag(ifd1, TAG_JPEG_IF_OFFSET, 0);
            rc |= setLongTag(ifd1, TAG_JPEG_IF_LENGTH, ifd1->thumbnailSize);
        } else {
            // A reference to a thumbnail that is not written would point into the image data.
            removeTags(ifd1, TAG_JPEG_IF_OFFSET);
            removeTags(ifd1, TAG_JPEG_IF_LENGTH);
        }
    }
    // Each failing setLongTag contributes a negative code, so any nonzero rc means a failure.
    if (rc) return EXIF_ERR_ADD_TAG;

    // More entries than fit one segment cannot be counted in 16 bits either.
    for (size_t i = 0; array[i]; ++i)
        if (normaliseIfd(array[i]) > (0xFFFF - 8 - 6) / 12) return EXIF_ERR_TOO_LARGE;

    // The first IFD starts right after the 8-byte TIFF header.
    uint64_t pos = 8;
    for (int kind : kLayoutOrder) {
        IfdTable* ifd = findIfd(array, kind);
        if (!ifd) continue;
        uint64_t size = ifdSize(ifd);
        // The segment length counts 2 length bytes and 6 header bytes, so the TIFF data can be at
        // most 0xFFFF - 8 bytes. A 0th IFD of 100 bytes gets offset 8, and the next IFD starts at
        // 108.
        if (pos + size > 0xFFFF - 8) return EXIF_ERR_TOO_LARGE;  // segment length is 16 bits
        ifd->offset = uint16_t(pos);
        ifd->length = uint16_t(size);
        pos += size;
    }
    if (ifd0) {
        // Only the 0th IFD's link is used; it chains to the 1st IFD, or ends the chain with 0.
        ifd0->nextIfdOffset = ifd1 ? ifd1->offset : 0;
        // findTag finds the placeholder that setLongTag made as the only entry with that number,
        // so numData exists.
        if (exif) findTag(ifd0, TAG_EXIF_IFD_POINTER)->numData[0] = exif->offset;
        if (gps) findTag(ifd0, TAG_GPS_IFD_POINTER)->numData[0] = gps->offset;
    }
    if (exif && interop) findTag(exif, TAG_INTEROP_IFD_POINTER)->numData[0] = interop->offset;
    if (ifd1 && ifd1->thumbnail && ifd1->thumbnailSize)
        findTag(ifd1, TAG_JPEG_IF_OFFSET)->numData[0] = ifd1->offset + ifd1->length - ifd1->thumbnailSize;
    return 0;
}

// Serialises into a growing byte vector in the byte order chosen by big.
struct Writer {
    std::vector<uint8_t> out;
    bool big;
    void u8(uint8_t v) { out.push_back(v); }
    void u16(uint16_t v) {
        if (big) { u8(uint8_t(v >> 8)); u8(uint8_t(v)); }
        else { u8(uint8_t(v)); u8(uint8_t(v >> 8)); }
    }
    void u32(uint32_t v) {
        if (big) { u16(uint16_t(v >> 16)); u16(uint16_t(v)); }
        else { u16(uint16_t(v)); u16(uint16_t(v >> 16)); }
    }
    // Byte types are copied raw. Numeric words are narrowed back to the type's size; each rational
    // word is written as 4 bytes.
    void values(const TagNodeInfo* t) {
        if (isByteType(t->type)) {
            out.insert(out.end(), t->byteData, t->byteData + t->count);
            return;
        }
        const uint64_t words = numWords(t->type, t->count);
        for (uint64_t i = 0; i < words; ++i) {
            switch (typeSize(t->type)) {
                case 1: u8(uint8_t(t->numData[i])); break;
                case 2: u16(uint16_t(t->numData[i])); break;
                default: u32(t->numData[i]); break;
            }
        }
    }
};

// Builds the APP1 segment from a laid-out array (fixLengthAndOffsets done).
std::vector<uint8_t> buildSegment(IfdTableArray array, uint16_t byteOrder) {
    Writer w;
    w.big = byteOrder == kOrderMM;
    uint64_t body = 0;
    // Sum of the IFD blocks as laid out by fixLengthAndOffsets.
    for (size_t i = 0; array[i]; ++i) body += array[i]->length;
    w.out.reserve(size_t(body) + 18);
    // Adds 2 length bytes, 6 for "Exif\0\0" and the 8-byte TIFF header: a body of 100 gives 116,
    // which is 118 bytes with the marker.
    const uint16_t segLen = uint16_t(16 + body);
    const uint8_t head[10] = {0xFF, 0xE1, uint8_t(segLen >> 8), uint8_t(segLen), 'E', 'x', 'i', 'f', 0, 0};
    w.out.insert(w.out.end(), head, head + 10);
    w.u8(uint8_t(byteOrder >> 8));
    w.u8(uint8_t(byteOrder));
    w.u16(42);
    w.u32(8);  // the 0th IFD is always laid out right after the header
    for (int kind : kLayoutOrder) {
        const IfdTable* ifd = findIfd(array, kind);
        if (!ifd) continue;
        w.u16(ifd->tagCount);
        // Out-of-line values begin after the count, the entries and the link, in entry order. That
        // matches the order of the second loop.
        uint32_t dataPos = ifd->offset + 6 + 12u * ifd->tagCount;
        for (const TagNodeInfo* t = ifd->tags; t; t = t->next) {
            w.u16(t->tag);
            w.u16(t->type);
            w.u32(t->count);
            uint64_t db = dataBytes(t);
            if (db) {
                w.u32(dataPos);
                dataPos += uint32_t(db);
            } else {
                size_t start = w.out.size();
                w.values(t);
                while (w.out.size() < start + 4) w.u8(0);
            }
        }
        // Only the 0th IFD links on; every other IFD ends its chain.
        w.u32(kind == IFD_0TH ? ifd->nextIfdOffset : 0);
        for (const TagNodeInfo* t = ifd->tags; t; t = t->next) {
            if (!dataBytes(t)) continue;
            w.values(t);
            // Odd sizes get a pad byte, matching the even rounding in dataBytes.
            if ((uint64_t(t->count) * typeSize(t->type)) & 1) w.u8(0);
        }
        // The thumbnail goes last, where fixLengthAndOffsets pointed the offset tag.
        if (kind == IFD_1ST && ifd->thumbnail)
            w.out.insert(w.out.end(), ifd->thumbnail, ifd->thumbnail + ifd->thumbnailSize);
    }
    return w.out;
}

// Copies [from, to) from in to out, or up to the end of the file when to is negative. End of file
// before to ends the copy without an error, and a read error returns false.
bool copyRange(FILE* in, FILE* out, long from, long to) {
    if (std::fseek(in, from, SEEK_SET) != 0) return false;
    char buf[8192];
    long left = to < 0 ? -1 : to - from;
    while (left != 0) {
        size_t want = sizeof buf;
        if (left > 0 && long(want) > left) want = size_t(left);
        size_t n = std::fread(buf, 1, want, in);
        if (n == 0) return !std::ferror(in);
        if (std::fwrite(buf, 1, n, out) != n) return false;
        if (left > 0) left -= long(n);
    }
    return true;
}

// Writes out through the atomic-write helper: the content appears under the name only when
// complete; a replaced file keeps its mode, a link is followed, a folder or device refused.
class AtomicOutput {
public:
    // The descriptor is duplicated, so closing the FILE leaves the helper's own descriptor open.
    // On any failure file() returns null.
    explicit AtomicOutput(const char* path) {
        file_ = atomicFile_create(path, 0666, nullptr);
        if (!file_) return;
        const int fd = dup(atomicFile_fd(file_));
        fp_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
        if (!fp_) {
            if (fd >= 0) close(fd);
            atomicFile_discard(file_);
            file_ = nullptr;
        }
    }
    // An output that was never committed is discarded, including after a write error.
    ~AtomicOutput() {
        if (fp_) std::fclose(fp_);
        atomicFile_discard(file_);
    }
    FILE* file() const { return fp_; }
    // fclose flushes buffered data first. If the flush fails, the output is discarded rather than
    // published. After a call, a second call returns false.
    bool commit() {
        if (!fp_) return false;
        const bool ok = std::fclose(fp_) == 0;
        fp_ = nullptr;
        AtomicFile* f = file_;
        file_ = nullptr;
        if (!ok) {
            atomicFile_discard(f);
            return false;
        }
        return atomicFile_commit(f) == ATOMIC_FILE_OK;
    }

private:
    AtomicFile* file_ = nullptr;
    FILE* fp_ = nullptr;
};

// Copies in to out leaving out [cutFrom, cutTo) and putting insert at cutFrom.
int spliceStream(FILE* in, FILE* out, long cutFrom, long cutTo, const std::vector<uint8_t>* insert) {
    if (!copyRange(in, out, 0, cutFrom)) return std::ferror(in) ? EXIF_ERR_READ : EXIF_ERR_WRITE;
    if (insert && !insert->empty() && std::fwrite(insert->data(), 1, insert->size(), out) != insert->size())
        return EXIF_ERR_WRITE;
    if (!copyRange(in, out, cutTo, -1)) return std::ferror(in) ? EXIF_ERR_READ : EXIF_ERR_WRITE;
    return 1;
}

int updateStream(FILE* in, FILE* out, IfdTableArray array) {
    Scan s;
    // The scan reads from in's current position, and the splice copies from offset 0, so in must
    // start at SOI.
    int rc = scanSegments(in, &s, false);
    publish(s);
    if (rc < 0) return rc;
    // Written in the byte order of the segment it replaces ("II" for a new one).
    std::vector<uint8_t> seg = buildSegment(array, s.byteOrder);
    // Replaces the old segment together with its 2-byte marker. Otherwise the new segment is
    // inserted at the insert position, where an empty cut drops nothing.
    if (rc == 1) return spliceStream(in, out, s.exifOffset, s.exifOffset + 2 + s.segLength, &seg);
    if (s.insertOffset < 0) return EXIF_ERR_NOT_JPEG;
    return spliceStream(in, out, s.insertOffset, s.insertOffset, &seg);
}

enum class Strip { Exif, Xmp };

// Copies inPath to outPath without the first Exif or XMP APP1 segment. When removing XMP, a broken
// Exif header is tolerated because only the XMP offsets are needed. If nothing is found it returns
// 0 and creates no output.
int removeSegment(const char* inPath, const char* outPath, Strip what) {
    if (!inPath || !outPath) return EXIF_ERR_ARGUMENT;
    FILE* in = std::fopen(inPath, "rb");
    if (!in) return EXIF_ERR_READ;
    Scan s;
    int rc = scanSegments(in, &s, what == Strip::Xmp);
    publish(s);
    if (rc < 0 && !(what == Strip::Xmp && rc == EXIF_ERR_APP1_HEADER)) {
        std::fclose(in);
        return rc;
    }
    long from = what == Strip::Exif ? s.exifOffset : s.xmpOffset;
    long len = what == Strip::Exif ? s.segLength : s.xmpLength;
    if (from < 0) {
        std::fclose(in);
        return 0;
    }
    AtomicOutput out(outPath);
    if (!out.file()) {
        std::fclose(in);
        return EXIF_ERR_WRITE;
    }
    // Cuts the marker plus the segment's length, and inserts nothing in its place.
    rc = spliceStream(in, out.file(), from, from + 2 + len, nullptr);
    std::fclose(in);
    if (rc == 1 && !out.commit()) rc = EXIF_ERR_WRITE;
    return rc;
}

// ---- Names and dumps --------------------------------------------------------

struct TagName {
    uint16_t tag;
    const char* name;
};

// Names for the 0th, 1st and Exif IFDs, searched linearly by getTagName.
const TagName kMainNames[] = {
    {256, "ImageWidth"}, {257, "ImageLength"}, {258, "BitsPerSample"}, {259, "Compression"},
    {262, "PhotometricInterpretation"}, {270, "ImageDescription"}, {271, "Make"}, {272, "Model"},
    {273, "StripOffsets"}, {274, "Orientation"}, {277, "SamplesPerPixel"}, {278, "RowsPerStrip"},
    {279, "StripByteCounts"}, {282, "XResolution"}, {283, "YResolution"}, {284, "PlanarConfiguration"},
    {296, "ResolutionUnit"}, {301, "TransferFunction"}, {305, "Software"}, {306, "DateTime"},
    {315, "Artist"}, {318, "WhitePoint"}, {319, "PrimaryChromaticities"}, {513, "JPEGInterchangeFormat"},
    {514, "JPEGInterchangeFormatLength"}, {529, "YCbCrCoefficients"}, {530, "YCbCrSubSampling"},
    {531, "YCbCrPositioning"}, {532, "ReferenceBlackWhite"}, {18246, "Rating"}, {33432, "Copyright"},
    {33434, "ExposureTime"}, {33437, "FNumber"}, {34665, "ExifIFDPointer"}, {34850, "ExposureProgram"},
    {34852, "SpectralSensitivity"}, {34853, "GPSInfoIFDPointer"}, {34855, "PhotographicSensitivity"},
    {34856, "OECF"}, {34864, "SensitivityType"}, {34865, "StandardOutputSensitivity"},
    {34866, "RecommendedExposureIndex"}, {34867, "ISOSpeed"}, {34868, "ISOSpeedLatitudeyyy"},
    {34869, "ISOSpeedLatitudezzz"}, {36864, "ExifVersion"}, {36867, "DateTimeOriginal"},
    {36868, "DateTimeDigitized"}, {37121, "ComponentsConfiguration"}, {37122, "CompressedBitsPerPixel"},
    {37377, "ShutterSpeedValue"}, {37378, "ApertureValue"}, {37379, "BrightnessValue"},
    {37380, "ExposureBiasValue"}, {37381, "MaxApertureValue"}, {37382, "SubjectDistance"},
    {37383, "MeteringMode"}, {37384, "LightSource"}, {37385, "Flash"}, {37386, "FocalLength"},
    {37396, "SubjectArea"}, {37500, "MakerNote"}, {37510, "UserComment"}, {37520, "SubSecTime"},
    {37521, "SubSecTimeOriginal"}, {37522, "SubSecTimeDigitized"}, {40960, "FlashPixVersion"},
    {40961, "ColorSpace"}, {40962, "PixelXDimension"}, {40963, "PixelYDimension"},
    {40964, "RelatedSoundFile"}, {40965, "InteroperabilityIFDPointer"}, {41483, "FlashEnergy"},
    {41484, "SpatialFrequencyResponse"}, {41486, "FocalPlaneXResolution"},
    {41487, "FocalPlaneYResolution"}, {41488, "FocalPlaneResolutionUnit"}, {41492, "SubjectLocation"},
    {41493, "ExposureIndex"}, {41495, "SensingMethod"}, {41728, "FileSource"}, {41729, "SceneType"},
    {41730, "CFAPattern"}, {41985, "CustomRendered"}, {41986, "ExposureMode"}, {41987, "WhiteBalance"},
    {41988, "DigitalZoomRatio"}, {41989, "FocalLengthIn35mmFormat"}, {41990, "SceneCaptureType"},
    {41991, "GainControl"}, {41992, "Contrast"}, {41993, "Saturation"}, {41994, "Sharpness"},
    {41995, "DeviceSettingDescription"}, {41996, "SubjectDistanceRange"}, {42016, "ImageUniqueID"},
    {42032, "CameraOwnerName"}, {42033, "BodySerialNumber"}, {42034, "LensSpecification"},
    {42035, "LensMake"}, {42036, "LensModel"}, {42037, "LensSerialNumber"}, {42240, "Gamma"},
};

// GPS names are indexed directly by tag number, from 0 to 31.
const char* const kGpsNames[] = {
    "GPSVersionID", "GPSLatitudeRef", "GPSLatitude", "GPSLongitudeRef", "GPSLongitude",
    "GPSAltitudeRef", "GPSAltitude", "GPSTimeStamp", "GPSSatellites", "GPSStatus",
    "GPSMeasureMode", "GPSDOP", "GPSSpeedRef", "GPSSpeed", "GPSTrackRef", "GPSTrack",
    "GPSImgDirectionRef", "GPSImgDirection", "GPSMapDatum", "GPSDestLatitudeRef",
    "GPSDestLatitude", "GPSDestLongitudeRef", "GPSDestLongitude", "GPSBearingRef", "GPSBearing",
    "GPSDestDistanceRef", "GPSDestDistance", "GPSProcessingMethod", "GPSAreaInformation",
    "GPSDateStamp", "GPSDifferential", "GPSHPositioningError",
};

const char* dumpTitle(int kind) {
    switch (kind) {
        case IFD_0TH: return "0TH";
        case IFD_1ST: return "1ST";
        case IFD_EXIF: return "EXIF";
        case IFD_GPS: return "GPS";
        case IFD_INTEROP: return "Interoperability";
        default: return "UNKNOWN";
    }
}

// Prints the values on one line with no newline. Entries marked with an error print "(error)".
void dumpValues(const TagNodeInfo* t, FILE* out) {
    if (t->error) {
        std::fputs("(error)", out);
        return;
    }
    if (t->type == TYPE_ASCII) {
        // Control characters from a file must not reach the terminal.
        std::fputc('[', out);
        // Printing stops at the first NUL or at count, whichever comes first. Control bytes print
        // as '.'.
        for (uint32_t i = 0; t->byteData && i < t->count && t->byteData[i]; ++i) {
            uint8_t c = t->byteData[i];
            std::fputc(c < 0x20 || c == 0x7F ? '.' : c, out);
        }
        std::fputc(']', out);
        return;
    }
    if (t->type == TYPE_UNDEFINED) {
        uint32_t i = 0;
        // Only the first 16 bytes are shown; printable ones as characters, the rest in hex.
        for (; t->byteData && i < t->count && i < 16; ++i) {
            uint8_t c = t->byteData[i];
            if (c >= 0x20 && c < 0x7F) std::fprintf(out, "%c ", c);
            else std::fprintf(out, "0x%02x ", c);
        }
        if (t->count > 16) std::fputs("(omitted)", out);
        return;
    }
    if (!t->numData) return;
    // Prints count values; rationals read two words per value.
    for (uint32_t i = 0; i < t->count; ++i) {
        const uint32_t* v = t->numData;
        switch (t->type) {
            // BYTE and SHORT are printed as unsigned 16-bit values.
            case TYPE_BYTE: case TYPE_SHORT: std::fprintf(out, "%hu ", (unsigned short)v[i]); break;
            case TYPE_LONG: std::fprintf(out, "%u ", v[i]); break;
            case TYPE_RATIONAL: std::fprintf(out, "%u/%u ", v[2 * i], v[2 * i + 1]); break;
            case TYPE_SBYTE: case TYPE_SLONG: std::fprintf(out, "%d ", int32_t(v[i])); break;
            case TYPE_SSHORT: std::fprintf(out, "%hd ", (short)int32_t(v[i])); break;
            case TYPE_SRATIONAL: std::fprintf(out, "%d/%d ", int32_t(v[2 * i]), int32_t(v[2 * i + 1])); break;
            default: break;
        }
    }
}

}  // namespace

// ---- Public interface ---------------------------------------------------------

void setVerbose(int v) { g_verbose.store(v ? 1 : 0); }
// Returns 0 or 1, since setVerbose stores only those.
int getVerbose(void) { return g_verbose.load(); }

// Restores the starting state, as if no file had been scanned.
void setDefaultApp1SegmentHader(void) {
    std::lock_guard<std::mutex> lock(g_stateMutex);
    g_state = ExifSegmentState{kOrderII, 8, 0, -1, -1, -1};
}

// Copies the state under the mutex; a null pointer is ignored.
void getExifSegmentState(ExifSegmentState* state) {
    if (!state) return;
    std::lock_guard<std::mutex> lock(g_stateMutex);
    *state = g_state;
}

// Parses the Exif segment of a JPEG stream into a null-terminated IFD array that the caller frees
// with freeIfdTableArray. *result is negative on error, 0 when the file has no Exif, and otherwise
// the number of IFDs. If a child IFD is broken, the array is still returned but *result stays
// EXIF_ERR_IFD.
IfdTableArray createIfdTableArrayFromStream(FILE* fp, int* result) {
    int dummy;
    if (!result) result = &dummy;
    if (!fp) { *result = EXIF_ERR_ARGUMENT; return nullptr; }
    Scan s;
    int rc = scanSegments(fp, &s, false);
    publish(s);
    // Without Exif this returns null with *result 0.
    if (rc <= 0) { *result = rc; return nullptr; }

    const bool big = s.byteOrder == kOrderMM;
    if (verbose()) {
        // Looks at the first byte of the value 1 in memory to report the host byte order.
        uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        std::printf("system: %s-endian\n", first ? "little" : "big");
        std::printf("  data: %s-endian\n", big ? "big" : "little");
    }
    // The TIFF structure: from the byte order field to the end of the segment.
    const size_t tiffSize = size_t(s.segLength) - 8;
    std::vector<uint8_t> buf(tiffSize);
    size_t got = 0;
    // Skips the marker, length and header (10 bytes). A short read shrinks rd.size, so every
    // bounds check uses only the bytes present.
    if (std::fseek(fp, s.exifOffset + 10, SEEK_SET) == 0) got = std::fread(buf.data(), 1, tiffSize, fp);
    // One budget is shared by all IFDs of this parse.
    Reader rd{buf.data(), got, big, kReadBudgetBytes};

    std::vector<IfdTable*> ifds;
    auto fail = [&](int kind) {
        if (verbose()) std::printf("critical error in %s IFD\n", ifdName(kind));
        *result = EXIF_ERR_IFD;
    };
    IfdTable* ifd0 = nullptr;
    // A broken 0th IFD is fatal. Out-of-memory is reported as such; anything else as EXIF_ERR_IFD.
    rc = parseIfd(rd, s.ifd0Offset, IFD_0TH, &ifd0);
    if (rc < 0) {
        fail(IFD_0TH);
        if (rc == EXIF_ERR_NO_MEMORY) *result = rc;
        return nullptr;
    }
    ifds.push_back(ifd0);
    *result = 0;
    uint32_t off = 0;
    // Only nonzero pointers are followed. The Interoperability IFD is looked for only inside a
    // parsed Exif IFD.
    if (tagValue(ifd0, TAG_EXIF_IFD_POINTER, &off) && off) {
        IfdTable* exif = nullptr;
        if (parseIfd(rd, off, IFD_EXIF, &exif) < 0) {
            fail(IFD_EXIF);
        } else {
            ifds.push_back(exif);
            uint32_t ioff = 0;
            if (tagValue(exif, TAG_INTEROP_IFD_POINTER, &ioff) && ioff) {
                IfdTable* interop = nullptr;
                if (parseIfd(rd, ioff, IFD_INTEROP, &interop) < 0) fail(IFD_INTEROP);
                else ifds.push_back(interop);
            }
        }
    }
    if (tagValue(ifd0, TAG_GPS_IFD_POINTER, &off) && off) {
        IfdTable* gps = nullptr;
        if (parseIfd(rd, off, IFD_GPS, &gps) < 0) fail(IFD_GPS);
        else ifds.push_back(gps);
    }
    // The 0th IFD's next link leads to the 1st IFD, which holds the thumbnail.
    if (ifd0->nextIfdOffset) {
        IfdTable* ifd1 = nullptr;
        if (parseIfd(rd, ifd0->nextIfdOffset, IFD_1ST, &ifd1) < 0) fail(IFD_1ST);
        else ifds.push_back(ifd1);
    }
    IfdTableArray array = makeArray(ifds);
    if (!array) { *result = EXIF_ERR_NO_MEMORY; return nullptr; }
    // For example, 0th, Exif and 1st parsed cleanly give 3.
    if (*result == 0) *result = int(ifds.size());
    return array;
}

// Opens the file, parses it with createIfdTableArrayFromStream and closes it; the result codes are
// the same.
IfdTableArray createIfdTableArray(const char* path, int* result) {
    int dummy;
    if (!result) result = &dummy;
    if (!path) { *result = EXIF_ERR_ARGUMENT; return nullptr; }
    FILE* fp = std::fopen(path, "rb");
    if (!fp) {
        *result = EXIF_ERR_READ;
        return nullptr;
    }
    IfdTableArray a = createIfdTableArrayFromStream(fp, result);
    std::fclose(fp);
    return a;
}

// Frees every IFD, then the array; null is ignored.
void freeIfdTableArray(IfdTableArray array) {
    if (!array) return;
    for (size_t i = 0; array[i]; ++i) freeIfd(array[i]);
    std::free(array);
}

// A null IFD gives 0.
int getIfdType(const IfdTable* ifd) { return ifd ? ifd->ifdType : 0; }

// Returns a copy that the caller releases with freeTagInfo. Missing, empty and error-marked
// entries give null.
TagNodeInfo* getTagInfo(IfdTableArray array, int ifdType, uint16_t tag) {
    const TagNodeInfo* t = findTag(findIfd(array, ifdType), tag);
    if (!t || t->count == 0 || t->error) return nullptr;
    return copyTag(t);
}

// Returns the node inside the table, which the table owns and frees; it may carry an error.
TagNodeInfo* getTagInfoFromIfd(IfdTable* ifd, uint16_t tag) { return findTag(ifd, tag); }

void freeTagInfo(TagNodeInfo* tag) { freeTagNode(tag); }

// Entries marked with an error count as present.
int queryTagNodeIsExist(IfdTableArray array, int ifdType, uint16_t tag) {
    return findTag(findIfd(array, ifdType), tag) ? 1 : 0;
}

// Returns a zeroed value buffer for the caller to fill before insertTagNodeToIfdTableArray copies
// it in.
TagNodeInfo* createTagInfo(uint16_t tag, uint16_t type, uint32_t count, int* result) {
    int dummy;
    if (!result) result = &dummy;
    if (!isValidType(type)) { *result = EXIF_ERR_TAG_TYPE; return nullptr; }
    if (count == 0) { *result = EXIF_ERR_TAG_COUNT; return nullptr; }
    // No value larger than one segment can ever be written.
    if (uint64_t(count) * typeSize(type) > kMaxValueBytes) { *result = EXIF_ERR_ARGUMENT; return nullptr; }
    TagNodeInfo* t = allocTag(tag, type, count);
    *result = t ? 0 : EXIF_ERR_NO_MEMORY;
    return t;
}

// Adds a copy, so the caller keeps ownership of tag. A tag number already in the IFD is refused,
// and the copy's error flag is cleared.
int insertTagNodeToIfdTableArray(IfdTableArray array, int ifdType, const TagNodeInfo* tag) {
    if (!array || !tag) return EXIF_ERR_ARGUMENT;
    IfdTable* ifd = findIfd(array, ifdType);
    if (!ifd) return EXIF_ERR_NO_IFD;
    if (!isValidType(tag->type)) return EXIF_ERR_TAG_TYPE;
    if (tag->count == 0) return EXIF_ERR_TAG_COUNT;
    if (uint64_t(tag->count) * typeSize(tag->type) > kMaxValueBytes) return EXIF_ERR_ARGUMENT;
    if (isByteType(tag->type) ? !tag->byteData : !tag->numData) return EXIF_ERR_ARGUMENT;
    if (findTag(ifd, tag->tag)) return EXIF_ERR_EXISTS;
    // tagCount is 16 bits, so a full list cannot take another entry.
    if (ifd->tagCount == 0xFFFF) return EXIF_ERR_ADD_TAG;
    TagNodeInfo* node = copyTag(tag);
    if (!node) return EXIF_ERR_NO_MEMORY;
    node->error = 0;
    appendTag(ifd, node);
    return 0;
}

// Returns the number removed; an IFD kind that is absent gives 0.
int removeTagNodeFromIfdTableArray(IfdTableArray array, int ifdType, uint16_t tag) {
    if (!array) return EXIF_ERR_ARGUMENT;
    return removeTags(findIfd(array, ifdType), tag);
}

// Returns a new array with an empty IFD of that kind appended. On success the old array block is
// freed and only the returned pointer is valid; on failure the old array is left untouched. A null
// array counts as empty.
IfdTableArray insertIfdTableToIfdTableArray(IfdTableArray array, int ifdType, int* result) {
    int dummy;
    if (!result) result = &dummy;
    if (ifdType < IFD_0TH || ifdType > IFD_INTEROP) { *result = EXIF_ERR_ARGUMENT; return nullptr; }
    if (findIfd(array, ifdType)) { *result = EXIF_ERR_EXISTS; return nullptr; }
    const size_t n = arrayLength(array);
    IfdTableArray a = static_cast<IfdTableArray>(std::calloc(n + 2, sizeof(IfdTable*)));
    IfdTable* ifd = static_cast<IfdTable*>(std::calloc(1, sizeof(IfdTable)));
    if (!a || !ifd) {
        std::free(a);
        std::free(ifd);
        *result = EXIF_ERR_NO_MEMORY;
        return nullptr;
    }
    ifd->ifdType = ifdType;
    for (size_t i = 0; i < n; ++i) a[i] = array[i];
    a[n] = ifd;
    std::free(array);
    *result = 0;
    return a;
}

// Compacts the array in place and nulls the freed slots at the end. Returns how many IFDs were
// removed.
int removeIfdTableFromIfdTableArray(IfdTableArray array, int ifdType) {
    if (!array) return EXIF_ERR_ARGUMENT;
    int removed = 0;
    size_t w = 0;
    for (size_t r = 0; array[r]; ++r) {
        if (array[r]->ifdType == ifdType) {
            freeIfd(array[r]);
            ++removed;
        } else {
            array[w++] = array[r];
        }
    }
    for (size_t i = w; i < w + size_t(removed); ++i) array[i] = nullptr;
    return removed;
}

// Returns a malloc'd copy of the thumbnail and its size in *size. Without a 1st IFD or a thumbnail
// the result is EXIF_ERR_NO_IFD.
uint8_t* getThumbnailDataOnIfdTableArray(IfdTableArray array, unsigned* size, int* result) {
    int dummy;
    if (!result) result = &dummy;
    if (size) *size = 0;
    if (!array || !size) { *result = EXIF_ERR_ARGUMENT; return nullptr; }
    IfdTable* ifd1 = findIfd(array, IFD_1ST);
    if (!ifd1 || !ifd1->thumbnail || !ifd1->thumbnailSize) { *result = EXIF_ERR_NO_IFD; return nullptr; }
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(ifd1->thumbnailSize));
    if (!copy) { *result = EXIF_ERR_NO_MEMORY; return nullptr; }
    std::memcpy(copy, ifd1->thumbnail, ifd1->thumbnailSize);
    *size = ifd1->thumbnailSize;
    *result = 0;
    return copy;
}

// Replaces the thumbnail with a copy of data. The offset tag stays a 0 placeholder until
// fixLengthAndOffsets places the thumbnail.
int setThumbnailDataOnIfdTableArray(IfdTableArray array, const void* data, unsigned size) {
    if (!array || !data || size == 0 || size > kMaxValueBytes) return EXIF_ERR_ARGUMENT;
    IfdTable* ifd1 = findIfd(array, IFD_1ST);
    if (!ifd1) return EXIF_ERR_NO_IFD;
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size));
    if (!copy) return EXIF_ERR_NO_MEMORY;
    std::memcpy(copy, data, size);
    std::free(ifd1->thumbnail);
    ifd1->thumbnail = copy;
    ifd1->thumbnailSize = size;
    if (setLongTag(ifd1, TAG_JPEG_IF_LENGTH, size) || setLongTag(ifd1, TAG_JPEG_IF_OFFSET, 0))
        return EXIF_ERR_ADD_TAG;
    return 0;
}

// Lays out the array, then writes the modified stream to out. Returns 1 on success. in must be
// positioned at SOI.
int updateExifSegmentInJPEGStream(FILE* in, FILE* out, IfdTableArray array) {
    if (!in || !out || !array) return EXIF_ERR_ARGUMENT;
    int rc = fixLengthAndOffsets(array);
    if (rc < 0) return rc;
    return updateStream(in, out, array);
}

// Scans the input first, so no output file is created for a file that is not a JPEG. rewind is
// needed because updateStream scans again from the current position and splices from offset 0.
int updateExifSegmentInJPEGFile(const char* inPath, const char* outPath, IfdTableArray array) {
    if (!inPath || !outPath || !array) return EXIF_ERR_ARGUMENT;
    int rc = fixLengthAndOffsets(array);
    if (rc < 0) return rc;
    FILE* in = std::fopen(inPath, "rb");
    if (!in) return EXIF_ERR_READ;
    // Check the input before creating anything.
    Scan s;
    rc = scanSegments(in, &s, false);
    if (rc < 0 || (rc == 0 && s.insertOffset < 0)) {
        publish(s);
        std::fclose(in);
        return rc < 0 ? rc : EXIF_ERR_NOT_JPEG;
    }
    std::rewind(in);
    AtomicOutput out(outPath);
    if (!out.file()) {
        std::fclose(in);
        return EXIF_ERR_WRITE;
    }
    rc = updateStream(in, out.file(), array);
    std::fclose(in);
    if (rc == 1 && !out.commit()) rc = EXIF_ERR_WRITE;
    return rc;
}

// Returns 0 when the file has no Exif segment, and then writes nothing.
int removeExifSegmentFromJPEGFile(const char* in, const char* out) { return removeSegment(in, out, Strip::Exif); }

int removeAdobeMetadataSegmentFromJPEGFile(const char* in, const char* out) {
    return removeSegment(in, out, Strip::Xmp);
}

// Returns static strings, or "(unknown)". GPS names come by index, the Interoperability IFD knows
// tags 1 and 2, and every other kind uses the main table.
const char* getTagName(int ifdType, uint16_t tag) {
    if (ifdType == IFD_GPS) return tag < sizeof kGpsNames / sizeof kGpsNames[0] ? kGpsNames[tag] : "(unknown)";
    if (ifdType == IFD_INTEROP) {
        if (tag == 1) return "InteroperabilityIndex";
        if (tag == 2) return "InteroperabilityVersion";
        return "(unknown)";
    }
    for (const TagName& n : kMainNames)
        if (n.tag == tag) return n.name;
    return "(unknown)";
}

void dumpIfdTableToStream(const IfdTable* ifd, FILE* out) {
    if (!ifd || !out) return;
    // Verbose mode adds the entry count, the index, the hex tag, the type and the count to each
    // line.
    const bool v = verbose();
    std::fprintf(out, "\n{%s IFD}", dumpTitle(ifd->ifdType));
    if (v) std::fprintf(out, " tags=%u", unsigned(ifd->tagCount));
    std::fputc('\n', out);
    int i = 0;
    for (const TagNodeInfo* t = ifd->tags; t; t = t->next, ++i) {
        const char* name = getTagName(ifd->ifdType, t->tag);
        if (v) {
            std::fprintf(out, "tag[%02d] 0x%04X %s", i, unsigned(t->tag), name);
            std::fprintf(out, "\ttype=%u count=%u ", unsigned(t->type), t->count);
            std::fputs("val=", out);
        } else {
            std::fprintf(out, " - %s: ", name);
        }
        dumpValues(t, out);
        std::fputc('\n', out);
    }
}

void dumpIfdTable(const IfdTable* ifd) { dumpIfdTableToStream(ifd, stdout); }

void dumpIfdTableArray(IfdTableArray array) {
    if (!array) return;
    for (size_t i = 0; array[i]; ++i) dumpIfdTableToStream(array[i], stdout);
}

// Renders the dump into a buffer that the caller frees with free. Returns its length in bytes.
int getIfdTableDump(const IfdTable* ifd, char** text) {
    if (!ifd || !text) return EXIF_ERR_ARGUMENT;
    *text = nullptr;
    char* buf = nullptr;
    size_t len = 0;
    FILE* ms = open_memstream(&buf, &len);
    if (!ms) return EXIF_ERR_NO_MEMORY;
    dumpIfdTableToStream(ifd, ms);
    if (std::fclose(ms) != 0) {
        std::free(buf);
        return EXIF_ERR_NO_MEMORY;
    }
    *text = buf;
    return int(len);
}
