#pragma once
#include <cstdint>
#include <vector>

#include "mpeg/container/constants.h"

class QIODevice;

// Where each byte range of the source file lands in the output file. A chunk
// offset is moved by the shift of the top-level box it points into, so files
// with several "mdat" boxes (or boxes growing between them) stay consistent.
struct OffsetShift {
    struct Range {
        uint64_t start;  // first source byte of a top-level box
        uint64_t end;    // one past its last byte
        uint64_t delta;  // new position - old position, modulo 2^64
    };
    std::vector<Range> ranges;  // sorted by start, disjoint
    uint64_t fallback = 0;      // for offsets outside every range (the first mdat's shift)

    static OffsetShift uniform(uint64_t delta);
    uint64_t deltaFor(uint64_t offset) const;
    uint64_t apply(uint64_t offset) const { return offset + deltaFor(offset); }
    bool isIdentity() const;
};

// A leaf box: header, position and sizes; the payload stays in the source file
// unless the box was made in memory.
class Box {
public:
    Box();
    virtual ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    virtual int type() const;
    virtual void print_structure(const char* indent) const;

    int32_t m_iType = constants::Box;
    char m_name[5] = {' ', ' ', ' ', ' ', 0};
    uint64_t m_iPosition = 0;
    uint64_t m_iHeaderSize = 0;
    uint64_t m_iContentSize = 0;
    uint8_t* m_pContents = nullptr;

    // Size the box had in the source file; 0 for a box made in memory.
    uint64_t m_iLoadedSize = 0;
    // Extended type of a "uuid" box (the 16 bytes after the header), when it has one.
    bool m_bHasUserType = false;
    uint8_t m_userType[16] = {};

    uint64_t content_start() const { return m_iPosition + m_iHeaderSize; }
    uint64_t size() const { return m_iHeaderSize + m_iContentSize; }
    bool is(const char* name) const;
    void setName(const char* name);

    // Big-endian values at the device's current position. `ok` turns false on a short read.
    static uint8_t readUint8(QIODevice& file, bool* ok = nullptr);
    static uint16_t readUint16(QIODevice& file, bool* ok = nullptr);
    static uint32_t readUint32(QIODevice& file, bool* ok = nullptr);
    static uint64_t readUint64(QIODevice& file, bool* ok = nullptr);
    static bool writeUint8(QIODevice& file, uint8_t value);
    static bool writeUint32(QIODevice& file, uint32_t value);
    static bool writeUint64(QIODevice& file, uint64_t value);
    static bool readExact(QIODevice& file, void* data, uint64_t size);
    static bool writeExact(QIODevice& file, const void* data, uint64_t size);
    static bool seekTo(QIODevice& file, uint64_t position);

    // Values of the in-memory payload; 0 (and `offset` unchanged) past its end.
    uint32_t uint32FromCont(uint64_t& offset) const;
    uint64_t uint64FromCont(uint64_t& offset) const;

    static Box* load(QIODevice& file, uint64_t position, uint64_t end);

    struct Header {
        char name[5];
        uint32_t size32;      // the 32-bit size field as stored
        uint64_t size;        // whole box, header included
        uint64_t headerSize;  // 8 or 16
    };
    // Reads and checks the header at `position`: it must fit before `end`, and its
    // size must cover at least the header. Does not check the box against `end`.
    static bool readHeader(QIODevice& file, uint64_t position, uint64_t end, Header& h);
    // Name, position and sizes of a box loaded at `position` with header `h`.
    void setLoaded(const Header& h, uint64_t position);

    // Takes ownership of `data` (allocated with new[]) as the payload.
    void set(uint8_t* data, uint64_t size);
    static void clear(std::vector<Box*>& list);

    bool save(QIODevice& in, QIODevice& out, const OffsetShift& shift) const;
    bool save(QIODevice& in, QIODevice& out, uint64_t delta) const;

    static bool tag_copy(QIODevice& in, QIODevice& out, uint64_t size);
    static bool index_copy(QIODevice& in, QIODevice& out, const Box* box, bool is64, const OffsetShift& shift);
    static bool stco_copy(QIODevice& in, QIODevice& out, const Box* box, const OffsetShift& shift);
    static bool co64_copy(QIODevice& in, QIODevice& out, const Box* box, const OffsetShift& shift);
    static bool index_copy_from_contents(QIODevice& out, const Box* box, bool is64, const OffsetShift& shift);

protected:
    bool writeHeader(QIODevice& out) const;
};

// Saves a box of either kind, dispatching on type().
bool box_save(const Box* box, QIODevice& in, QIODevice& out, const OffsetShift& shift);
