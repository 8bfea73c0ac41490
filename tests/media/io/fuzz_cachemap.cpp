// libFuzzer target for the cache map parser: the first 8 bytes give the data file's size, the
// rest is the map text. Whatever is kept must lie inside its tree and the data file with no
// two ranges sharing bytes, and writing it out and reading it back must give the same trees.
// Built by scripts/fuzz-cachemap.sh, outside the CMake build.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/io/hvio_cache_map.h"

namespace {

void check(bool ok) {
    if (!ok) abort();
}

bool same(const HvCacheTrees& a, const HvCacheTrees& b) {
    if (a.size() != b.size()) return false;
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        const HvCacheTree& x = ia->second;
        const HvCacheTree& y = ib->second;
        if (ia->first != ib->first || x.index != y.index || x.init_pos != y.init_pos || x.phys_size != y.phys_size ||
            x.file_size != y.file_size || x.entries.size() != y.entries.size())
            return false;
        for (auto ea = x.entries.begin(), eb = y.entries.begin(); ea != x.entries.end(); ++ea, ++eb)
            if (ea->second.logical != eb->second.logical || ea->second.physical != eb->second.physical ||
                ea->second.size != eb->second.size)
                return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    int64_t data_size;
    memcpy(&data_size, data, 8);
    std::string text(reinterpret_cast<const char*>(data + 8), size - 8);
    HvCacheTrees trees;
    hvio_cache_map_parse(text, data_size, &trees);

    std::basic_string<int64_t> ranges;  // begin and end of every physical range
    for (auto& kv : trees) {
        const HvCacheTree& t = kv.second;
        check(kv.first == t.index && t.index >= 0 && t.phys_size >= 0 && t.file_size >= -1);
        if (t.phys_size > 0) check(t.init_pos >= 0 && t.init_pos + t.phys_size <= data_size);
        int64_t last_end = -1;
        for (auto& e : t.entries) {
            const HvCacheEntry& x = e.second;
            check(e.first == x.logical && x.size > 0 && x.logical >= 0 && x.logical >= last_end);
            check(x.physical >= t.init_pos && x.physical + x.size <= t.init_pos + t.phys_size);
            if (t.file_size >= 0) check(x.logical + x.size <= t.file_size);
            last_end = x.logical + x.size;
            ranges.push_back(x.physical);
            ranges.push_back(x.physical + x.size);
        }
    }
    for (size_t i = 0; i < ranges.size(); i += 2)
        for (size_t j = i + 2; j < ranges.size(); j += 2)
            check(ranges[i + 1] <= ranges[j] || ranges[j + 1] <= ranges[i]);

    HvCacheTrees again;
    HvCacheMapDropped dropped = hvio_cache_map_parse(hvio_cache_map_format(trees), data_size, &again);
    check(dropped.trees == 0 && dropped.entries == 0 && dropped.overlaps == 0);
    check(same(trees, again));
    check(hvio_cache_map_end(trees) <= (data_size > 0 ? data_size : 0));
    return 0;
}
