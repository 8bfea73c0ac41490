/*
 * Treats a whole file as a root container without a header of its own. load pre-scans the
 * top-level headers, trims a cut-short moov that follows a complete one, loads the rest and
 * records the first moov and first mdat. save pulls every chunk offset table into memory, then
 * alternates resize and compute_shift until no 32-bit table would overflow, and writes each
 * top-level box with the final shift, which maps each loaded box's source range to its
 * displacement in the new layout.
 */
#include "mpeg/container/mpeg4_container.h"

#include <QIODevice>
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "mpeg/container/mpeg_log.h"

Mpeg4Container::Mpeg4Container() { m_iHeaderSize = 0; }

Mpeg4Container::~Mpeg4Container() = default;

void Mpeg4Container::print_structure(const char* indent) const {
    std::printf("%smpeg4 [%" PRIu64 "]\n", indent ? indent : "", m_iContentSize);
    std::string deeper = std::string(indent ? indent : "") + " ";
    for (const Box* b : m_vContents) b->print_structure(deeper.c_str());
}

bool Mpeg4Container::merge(Box*) {
    mpegLog_error("Cannot merge mpeg4 files");
    return false;
}

// Size 1 means a 64-bit size follows the type, and size 0 means the box runs to end. Example: 00
// 00 00 01, a type, then the 64-bit value 4294967312 give that size with a 16-byte header.
bool Mpeg4Container::peek_top_level(QIODevice& file, uint64_t pos, uint64_t end, uint64_t* size, char type[5]) {
    if (pos > end || end - pos < 8 || !seekTo(file, pos)) return false;
    uint8_t h[16];
    if (!readExact(file, h, 8)) return false;
    uint64_t s = uint64_t(h[0]) << 24 | uint64_t(h[1]) << 16 | uint64_t(h[2]) << 8 | h[3];
    uint64_t header = 8;
    if (s == 1) {
        if (end - pos < 16 || !readExact(file, h + 8, 8)) return false;
        s = 0;
        for (int i = 8; i < 16; ++i) s = s << 8 | h[i];
        header = 16;
    } else if (s == 0) {
        s = end - pos;
    }
    // A size below its own header length could never advance the scan.
    if (s < header) return false;
    *size = s;
    std::memcpy(type, h + 4, 4);
    type[4] = 0;
    return true;
}

// Sequential devices are refused because loading seeks back and forth.
Mpeg4Container* Mpeg4Container::load(QIODevice& file, uint64_t, uint64_t) {
    if (!file.isOpen() || file.isSequential()) {
        mpegLog_error("Error, failed to load .mp4 file.");
        return nullptr;
    }
    uint64_t end = static_cast<uint64_t>(file.size());
    {
        uint64_t size = 0, moovEnd = 0;
        char type[5];
        // The scan stops at the first unreadable header or at a box that runs past the end; end
        // shrinks only when that box is a moov starting exactly where the previous complete moov
        // ended, so the cut-short tail is never parsed.
        for (uint64_t pos = 0; peek_top_level(file, pos, end, &size, type); pos += size) {
            const bool moov = std::memcmp(type, "moov", 4) == 0;
            if (size > end - pos) {
                if (moov && moovEnd == pos) {
                    mpegLog_trace("partial moov at %" PRIu64 " left out", pos);
                    end = pos;
                }
                break;
            }
            if (moov) moovEnd = pos + size;
        }
    }
    if (!seekTo(file, 0)) {
        mpegLog_error("Error, failed to load .mp4 file.");
        return nullptr;
    }
    LoadContext ctx;
    // A single box that fails to load fails the whole file, as load_multiple then returns an empty
    // list.
    std::vector<Box*> boxes = Container::load_multiple(file, 0, end, ctx);
    if (boxes.empty()) {
        mpegLog_error("Error, failed to load .mp4 file.");
        return nullptr;
    }
    std::unique_ptr<Mpeg4Container> root(new (std::nothrow) Mpeg4Container());
    if (!root) {
        clear(boxes);
        return nullptr;
    }
    root->m_vContents = std::move(boxes);
    uint64_t total = 0;
    for (Box* b : root->m_vContents) {
        // The first moov is the one players read (a later one is skipped as a duplicate).
        if (b->is("moov") && !root->m_pMoovBox) root->m_pMoovBox = b;
        // free and ftyp keep the last such top-level box, while moov and mdat keep the first.
        if (b->is("free")) root->m_pFreeBox = b;
        if (b->is("ftyp")) root->m_pFtypBox = b;
        if (b->is("mdat") && !root->m_pFirstMdatBox) root->m_pFirstMdatBox = b;
        total += b->size();
    }
    if (!root->m_pMoovBox) {
        mpegLog_error("Error, file does not contain moov box.");
        return nullptr;
    }
    if (!root->m_pFirstMdatBox) {
        mpegLog_error("Error, file does not contain mdat box.");
        return nullptr;
    }
    // Recorded before any edit; compute_shift falls back on it when the first mdat has no loaded
    // range.
    root->m_iFirstMdatPosition = root->m_pFirstMdatBox->content_start();
    root->m_iContentSize = total;
    root->m_iLoadedSize = total;
    mpegLog_trace("first mdat at %" PRIu64, root->m_iFirstMdatPosition);
    return root.release();
}

bool Mpeg4Container::is_fragmented() const {
    for (const Box* b : m_vContents)
        if (b->is("moof") || b->is("mfra")) return true;
    if (m_pMoovBox && m_pMoovBox->type() == constants::Container &&
        static_cast<const Container*>(m_pMoovBox)->child("mvex"))
        return true;
    return false;
}

OffsetShift Mpeg4Container::compute_shift() const {
    OffsetShift shift;
    uint64_t newPos = 0;
    bool mdatSeen = false;
    for (const Box* b : m_vContents) {
        // Boxes built in memory have a loaded size of 0: they get no range, yet their size still
        // pushes later boxes along.
        if (b->m_iLoadedSize > 0) {
            // Example: a moov at 32 that grows by 100 bytes moves an mdat loaded at 532 to 632, so
            // its range carries delta 100; a 100-byte shrink gives 2^64 - 100.
            const uint64_t delta = newPos - b->m_iPosition;  // modulo 2^64: a shrink subtracts
            shift.ranges.push_back({b->m_iPosition, b->m_iPosition + b->m_iLoadedSize, delta});
            if (b == m_pFirstMdatBox) {
                shift.fallback = delta;
                mdatSeen = true;
            }
        }
        newPos += b->size();
    }
    // Without a loaded first mdat, the fallback runs from the recorded first mdat position to the
    // end of the new layout.
    if (!mdatSeen) shift.fallback = newPos - m_iFirstMdatPosition;
    std::sort(shift.ranges.begin(), shift.ranges.end(),
              [](const OffsetShift::Range& a, const OffsetShift::Range& b) { return a.start < b.start; });
    return shift;
}

// Collects stco and co64 boxes at any depth, in tree order.
static void collectTables(Box* box, std::vector<Box*>& out) {
    if (box->is("stco") || box->is("co64")) out.push_back(box);
    if (box->type() == constants::Container)
        for (Box* c : static_cast<Container*>(box)->m_vContents) collectTables(c, out);
}

static uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Turns a 32-bit chunk offset table held in memory into a 64-bit one.
static bool widenTable(Box* t) {
    // Needs the contents in memory with a count already checked against the size. Example: count 3
    // with 4 trailing bytes turns 24 bytes of content into 8 + 24 + 4 = 36.
    const uint64_t count = be32(t->m_pContents + 4);
    const uint64_t used = 8 + count * 4;
    const uint64_t rest = t->m_iContentSize - used;
    const uint64_t size = 8 + count * 8 + rest;
    uint8_t* wide = new (std::nothrow) uint8_t[size];
    if (!wide) return false;
    std::memcpy(wide, t->m_pContents, 8);
    for (uint64_t i = 0; i < count; ++i) {
        uint8_t* d = wide + 8 + i * 8;
        // Each 64-bit entry is the old big-endian value with four zero high bytes.
        std::memset(d, 0, 4);
        std::memcpy(d + 4, t->m_pContents + 8 + i * 4, 4);
    }
    std::memcpy(wide + 8 + count * 8, t->m_pContents + used, rest);
    t->setName("co64");
    t->set(wide, size);
    return true;
}

bool Mpeg4Container::save(QIODevice& in, QIODevice& out) {
    // Chunk offset tables are small next to the media; holding them lets the
    // layout settle before anything is written.
    std::vector<Box*> tables;
    for (Box* b : m_vContents) collectTables(b, tables);
    for (Box* t : tables) {
        // Tables already held in memory are kept as they are.
        if (t->m_pContents) continue;
        uint8_t* data = new (std::nothrow) uint8_t[t->m_iContentSize];
        if (!data || !seekTo(in, t->content_start()) || !readExact(in, data, t->m_iContentSize)) {
            delete[] data;
            mpegLog_error("Error, cannot read chunk offset table at %" PRIu64, t->m_iPosition);
            return false;
        }
        t->set(data, t->m_iContentSize);
        const uint64_t width = t->is("co64") ? 8 : 4;
        // The count must fit the bytes after version, flags and count at 4 or 8 bytes per entry,
        // checked before any loop indexes the table.
        if (t->m_iContentSize < 8 || be32(data + 4) > (t->m_iContentSize - 8) / width) {
            mpegLog_error("Error, chunk offset count exceeds box size at %" PRIu64, t->m_iPosition);
            return false;
        }
    }

    // Widening a table grows the moov, which may push more offsets past 4 GiB;
    // each round widens at least one table, so this ends.
    OffsetShift shift;
    for (;;) {
        resize();
        shift = compute_shift();
        bool widened = false;
        for (Box* t : tables) {
            if (!t->is("stco")) continue;
            const uint64_t count = be32(t->m_pContents + 4);
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t v = be32(t->m_pContents + 8 + i * 4);
                // Only offsets that move forward can pass 32 bits; a shrink, stored modulo 2^64,
                // reads as a negative delta here.
                const int64_t delta = static_cast<int64_t>(shift.deltaFor(v));
                if (delta > 0 && v + static_cast<uint64_t>(delta) > UINT32_MAX) {
                    if (!widenTable(t)) return false;
                    mpegLog_trace("chunk offsets pass 4 GiB: stco at %" PRIu64 " becomes co64", t->m_iPosition);
                    widened = true;
                    // One overflowing entry settles this table; the scan goes on with the next
                    // table, and another round follows because sizes changed.
                    break;
                }
            }
        }
        if (!widened) break;
    }
    mpegLog_trace("first mdat moves by %" PRId64, static_cast<int64_t>(shift.fallback));

    for (const Box* b : m_vContents)
        if (!box_save(b, in, out, shift)) {
            mpegLog_error("Error, failed to write %s.", b->m_name);
            return false;
        }
    return true;
}
