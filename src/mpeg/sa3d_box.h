#pragma once
#include <string>
#include <vector>

#include "mpeg/container/box.h"

// Spatial (ambisonic) audio box of a sound sample entry. Loaded only to be
// carried through a rewrite: it counts its whole size, header included, as
// content with header size 0, so the leaf save copies it byte for byte.
class SA3DBox : public Box {
public:
    SA3DBox();
    ~SA3DBox() override;

    uint8_t version = 0;
    uint8_t ambisonic_type = 0;
    uint32_t ambisonic_order = 0;
    uint8_t ambisonic_channel_ordering = 0;
    uint8_t ambisonic_normalization = 0;
    uint32_t num_channels = 0;
    std::vector<uint32_t> channel_map;

    static SA3DBox* load(QIODevice& file, uint64_t position, uint64_t end);
};

// Spatial audio properties in readable form.
struct AudioMetadata {
    uint32_t ambisonic_order;
    std::string ambisonic_type;
    std::string ambisonic_channel_ordering;
    std::string ambisonic_normalization;
    std::vector<uint32_t> channel_map;
};

extern const AudioMetadata SPATIAL_AUDIO_DEFAULT_METADATA;
