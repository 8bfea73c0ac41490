#pragma once
#include "mpeg/container/container.h"

// Root of a file: its children are the top-level boxes.
class Mpeg4Container : public Container {
public:
    Mpeg4Container();
    ~Mpeg4Container() override;
    void print_structure(const char* indent) const override;
    // Files are never merged into one another.
    bool merge(Box* element) override;

    Box* m_pMoovBox = nullptr;  // the first top-level moov
    Box* m_pFreeBox = nullptr;
    Box* m_pFirstMdatBox = nullptr;
    Box* m_pFtypBox = nullptr;
    uint64_t m_iFirstMdatPosition = 0;

    // Loads a whole file (the two numbers are ignored). Null on error. A moov cut short at the
    // end of the file right after a complete moov (an in-place injection killed while
    // appending) is left out, as players skip it.
    static Mpeg4Container* load(QIODevice& file, uint64_t = 0, uint64_t = 0);

    // The header of the top-level box at pos, without logging: its size (which may run past
    // end) and type. False when fewer bytes than a header remain or the size is impossible.
    static bool peek_top_level(QIODevice& file, uint64_t pos, uint64_t end, uint64_t* size, char type[5]);

    // Writes the tree to `out`, copying payloads from `in`, the device it was
    // loaded from. Chunk offset tables are corrected for every box that moved,
    // and a 32-bit table whose offsets would pass 4 GiB becomes 64-bit.
    bool save(QIODevice& in, QIODevice& out);

    // Movie fragments carry absolute offsets outside the chunk offset tables.
    bool is_fragmented() const;

    // Shift of every top-level box between the source and the layout that
    // saving would write now (call resize() first).
    OffsetShift compute_shift() const;
};
