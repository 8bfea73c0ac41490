/*
 * Recognises box names by their four-character codes: container names, whose payload holds child
 * boxes, and sound sample description formats, whose payload starts with a versioned fixed part.
 * Each comparison reads exactly four bytes of the name, so it need not be NUL-terminated.
 */
#include "mpeg/container/constants.h"

#include <cstring>

namespace constants {

const char* const CONTAINERS_LIST[CONTAINERS_LIST_SIZE] = {
    "mdia", "minf", "moov", "stbl", "stsd", "trak", "udta", "wave",
    "NONE", "raw ", "twos", "sowt", "fl32", "fl64", "in24", "in32", "ulaw", "alaw", "lpcm", "mp4a"};

const char* const SOUND_SAMPLE_DESCRIPTIONS[SOUND_SAMPLE_DESCRIPTIONS_SIZE] = {
    "NONE", "raw ", "twos", "sowt", "fl32", "fl64", "in24", "in32", "ulaw", "alaw", "lpcm", "mp4a"};

bool isContainerName(const char* name) {
    for (const char* n : CONTAINERS_LIST)
        if (std::memcmp(n, name, 4) == 0) return true;
    return false;
}

bool isSoundSampleDescription(const char* name) {
    for (const char* n : SOUND_SAMPLE_DESCRIPTIONS)
        if (std::memcmp(n, name, 4) == 0) return true;
    return false;
}

}  // namespace constants
