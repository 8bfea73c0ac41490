#include "export/big_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Below this a huge page would mostly hold nothing.
constexpr size_t kHugeFrom = size_t{1} << 20;

}  // namespace

void* bigBuffer_alloc(size_t size) {
    if (size == 0) size = 1;
    void* p = nullptr;
    if (size < kHugeFrom) return ::posix_memalign(&p, 64, size) == 0 ? p : nullptr;
    if (size > SIZE_MAX - kHugePage) return nullptr;
    const size_t rounded = (size + kHugePage - 1) & ~(kHugePage - 1);
    if (::posix_memalign(&p, kHugePage, rounded) != 0) return nullptr;
    // Only advice: without transparent huge pages the block is used as it is.
    ::madvise(p, rounded, MADV_HUGEPAGE);
    return p;
}

void bigBuffer_free(void* p) { std::free(p); }
