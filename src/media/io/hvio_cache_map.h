#pragma once
// The cache map file: a text description of which ranges of which remote files the cache data
// file holds. Parsing checks every number against the data file and drops whatever does not
// fit, so that no range points outside the file or at another range's bytes.
#include <cstdint>
#include <map>
#include <string>

struct HvCacheEntry {
    int64_t logical;   // position in the remote file
    int64_t physical;  // position in the data file
    int64_t size;
};

struct HvCacheTree {
    int64_t index = 0;
    int64_t init_pos = -1;  // -1: nothing written yet
    int64_t phys_size = 0;
    int64_t file_size = -1;
    std::map<int64_t, HvCacheEntry> entries;  // by logical position
};

typedef std::map<int64_t, HvCacheTree> HvCacheTrees;

// What a parse left out.
struct HvCacheMapDropped {
    int trees = 0;
    int entries = 0;
    int overlaps = 0;  // entries that claimed bytes of the data file another entry claims
};

// Reads map text for a data file of data_size bytes into *trees (cleared first).
HvCacheMapDropped hvio_cache_map_parse(const std::string& text, int64_t data_size, HvCacheTrees* trees);
// The map text of trees; hvio_cache_map_parse of it gives the same trees back.
std::string hvio_cache_map_format(const HvCacheTrees& trees);
// Where the data file's used part ends: the largest end of a tree.
int64_t hvio_cache_map_end(const HvCacheTrees& trees);
// Adds a range to a tree when it fits (inside the tree, inside the file, overlapping no
// range); false when it was refused.
bool hvio_cache_tree_add_entry(HvCacheTree* tree, const HvCacheEntry& entry);
