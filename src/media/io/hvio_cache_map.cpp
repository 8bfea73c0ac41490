/*
 * Turns the cache trees into line-based key:value text and back. Parsing rebuilds each tree from
 * header lines ended by tree-info-flush, and its entries from lines ended by entry-info-flush. Any
 * header or entry whose numbers fail the checks is dropped, then entries that claim the same
 * data-file bytes go too, and the counts of what went are returned. hvio_cache_tree_add_entry
 * holds the rule every kept entry obeys, and hvio_cache_map_end gives the write position the trees
 * imply.
 */
#include "media/io/hvio_cache_map.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Strict decimal int64: optional minus, digits, nothing else, no overflow.
bool parse_i64(const char* s, int64_t* out) {
    // The digit scan before strtoll rejects spaces, a plus sign and trailing text, all of which
    // strtoll alone would accept.
    if (!s || !*s) return false;
    const char* p = s;
    if (*p == '-') p++;
    if (!*p) return false;
    for (const char* q = p; *q; q++)
        if (*q < '0' || *q > '9') return false;
    errno = 0;
    char* end = nullptr;
    long long v = strtoll(s, &end, 10);
    // ERANGE catches values beyond the int64 range.
    if (errno == ERANGE || !end || *end) return false;
    *out = v;
    return true;
}

// Only a positive b can overflow upward; callers check signs before calling.
bool add_overflows(int64_t a, int64_t b) { return b > 0 && a > INT64_MAX - b; }

// Two ranges that claim the same bytes of the data file cannot both be right: both go.
int drop_physical_overlaps(HvCacheTrees* trees) {
    // Each entry with its tree and key, so a dropped one can be erased from its map.
    struct Ref {
        int64_t physical, size, tree, logical;
    };
    std::vector<Ref> refs;
    for (auto& kv : *trees)
        for (auto& e : kv.second.entries) refs.push_back({e.second.physical, e.second.size, kv.first, e.first});
    // After sorting by physical start, a range overlaps an earlier one when it starts before the
    // furthest end seen so far.
    std::sort(refs.begin(), refs.end(), [](const Ref& a, const Ref& b) { return a.physical < b.physical; });
    std::vector<bool> drop(refs.size(), false);
    int64_t max_end = -1;
    size_t max_i = 0;
    for (size_t i = 0; i < refs.size(); i++) {
        // Example: A at 0 with size 100, then B at 50 with size 10: max_end 100 is past 50, so
        // both B and A are marked.
        if (max_end > refs[i].physical) {
            drop[i] = true;
            drop[max_i] = true;
        }
        if (refs[i].physical + refs[i].size > max_end) {
            max_end = refs[i].physical + refs[i].size;
            max_i = i;
        }
    }
    int dropped = 0;
    for (size_t i = 0; i < refs.size(); i++) {
        if (!drop[i]) continue;
        (*trees)[refs[i].tree].entries.erase(refs[i].logical);
        dropped++;
    }
    return dropped;
}

}  // namespace

// Accepts an entry only inside the tree's physical span and, when the file size is known, inside
// the file, without overflow and without overlapping another logical range of the tree.
bool hvio_cache_tree_add_entry(HvCacheTree* t, const HvCacheEntry& e) {
    if (!t) return false;
    bool ok = e.logical >= 0 && e.physical >= 0 && e.size > 0 && !add_overflows(e.logical, e.size) &&
              !add_overflows(e.physical, e.size) && t->init_pos >= 0 && e.physical >= t->init_pos &&
              e.physical + e.size <= t->init_pos + t->phys_size &&
              (t->file_size < 0 || e.logical + e.size <= t->file_size);
    if (ok) {
        auto next = t->entries.lower_bound(e.logical);
        // Example: with entries 0..100 and 200..300, an entry at 100 with size 100 fits, while one
        // at 150 with size 100 is refused.
        if (next != t->entries.end() && next->first < e.logical + e.size) ok = false;
        if (ok && next != t->entries.begin()) {
            auto prev = std::prev(next);
            if (prev->second.logical + prev->second.size > e.logical) ok = false;
        }
    }
    if (ok) t->entries[e.logical] = e;
    return ok;
}

HvCacheMapDropped hvio_cache_map_parse(const std::string& text, int64_t data_size, HvCacheTrees* trees) {
    HvCacheMapDropped dropped;
    if (!trees) return dropped;
    // The output is cleared even for empty text, which leaves no trees.
    trees->clear();
    bool in_tree = false;      // a valid tree header was flushed and takes entries
    bool header_open = false;  // a "tree_index" began a header
    bool header_bad = false;
    HvCacheTree hdr;
    int header_fields = 0;
    // Index of the last accepted tree; entries go to it only while in_tree.
    int64_t cur = -1;
    bool entry_bad = false;
    int entry_fields = 0;
    HvCacheEntry ent{0, 0, 0};
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        std::string line = text.substr(start, nl - start);
        start = nl + 1;
        // CRLF line ends are accepted.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        size_t colon = line.find(':');
        std::string key = colon == std::string::npos ? line : line.substr(0, colon);
        int64_t v = 0;
        // A line with no colon has no value, so only the flush markers, compared as whole lines,
        // work without one.
        bool num_ok = colon != std::string::npos && parse_i64(line.c_str() + colon + 1, &v);
        if (key == "tree_index") {
            header_open = true;
            in_tree = false;
            header_bad = !num_ok || v < 0;
            hdr = HvCacheTree();
            hdr.index = v;
            // A header needs all four fields, tracked as bits 1, 2, 4 and 8.
            header_fields = 1;
            entry_fields = 0;  // a half-written entry never carries over into another tree
            entry_bad = false;
        } else if (key == "tree_physical_init_pos" || key == "tree_physical_size" || key == "tree_file_size") {
            // Header fields outside a header are ignored.
            if (!header_open) continue;
            if (!num_ok) header_bad = true;
            if (key == "tree_physical_init_pos") {
                hdr.init_pos = v;
                header_fields |= 2;
            } else if (key == "tree_physical_size") {
                hdr.phys_size = v;
                header_fields |= 4;
            } else {
                hdr.file_size = v;
                header_fields |= 8;
            }
        } else if (line == "tree-info-flush") {
            if (!header_open) continue;
            header_open = false;
            // Example: data_size 1000, init_pos 900, phys_size 200: the tree runs past the data
            // file, so it and its later entries are dropped. A repeated index drops the later
            // header.
            bool ok = !header_bad && header_fields == 15 && hdr.init_pos >= 0 && hdr.phys_size >= 0 &&
                      hdr.file_size >= -1 && !add_overflows(hdr.init_pos, hdr.phys_size) &&
                      hdr.init_pos + hdr.phys_size <= data_size && !trees->count(hdr.index);
            if (!ok) {
                dropped.trees++;
                in_tree = false;
                continue;
            }
            // An empty tree keeps no start, like a tree never written to.
            if (hdr.phys_size == 0) hdr.init_pos = -1;
            (*trees)[hdr.index] = hdr;
            cur = hdr.index;
            in_tree = true;
            entry_fields = 0;
            entry_bad = false;
        } else if (key == "entry_logical_pos" || key == "entry_physical_pos" || key == "entry_size") {
            // Entry fields are gathered anywhere, but they count only at a flush inside an
            // accepted tree.
            if (!num_ok) entry_bad = true;
            if (key == "entry_logical_pos") {
                ent.logical = v;
                entry_fields |= 1;
            } else if (key == "entry_physical_pos") {
                ent.physical = v;
                entry_fields |= 2;
            } else {
                ent.size = v;
                entry_fields |= 4;
            }
        } else if (line == "entry-info-flush") {
            // Entries with a bad or missing field are discarded uncounted; only ones refused by
            // hvio_cache_tree_add_entry add to dropped.entries.
            if (in_tree && !entry_bad && entry_fields == 7 && !hvio_cache_tree_add_entry(&(*trees)[cur], ent))
                dropped.entries++;
            entry_fields = 0;
            entry_bad = false;
        }
        // Anything else is not ours: ignored.
    }
    // Overlaps are checked across all trees, since they share one data file.
    dropped.overlaps = drop_physical_overlaps(trees);
    return dropped;
}

std::string hvio_cache_map_format(const HvCacheTrees& trees) {
    std::string text;
    char line[160];
    for (auto& kv : trees) {
        const HvCacheTree& t = kv.second;
        // A negative init_pos is written as 0; for a tree with phys_size 0 the parser turns it
        // back to -1.
        snprintf(line, sizeof(line),
                 "tree_index:%" PRId64 "\ntree_physical_init_pos:%" PRId64 "\ntree_physical_size:%" PRId64
                 "\ntree_file_size:%" PRId64 "\ntree-info-flush\n",
                 t.index, t.init_pos < 0 ? 0 : t.init_pos, t.phys_size, t.file_size);
        text += line;
        for (auto& e : t.entries) {
            snprintf(line, sizeof(line),
                     "entry_logical_pos:%" PRId64 "\nentry_physical_pos:%" PRId64 "\nentry_size:%" PRId64
                     "\nentry-info-flush\n",
                     e.second.logical, e.second.physical, e.second.size);
            text += line;
        }
    }
    return text;
}

// The furthest physical end of any tree; trees with no start are skipped, and no trees give 0.
int64_t hvio_cache_map_end(const HvCacheTrees& trees) {
    int64_t used = 0;
    for (auto& kv : trees) {
        const HvCacheTree& t = kv.second;
        if (t.init_pos >= 0) used = std::max(used, t.init_pos + t.phys_size);
    }
    return used;
}
