/*
 * Loads leaf boxes of an MPEG file from a source device and writes them to an output device,
 * rewriting chunk offset tables ("stco", "co64") on the way. Box::load reads and checks a header
 * through readHeader, then checks an offset table's entry count against its size, or reads a
 * "uuid" box's 16-byte extended type. save writes the header, then the in-memory payload, the
 * offset table with every entry moved by an OffsetShift, or the source bytes through tag_copy.
 * tag_copy tries copy_file_range between plain files and finishes with a buffered block copy.
 * box_save sends Container boxes to their own save.
 */
#include "mpeg/container/box.h"

#include <QFileDevice>
#include <QIODevice>
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <unistd.h>

#include "base/cli_text.h"
#include "mpeg/container/container.h"
#include "mpeg/container/mpeg_log.h"

// ---- OffsetShift -------------------------------------------------------------

OffsetShift OffsetShift::uniform(uint64_t delta) {
    // With no ranges, deltaFor returns this delta for every offset.
    OffsetShift s;
    s.fallback = delta;
    return s;
}

uint64_t OffsetShift::deltaFor(uint64_t offset) const {
    // Ranges are sorted and disjoint, so only the range just before the first one starting past
    // `offset` can hold it. Example: ranges [100,200) +10 and [300,400) +20; offset 350 steps back
    // to [300,400) and gets 20, while offset 250 steps back to [100,200), fails 250 < 200 and gets
    // the fallback.
    auto it = std::upper_bound(ranges.begin(), ranges.end(), offset,
                               [](uint64_t o, const Range& r) { return o < r.start; });
    if (it != ranges.begin()) {
        --it;
        if (offset < it->end) return it->delta;
    }
    return fallback;
}

bool OffsetShift::isIdentity() const {
    // Only when every delta is zero does apply return each offset unchanged.
    if (fallback != 0) return false;
    for (const Range& r : ranges)
        if (r.delta != 0) return false;
    return true;
}

// ---- Box ---------------------------------------------------------------------

Box::Box() = default;

Box::~Box() { delete[] m_pContents; }

int Box::type() const { return m_iType; }

void Box::print_structure(const char* indent) const {
    // Box names come from the file: escaped so that no control character reaches the terminal.
    std::printf("%s%s [%" PRIu64 ", %" PRIu64 "]\n", indent ? indent : "",
                cliText_escape(std::string(m_name, 4)).c_str(), m_iHeaderSize, m_iContentSize);
}

// Compares exactly four bytes, so `name` must hold at least four.
bool Box::is(const char* name) const { return std::memcmp(m_name, name, 4) == 0; }

void Box::setName(const char* name) {
    std::memcpy(m_name, name, 4);
    m_name[4] = 0;
}

bool Box::readExact(QIODevice& file, void* data, uint64_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // Pieces of at most 1 GiB keep each request within qint64. A read of 0 or -1 returns
        // false, leaving the bytes already read in `data` and the device moved past them.
        qint64 n = file.read(p, static_cast<qint64>(std::min<uint64_t>(size, 1ull << 30)));
        if (n <= 0) return false;
        p += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool Box::writeExact(QIODevice& file, const void* data, uint64_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        qint64 n = file.write(p, static_cast<qint64>(std::min<uint64_t>(size, 1ull << 30)));
        if (n <= 0) return false;
        p += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool Box::seekTo(QIODevice& file, uint64_t position) {
    // A position past INT64_MAX cannot be passed as qint64, so it fails here instead of turning
    // negative.
    if (position > static_cast<uint64_t>(INT64_MAX)) return false;
    // No seek is issued when the device already stands at `position`.
    if (static_cast<uint64_t>(file.pos()) == position) return true;
    return file.seek(static_cast<qint64>(position));
}

uint8_t Box::readUint8(QIODevice& file, bool* ok) {
    uint8_t b = 0;
    // `ok` is only ever lowered, so one flag can gather the failures of several reads, as
    // readUint64 and readHeader use it.
    if (!readExact(file, &b, 1) && ok) *ok = false;
    return b;
}

uint16_t Box::readUint16(QIODevice& file, bool* ok) {
    uint8_t b[2] = {};
    if (!readExact(file, b, 2) && ok) *ok = false;
    // Big-endian: the first byte is the high one. Bytes not read stay zero.
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t Box::readUint32(QIODevice& file, bool* ok) {
    uint8_t b[4] = {};
    if (!readExact(file, b, 4) && ok) *ok = false;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

uint64_t Box::readUint64(QIODevice& file, bool* ok) {
    bool good = true;
    // Both halves are read even after the first fails; `good` collects either failure.
    uint64_t hi = readUint32(file, &good);
    uint64_t lo = readUint32(file, &good);
    if (!good && ok) *ok = false;
    return hi << 32 | lo;
}

static void putBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

static void putBe64(uint8_t* p, uint64_t v) {
    putBe32(p, uint32_t(v >> 32));
    putBe32(p + 4, uint32_t(v));
}

static uint32_t getBe32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

static uint64_t getBe64(const uint8_t* p) { return uint64_t(getBe32(p)) << 32 | getBe32(p + 4); }

bool Box::writeUint8(QIODevice& file, uint8_t value) { return writeExact(file, &value, 1); }

bool Box::writeUint32(QIODevice& file, uint32_t value) {
    uint8_t b[4];
    putBe32(b, value);
    return writeExact(file, b, 4);
}

bool Box::writeUint64(QIODevice& file, uint64_t value) {
    uint8_t b[8];
    putBe64(b, value);
    return writeExact(file, b, 8);
}

uint32_t Box::uint32FromCont(uint64_t& offset) const {
    // The bound is checked by subtraction so that `offset + 4` cannot overflow. Example: content
    // size 10, offset 8: 10 - 8 = 2 < 4, so 0 is returned and `offset` stays 8.
    if (!m_pContents || offset > m_iContentSize || m_iContentSize - offset < 4) return 0;
    uint32_t v = getBe32(m_pContents + offset);
    offset += 4;
    return v;
}

uint64_t Box::uint64FromCont(uint64_t& offset) const {
    if (!m_pContents || offset > m_iContentSize || m_iContentSize - offset < 8) return 0;
    uint64_t v = getBe64(m_pContents + offset);
    offset += 8;
    return v;
}

bool Box::readHeader(QIODevice& file, uint64_t position, uint64_t end, Header& h) {
    // Until the name is read it holds four spaces.
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.name, "    ", 4);
    // `position > end` is tested first so that `end - position` cannot wrap.
    if (position > end || end - position < 8) {
        mpegLog_error("Error, truncated box header at %" PRIu64, position);
        return false;
    }
    // A failed seek leaves `ok` false; the reads that follow cannot set it back to true.
    bool ok = seekTo(file, position);
    h.size32 = readUint32(file, &ok);
    ok = ok && readExact(file, h.name, 4);
    if (!ok) {
        mpegLog_error("Error, cannot read box header at %" PRIu64, position);
        return false;
    }
    h.name[4] = 0;
    h.size = h.size32;
    h.headerSize = 8;
    // A 32-bit size of 1 means a 64-bit size follows the name, making a 16-byte header. A size of
    // 0 gets no special handling and is rejected below as smaller than the header.
    if (h.size32 == 1) {
        if (end - position < 16) {
            mpegLog_error("Error, truncated box header at %" PRIu64, position);
            return false;
        }
        h.size = readUint64(file, &ok);
        h.headerSize = 16;
        if (!ok) {
            mpegLog_error("Error, cannot read box header at %" PRIu64, position);
            return false;
        }
    }
    // Example: a stored size of 4 is below the 8-byte header and is rejected, so setLoaded's `size
    // - headerSize` never wraps.
    if (h.size < h.headerSize) {
        mpegLog_error("Error, invalid size %" PRIu64 " in %.4s at %" PRIu64, h.size, h.name, position);
        return false;
    }
    return true;
}

void Box::setLoaded(const Header& h, uint64_t position) {
    setName(h.name);
    m_iPosition = position;
    m_iHeaderSize = h.headerSize;
    m_iContentSize = h.size - h.headerSize;
    m_iLoadedSize = h.size;
}

static bool isChunkOffsetTable(const Box* b) { return b->is("stco") || b->is("co64"); }

Box* Box::load(QIODevice& file, uint64_t position, uint64_t end) {
    Header h;
    if (!readHeader(file, position, end, h)) return nullptr;
    // readHeader has ensured position <= end, so this subtraction cannot wrap.
    if (h.size > end - position) {
        mpegLog_error("Error: Leaf box size exceeds bounds.");
        return nullptr;
    }
    // On each early return below, the unique_ptr frees the box.
    std::unique_ptr<Box> box(new (std::nothrow) Box());
    if (!box) return nullptr;
    box->setLoaded(h, position);

    bool ok = true;
    if (isChunkOffsetTable(box.get())) {
        // The entry count drives the rewrite; it must agree with the box.
        const uint64_t width = box->is("co64") ? 8 : 4;
        // An offset table holds 4 bytes of version and flags, a 4-byte entry count, then `count`
        // entries of `width` bytes.
        if (box->m_iContentSize < 8) {
            mpegLog_error("Error, chunk offset table too short in %s at %" PRIu64, h.name, position);
            return nullptr;
        }
        ok = seekTo(file, box->content_start() + 4);
        uint64_t count = readUint32(file, &ok);
        // Dividing avoids overflow in count * width. Example: "stco" with 20 content bytes holds
        // at most (20 - 8) / 4 = 3 entries, so a count of 4 is rejected; fewer entries leave
        // trailing bytes.
        if (!ok || count > (box->m_iContentSize - 8) / width) {
            mpegLog_error("Error, chunk offset count %" PRIu64 " exceeds box size in %s at %" PRIu64, count,
                          h.name, position);
            return nullptr;
        }
    } else if (box->is("uuid") && box->m_iContentSize >= 16) {
        // The first 16 content bytes are the extended type.
        ok = seekTo(file, box->content_start()) && readExact(file, box->m_userType, 16);
        if (!ok) {
            mpegLog_error("Error, cannot read uuid at %" PRIu64, position);
            return nullptr;
        }
        box->m_bHasUserType = true;
    }
    mpegLog_trace("%s [%" PRIu64 "] at %" PRIu64, h.name, h.headerSize, position);
    // The caller takes ownership of the box.
    return box.release();
}

void Box::set(uint8_t* data, uint64_t size) {
    // The destructor frees the payload with delete[], so `data` must come from new[]. The header
    // size is kept, so size() follows the new payload.
    delete[] m_pContents;
    m_pContents = data;
    m_iContentSize = size;
    // If the new payload is shorter than 16 bytes, the earlier extended type and its flag stay as
    // they were.
    if (is("uuid") && data && size >= 16) {
        std::memcpy(m_userType, data, 16);
        m_bHasUserType = true;
    }
}

void Box::clear(std::vector<Box*>& list) {
    // The list owns its boxes; the virtual destructor also frees derived boxes.
    for (Box* b : list) delete b;
    list.clear();
}

bool Box::writeHeader(QIODevice& out) const {
    // The stored header size picks the form, so an 8-byte header is kept even when the content
    // grows, failing once the total no longer fits in 32 bits.
    if (m_iHeaderSize == 8) {
        const uint64_t total = m_iContentSize + 8;
        if (m_iContentSize > UINT32_MAX - 8) {
            mpegLog_error("Error, %s box grew past the 4 GiB a 32-bit size can hold", m_name);
            return false;
        }
        return writeUint32(out, static_cast<uint32_t>(total)) && writeExact(out, m_name, 4);
    }
    if (m_iHeaderSize == 16)
        return writeUint32(out, 1) && writeExact(out, m_name, 4) && writeUint64(out, size());
    // Any other header size writes no header and still reports success.
    return true;
}

bool Box::save(QIODevice& in, QIODevice& out, uint64_t delta) const {
    return save(in, out, OffsetShift::uniform(delta));
}

bool Box::save(QIODevice& in, QIODevice& out, const OffsetShift& shift) const {
    mpegLog_trace("save %s [%" PRIu64 "] at %" PRIu64, m_name, m_iHeaderSize, m_iPosition);
    if (!writeHeader(out)) return false;
    // Offset tables are always rewritten with the shift, whether their payload is in memory or
    // read from the source.
    if (isChunkOffsetTable(this)) {
        const bool is64 = is("co64");
        if (m_pContents) return index_copy_from_contents(out, this, is64, shift);
        return index_copy(in, out, this, is64, shift);
    }
    if (m_pContents) return writeExact(out, m_pContents, m_iContentSize);
    // An empty box needs no seek and no copy.
    if (m_iContentSize == 0) return true;
    if (!seekTo(in, content_start())) return false;
    return tag_copy(in, out, m_iContentSize);
}

// In-kernel copy between two plain files: no trip through user space, and
// reflinks where the file system offers them.
static bool kernelCopy(QIODevice& in, QIODevice& out, uint64_t& size) {
    auto* fin = qobject_cast<QFileDevice*>(&in);
    auto* fout = qobject_cast<QFileDevice*>(&out);
    if (!fin || !fout || fin->handle() < 0 || fout->handle() < 0) return false;
    // Flushing first puts bytes still in Qt's write buffer into the file before the kernel writes
    // after them.
    if (!fout->flush()) return false;
    // Explicit offsets are passed, so the kernel works from the devices' logical positions; both
    // devices are moved to the end positions afterwards.
    loff_t offIn = fin->pos();
    loff_t offOut = fout->pos();
    bool any = false;
    while (size > 0) {
        size_t chunk = static_cast<size_t>(std::min<uint64_t>(size, 1ull << 30));
        ssize_t n = ::copy_file_range(fin->handle(), &offIn, fout->handle(), &offOut, chunk, 0);
        if (n <= 0) break;  // unsupported here or end of data: the block copy takes over
        size -= static_cast<uint64_t>(n);
        any = true;
    }
    // Nothing copied leaves `size` untouched for the caller's fallback; after a partial copy
    // `size` holds the remainder.
    if (!any) return false;
    // Both devices resume at the positions the kernel reached.
    return fin->seek(offIn) && fout->seek(offOut);
}

bool Box::tag_copy(QIODevice& in, QIODevice& out, uint64_t size) {
    if (size == 0) return true;
    uint64_t left = size;
    // `left` shrinks by whatever the kernel copied; the block loop copies the rest from the
    // positions kernelCopy left.
    if (kernelCopy(in, out, left) && left == 0) return true;
    // The buffer is never larger than what is left: 100 bytes left gives a 100-byte buffer.
    const uint64_t block = std::min<uint64_t>(left, constants::COPY_BLOCK_SIZE);
    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[block]);
    if (!buffer) return false;
    while (left > 0) {
        const uint64_t n = std::min<uint64_t>(left, block);
        if (!readExact(in, buffer.get(), n)) {
            mpegLog_error("Error, source file ended while copying a box");
            return false;
        }
        if (!writeExact(out, buffer.get(), n)) {
            mpegLog_error("Error, cannot write the output file");
            return false;
        }
        left -= n;
    }
    return true;
}

static bool writeShiftedTable(QIODevice& out, const uint8_t* table, uint64_t count, bool is64,
                              const OffsetShift& shift) {
    const uint64_t width = is64 ? 8 : 4;
    // A batch of 16384 entries uses 64 KiB for 4-byte entries and 128 KiB for 8-byte ones.
    const uint64_t batch = 16384;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[batch * width]);
    if (!buf) return false;
    for (uint64_t i = 0; i < count;) {
        const uint64_t n = std::min(batch, count - i);
        for (uint64_t k = 0; k < n; ++k) {
            const uint8_t* src = table + (i + k) * width;
            uint8_t* dst = buf.get() + k * width;
            if (is64)
                putBe64(dst, shift.apply(getBe64(src)));
            else
                putBe32(dst, static_cast<uint32_t>(shift.apply(getBe32(src))));
        }
        if (!Box::writeExact(out, buf.get(), n * width)) return false;
        i += n;
    }
    return true;
}

bool Box::index_copy(QIODevice& in, QIODevice& out, const Box* box, bool is64, const OffsetShift& shift) {
    if (!box) return false;
    const uint64_t width = is64 ? 8 : 4;
    if (box->m_iContentSize < 8) return false;
    uint8_t head[8];
    // Version, flags and count are copied unchanged; only the entries move.
    if (!seekTo(in, box->content_start()) || !readExact(in, head, 8)) return false;
    const uint64_t count = getBe32(head + 4);
    // index_copy checks the count itself, since it can be called on any box.
    if (count > (box->m_iContentSize - 8) / width) return false;
    if (!writeExact(out, head, 8)) return false;
    const uint64_t batch = 16384;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[batch * width]);
    if (!buf) return false;
    // Entries are read and shifted in batches, so memory stays bounded whatever the count.
    for (uint64_t i = 0; i < count;) {
        const uint64_t n = std::min(batch, count - i);
        if (!readExact(in, buf.get(), n * width)) return false;
        if (!writeShiftedTable(out, buf.get(), n, is64, shift)) return false;
        i += n;
    }
    // Bytes after the last entry are kept, so the box keeps the size its header states.
    const uint64_t rest = box->m_iContentSize - 8 - count * width;
    // Example: "stco" with 20 content bytes and a count of 2 leaves 20 - 8 - 8 = 4 bytes copied
    // unchanged.
    return tag_copy(in, out, rest);
}

bool Box::stco_copy(QIODevice& in, QIODevice& out, const Box* box, const OffsetShift& shift) {
    return index_copy(in, out, box, false, shift);
}

bool Box::co64_copy(QIODevice& in, QIODevice& out, const Box* box, const OffsetShift& shift) {
    return index_copy(in, out, box, true, shift);
}

bool Box::index_copy_from_contents(QIODevice& out, const Box* box, bool is64, const OffsetShift& shift) {
    if (!box || !box->m_pContents || box->m_iContentSize < 8) return false;
    const uint64_t width = is64 ? 8 : 4;
    const uint8_t* c = box->m_pContents;
    const uint64_t count = getBe32(c + 4);
    if (count > (box->m_iContentSize - 8) / width) return false;
    if (!writeExact(out, c, 8)) return false;
    if (!writeShiftedTable(out, c + 8, count, is64, shift)) return false;
    // Example: "co64" with 32 content bytes and a count of 2 uses 8 + 16 = 24 bytes; the last 8
    // are written unchanged.
    const uint64_t used = 8 + count * width;
    return writeExact(out, c + used, box->m_iContentSize - used);
}

bool box_save(const Box* box, QIODevice& in, QIODevice& out, const OffsetShift& shift) {
    if (!box) return false;
    // Box::save is not virtual, so the type() tag decides when the Container's own save is called.
    if (box->type() == constants::Container) return static_cast<const Container*>(box)->save(in, out, shift);
    return box->save(in, out, shift);
}
