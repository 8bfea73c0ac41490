#pragma once
// Memory for buffers of megabytes (lens tables, output pictures). Such a buffer is aligned to
// and advised as huge pages, so touching it the first time costs one page fault per 2 MiB
// rather than one per 4 KiB page; smaller ones are plain 64-byte aligned blocks.
#include <cstddef>

// Null when out of memory. Freed with bigBuffer_free (null is ignored).
void* bigBuffer_alloc(size_t size);
void bigBuffer_free(void* p);
