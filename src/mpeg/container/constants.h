#pragma once
#include <cstddef>
#include <cstdint>

namespace constants {

// Kind of a box as returned by Box::type(); saving dispatches on it.
constexpr int32_t Box = 0;
constexpr int32_t Container = 1;

constexpr size_t CONTAINERS_LIST_SIZE = 20;
extern const char* const CONTAINERS_LIST[CONTAINERS_LIST_SIZE];

constexpr size_t SOUND_SAMPLE_DESCRIPTIONS_SIZE = 12;
extern const char* const SOUND_SAMPLE_DESCRIPTIONS[SOUND_SAMPLE_DESCRIPTIONS_SIZE];

// Payloads are copied in blocks of this size.
constexpr uint64_t COPY_BLOCK_SIZE = 16ull * 1024 * 1024;

// Real files nest about ten levels deep; anything far beyond is hostile.
constexpr int MAX_NESTING = 64;
// Each box costs a small heap record; cap what a crafted file can make us allocate.
constexpr uint64_t MAX_BOXES = 1000000;

// Fixed fields of a visual sample entry (SampleEntry + VisualSampleEntry) before its child boxes.
constexpr uint64_t VISUAL_SAMPLE_ENTRY_FIXED_SIZE = 78;

bool isContainerName(const char* name);
bool isSoundSampleDescription(const char* name);

}  // namespace constants
