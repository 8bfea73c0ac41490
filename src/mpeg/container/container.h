#pragma once
#include <vector>

#include "mpeg/container/box.h"

// A box whose payload is a fixed part followed by a sequence of boxes.
class Container : public Box {
public:
    Container();
    ~Container() override;
    void print_structure(const char* indent) const override;

    uint64_t m_iFixedPartSize = 0;
    std::vector<Box*> m_vContents;

    // Loads the one box at `position` that must end by `end`: a leaf, a container
    // with its subtree, or an SA3D box. Null on error.
    static Box* load(QIODevice& file, uint64_t position, uint64_t end);
    // Loads consecutive boxes from `position` to `end`; empty on error.
    static std::vector<Box*> load_multiple(QIODevice& file, uint64_t position, uint64_t end);

    bool add(Box* element);
    virtual bool merge(Box* element);
    void remove(const char* name);
    void resize();

    bool save(QIODevice& in, QIODevice& out, const OffsetShift& shift) const;
    bool save(QIODevice& in, QIODevice& out, uint64_t delta) const;

    // First direct child with this name, or null.
    Box* child(const char* name) const;

    // Limits shared by one load: nesting depth and number of boxes made.
    struct LoadContext {
        int depth = 0;
        uint64_t boxes = 0;
    };
    static Box* load(QIODevice& file, uint64_t position, uint64_t end, LoadContext& ctx);
    static std::vector<Box*> load_multiple(QIODevice& file, uint64_t position, uint64_t end,
                                           LoadContext& ctx);
};
