/*
 * Parses one SA3D spatial audio box from a device into an SA3DBox and hands it to the caller. load
 * checks the header, the bounds and the fixed fields, then reads the channel map. It records the
 * box as header size 0 with its whole size as content, so that a later save copies the box byte
 * for byte. Any failure logs an error and returns null.
 */
#include "mpeg/sa3d_box.h"

#include <QIODevice>
#include <cinttypes>
#include <memory>
#include <new>

#include "mpeg/container/mpeg_log.h"

// The fields are order 1, then the type, the channel ordering and the normalization, and the
// four-entry channel map 0 to 3.
const AudioMetadata SPATIAL_AUDIO_DEFAULT_METADATA = {1, "periphonic", "ACN", "SN3D", {0, 1, 2, 3}};

SA3DBox::SA3DBox() { setName("SA3D"); }

SA3DBox::~SA3DBox() = default;

SA3DBox* SA3DBox::load(QIODevice& file, uint64_t position, uint64_t end) {
    Header h;
    if (!readHeader(file, position, end, h)) return nullptr;
    if (std::string(h.name, 4) != "SA3D") {
        mpegLog_error("Error: box is not an SA3D box.");
        return nullptr;
    }
    if (h.size > end - position) {
        mpegLog_error("Error: SA3D box size exceeds bounds.");
        return nullptr;
    }
    const uint64_t body = h.size - h.headerSize;
    // The fixed fields take 12 bytes: version, type, ordering and normalization take one byte
    // each, and the order and the channel count take four bytes each.
    if (body < 12) {
        mpegLog_error("Error: SA3D box at %" PRIu64 " is too short.", position);
        return nullptr;
    }
    std::unique_ptr<SA3DBox> box(new (std::nothrow) SA3DBox());
    if (!box) return nullptr;
    bool ok = seekTo(file, position + h.headerSize);
    box->version = readUint8(file, &ok);
    box->ambisonic_type = readUint8(file, &ok);
    box->ambisonic_order = readUint32(file, &ok);
    box->ambisonic_channel_ordering = readUint8(file, &ok);
    box->ambisonic_normalization = readUint8(file, &ok);
    box->num_channels = readUint32(file, &ok);
    // Each map entry takes 4 bytes, so a 28-byte body allows at most (28 - 12) / 4 = 4 channels.
    // The check runs before reserve, so a forged count cannot force a huge allocation.
    if (!ok || box->num_channels > (body - 12) / 4) {
        mpegLog_error("Error: SA3D box at %" PRIu64 " is shorter than its channel map.", position);
        return nullptr;
    }
    box->channel_map.reserve(box->num_channels);
    for (uint32_t i = 0; i < box->num_channels && ok; ++i) box->channel_map.push_back(readUint32(file, &ok));
    if (!ok) {
        mpegLog_error("Error: cannot read SA3D box at %" PRIu64 ".", position);
        return nullptr;
    }
    box->m_iPosition = position;
    box->m_iHeaderSize = 0;
    box->m_iContentSize = h.size;
    box->m_iLoadedSize = h.size;
    return box.release();
}
