/*
 * Builds and edits a tree of boxes. load reads one header and returns a leaf (or SA3D box) for a
 * non-container name; for a container it recurses through load_multiple over the content after the
 * fixed part, with one LoadContext shared by the whole load for the depth and box-count limits.
 * add, merge and remove edit children, and resize recomputes sizes bottom-up so headers match
 * before save writes the header, the fixed part and each child through box_save with one offset
 * shift.
 */
#include "mpeg/container/container.h"

#include <QIODevice>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/cli_text.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/sa3d_box.h"

Container::Container() { m_iType = constants::Container; }

Container::~Container() { clear(m_vContents); }

void Container::print_structure(const char* indent) const {
    const std::string in = indent ? indent : "";
    std::printf("%s%s [%" PRIu64 ", %" PRIu64 "]\n", in.c_str(), cliText_escape(std::string(m_name, 4)).c_str(),
                m_iHeaderSize, m_iContentSize);
    const std::string deeper = in + " ";
    for (const Box* b : m_vContents) b->print_structure(deeper.c_str());
}

Box* Container::load(QIODevice& file, uint64_t position, uint64_t end) {
    LoadContext ctx;
    return load(file, position, end, ctx);
}

std::vector<Box*> Container::load_multiple(QIODevice& file, uint64_t position, uint64_t end) {
    LoadContext ctx;
    return load_multiple(file, position, end, ctx);
}

Box* Container::load(QIODevice& file, uint64_t position, uint64_t end, LoadContext& ctx) {
    // The counter rises before the header is read, leaves included, so the call that would make
    // box 1,000,001 fails.
    if (++ctx.boxes > constants::MAX_BOXES) {
        mpegLog_error("Error, too many boxes in file.");
        return nullptr;
    }
    Header h;
    if (!readHeader(file, position, end, h)) return nullptr;

    // An mp4a box whose 32-bit size field is 12 is loaded as a leaf rather than as a container.
    const bool isContainer = constants::isContainerName(h.name) && !(std::memcmp(h.name, "mp4a", 4) == 0 && h.size32 == 12);
    if (!isContainer) {
        if (std::memcmp(h.name, "SA3D", 4) == 0) return SA3DBox::load(file, position, end);
        return Box::load(file, position, end);
    }
    if (h.size > end - position) {
        mpegLog_error("Error: Container box size exceeds bounds.");
        return nullptr;
    }
    // Depth counts the containers open along the current path; with 64 already open, the next one
    // fails.
    if (ctx.depth >= constants::MAX_NESTING) {
        mpegLog_error("Error, boxes nested too deeply at %" PRIu64, position);
        return nullptr;
    }

    std::unique_ptr<Container> box(new (std::nothrow) Container());
    if (!box) return nullptr;
    box->setLoaded(h, position);

    if (box->is("stsd")) {
        // stsd carries version, flags and an entry count before its entries.
        box->m_iFixedPartSize = 8;
    } else if (constants::isSoundSampleDescription(h.name)) {
        // The version follows the six reserved bytes and the two-byte data reference index; a
        // failed read clears ok, and content under 10 bytes cannot hold it.
        bool ok = seekTo(file, box->content_start() + 8);
        const int16_t version = static_cast<int16_t>(readUint16(file, &ok));
        if (!ok || box->m_iContentSize < 10) {
            mpegLog_error("Error, truncated sound sample description at %" PRIu64, position);
            return nullptr;
        }
        // Any other version only logs and keeps a fixed part of 0, so children are parsed from the
        // start of the content.
        if (version == 0)
            box->m_iFixedPartSize = 28;
        else if (version == 1)
            box->m_iFixedPartSize = 44;
        else if (version == 2)
            box->m_iFixedPartSize = 64;
        else
            mpegLog_error("Unsupported sample description version:%d", version);
    }
    // Example: a version-1 entry with 40 bytes of content fails here, as its 44-byte fixed part
    // does not fit.
    if (box->m_iFixedPartSize > box->m_iContentSize) {
        mpegLog_error("Error, %s at %" PRIu64 " is shorter than its fixed fields", h.name, position);
        return nullptr;
    }
    mpegLog_trace("%s [%" PRIu64 "] at %" PRIu64, h.name, h.headerSize, position);

    ++ctx.depth;
    box->m_vContents = load_multiple(file, box->content_start() + box->m_iFixedPartSize, position + h.size, ctx);
    --ctx.depth;
    // A container whose child list comes back empty fails too, whether a child failed or no bytes
    // follow the fixed part; the unique_ptr frees it.
    if (box->m_vContents.empty()) return nullptr;
    return box.release();
}

std::vector<Box*> Container::load_multiple(QIODevice& file, uint64_t position, uint64_t end, LoadContext& ctx) {
    std::vector<Box*> list;
    while (position < end) {
        Box* b = load(file, position, end, ctx);
        if (!b) {
            mpegLog_error("Error, failed to load box.");
            // The boxes loaded so far are freed, so a caller gets an empty list, never a partial
            // one.
            clear(list);
            return list;
        }
        list.push_back(b);
        position += b->size();
    }
    return list;
}

Box* Container::child(const char* name) const {
    for (Box* b : m_vContents)
        if (b->is(name)) return b;
    return nullptr;
}

// Folds element into a same-named container child, or appends it; uuid children match only when
// both carry equal 16-byte user types. A same-named leaf is refused, and element then stays with
// the caller.
bool Container::add(Box* element) {
    if (!element) return false;
    for (Box* b : m_vContents) {
        if (!b->is(element->m_name)) continue;
        // "uuid" boxes are told apart by their extended type, not their name.
        if (b->is("uuid") && (!b->m_bHasUserType || !element->m_bHasUserType ||
                              std::memcmp(b->m_userType, element->m_userType, 16) != 0))
            continue;
        if (b->type() == constants::Container) return static_cast<Container*>(b)->merge(element);
        mpegLog_error("Error, cannot merge leafs.");
        return false;
    }
    m_vContents.push_back(element);
    return true;
}

// Moves element's children over through add, so matching grandchildren merge recursively, then
// deletes the emptied element.
bool Container::merge(Box* element) {
    if (!element || element->type() != constants::Container || !element->is(m_name)) {
        mpegLog_error("Error, cannot merge %s into %s.", element ? element->m_name : "null", m_name);
        return false;
    }
    auto* other = static_cast<Container*>(element);
    // Children move over one by one; what is left stays with `element`.
    while (!other->m_vContents.empty()) {
        Box* b = other->m_vContents.front();
        if (!add(b)) return false;
        other->m_vContents.erase(other->m_vContents.begin());
    }
    delete element;
    return true;
}

// Deletes every descendant with this name at any depth. Nested containers are pruned before their
// size is read, so the content size ends as the fixed part plus the kept children.
void Container::remove(const char* name) {
    if (!name) return;
    std::vector<Box*> kept;
    uint64_t content = m_iFixedPartSize;
    for (Box* b : m_vContents) {
        if (b->is(name)) {
            delete b;
            continue;
        }
        if (b->type() == constants::Container) static_cast<Container*>(b)->remove(name);
        content += b->size();
        kept.push_back(b);
    }
    m_vContents.swap(kept);
    m_iContentSize = content;
}

// Children are resized first, so each nested size is final before it is summed. Example: a fixed
// part of 8 and children of 20 and 30 bytes give content 58.
void Container::resize() {
    uint64_t content = m_iFixedPartSize;
    for (Box* b : m_vContents) {
        if (b->type() == constants::Container) static_cast<Container*>(b)->resize();
        content += b->size();
    }
    m_iContentSize = content;
    mpegLog_trace("resize %s: %" PRIu64, m_name, m_iContentSize);
}

bool Container::save(QIODevice& in, QIODevice& out, uint64_t delta) const {
    return save(in, out, OffsetShift::uniform(delta));
}

bool Container::save(QIODevice& in, QIODevice& out, const OffsetShift& shift) const {
    mpegLog_trace("save %s [%" PRIu64 "] at %" PRIu64, m_name, m_iHeaderSize, m_iPosition);
    if (!writeHeader(out)) return false;
    if (m_iFixedPartSize > 0) {
        // A fixed part held in memory takes precedence over the bytes at content_start in the
        // input.
        if (m_pContents) {
            if (!writeExact(out, m_pContents, m_iFixedPartSize)) return false;
        } else if (!seekTo(in, content_start()) || !tag_copy(in, out, m_iFixedPartSize)) {
            return false;
        }
    }
    for (const Box* b : m_vContents)
        if (!box_save(b, in, out, shift)) return false;
    return true;
}
