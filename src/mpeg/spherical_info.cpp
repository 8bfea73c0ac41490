/*
 * Prints the spherical video and spatial audio metadata of an MP4/MOV as "key: value" lines.
 * sphericalInfo_print opens the path and passes the device to sphericalInfo_printDevice. That
 * function loads the movie and sorts its tracks by handler type. For each video track it prints
 * the GSpherical tags of the V1 uuid box and the st3d/sv3d children of the visual sample entries.
 * For each sound track it prints every SA3D box in the track's tree. The result is 1 when anything
 * was found, 0 when nothing was, and -1 on failure.
 */
#include "mpeg/spherical_info.h"

#include <QFile>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mpeg/container/mpeg_log.h"
#include "mpeg/metadata_utils.h"

namespace {

// The V1 document is a few hundred bytes; refuse to pull a huge box into memory.
constexpr uint64_t kMaxXml = 1 << 20;

// Reads at most `max` content bytes, starting `skip` bytes in. With 20 content bytes, skip 4 and
// max 12, it reads 12 bytes. With 10 content bytes it reads only 6, and the callers then reject
// the result by checking its size.
bool readPayload(QIODevice& in, const Box* b, uint64_t skip, uint64_t max, std::string& out) {
    if (b->m_iContentSize < skip) return false;
    const uint64_t n = std::min(b->m_iContentSize - skip, max);
    out.assign(n, '\0');
    return Box::seekTo(in, b->content_start() + skip) && (n == 0 || Box::readExact(in, &out[0], n));
}

// Big-endian read that yields 0 when fewer than 4 bytes remain at `at`.
uint32_t be32(const std::string& s, size_t at) {
    if (s.size() < at + 4) return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data() + at);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Element values of the GSpherical namespace, in document order.
std::vector<std::pair<std::string, std::string>> gsphericalTags(const std::string& xml) {
    // "<GSpherical:Spherical>true</GSpherical:Spherical>" yields ("Spherical", "true"). A value
    // holding nested tags is kept as raw text.
    std::vector<std::pair<std::string, std::string>> tags;
    const std::string open = "<GSpherical:";
    size_t pos = 0;
    while ((pos = xml.find(open, pos)) != std::string::npos) {
        const size_t nameStart = pos + open.size();
        const size_t nameEnd = xml.find('>', nameStart);
        if (nameEnd == std::string::npos) break;
        const std::string name = xml.substr(nameStart, nameEnd - nameStart);
        const std::string close = "</GSpherical:" + name + ">";
        const size_t valueEnd = xml.find(close, nameEnd + 1);
        // Tags with attributes, self-closing tags and tags that are never closed are skipped by
        // resuming just past their '>'.
        if (valueEnd == std::string::npos || name.empty() || name.find_first_of(" /") != std::string::npos) {
            pos = nameEnd + 1;
            continue;
        }
        tags.emplace_back(name, xml.substr(nameEnd + 1, valueEnd - nameEnd - 1));
        pos = valueEnd + close.size();
    }
    return tags;
}

struct Printer {
    FILE* out;
    // Goes before every key, for example "Track 2 ", so that lines from several video tracks stay
    // apart.
    std::string prefix;
    void line(const char* key, const std::string& value) const {
        std::fprintf(out, "%s%s: %s\n", prefix.c_str(), key, value.c_str());
    }
};

// Signed 16.16 fixed point: 0x005A0000 gives 90 and 0xFFFF0000 gives -1.
std::string fixed16(uint32_t raw) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", static_cast<int32_t>(raw) / 65536.0);
    return buf;
}

// Unsigned 0.32 fixed point: 0x80000000 gives 0.5 of the panorama.
std::string fraction32(uint32_t raw) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", raw / 4294967296.0);
    return buf;
}

const char* stereoName(unsigned mode) {
    switch (mode) {
    case 0: return "Monoscopic";
    case 1: return "Stereoscopic Top-Bottom";
    case 2: return "Stereoscopic Left-Right";
    case 3: return "Stereoscopic Stereo-Custom";
    default: return "Unknown";
    }
}

// sv3d and its proj are leaves in the tree; their children are read here.
int printSv3d(QIODevice& in, const Box* sv3d, const Printer& p) {
    // Only a projection box (equi, cbmp or mshp) counts as found. A source name or a pose alone
    // does not.
    int found = 0;
    std::vector<Box*> kids;
    {
        // Keeps load errors of these child boxes out of the log while they are parsed.
        MpegLogQuiet quiet;
        kids = Container::load_multiple(in, sv3d->content_start(), sv3d->content_start() + sv3d->m_iContentSize);
    }
    for (Box* k : kids) {
        std::string data;
        // The first 4 content bytes are skipped, and the name is cut at its first NUL byte.
        if (k->is("svhd") && readPayload(in, k, 4, 4096, data)) {
            data = data.substr(0, data.find('\0'));
            p.line("MetadataSource", data);
        } else if (k->is("proj")) {
            std::vector<Box*> proj;
            {
                MpegLogQuiet quiet;
                proj = Container::load_multiple(in, k->content_start(), k->content_start() + k->m_iContentSize);
            }
            for (Box* b : proj) {
                // Yaw, pitch and roll are three 4-byte values. A shorter payload is ignored.
                if (b->is("prhd") && readPayload(in, b, 4, 12, data) && data.size() == 12) {
                    p.line("PoseYawDegrees", fixed16(be32(data, 0)));
                    p.line("PosePitchDegrees", fixed16(be32(data, 4)));
                    p.line("PoseRollDegrees", fixed16(be32(data, 8)));
                } else if (b->is("equi") && readPayload(in, b, 4, 16, data) && data.size() == 16) {
                    p.line("Projection", "equirectangular");
                    p.line("ProjectionBoundsTop", fraction32(be32(data, 0)));
                    p.line("ProjectionBoundsBottom", fraction32(be32(data, 4)));
                    p.line("ProjectionBoundsLeft", fraction32(be32(data, 8)));
                    p.line("ProjectionBoundsRight", fraction32(be32(data, 12)));
                    found = 1;
                } else if (b->is("cbmp")) {
                    p.line("Projection", "cubemap");
                    found = 1;
                } else if (b->is("mshp")) {
                    p.line("Projection", "mesh");
                    found = 1;
                }
            }
            // The boxes loaded here belong to this function and are freed once they are printed.
            Box::clear(proj);
        }
    }
    Box::clear(kids);
    return found;
}

// V1 boxes are found by the uuid type together with SPHERICAL_UUID_ID. The 16 bytes skipped before
// the XML hold that identifier.
int printVideoTrack(QIODevice& in, Container* trak, const Printer& p) {
    int found = 0;
    for (const Box* b : trak->m_vContents) {
        if (!b->is("uuid") || !b->m_bHasUserType || std::memcmp(b->m_userType, SPHERICAL_UUID_ID, 16) != 0)
            continue;
        std::string xml;
        if (!readPayload(in, b, 16, kMaxXml, xml)) continue;
        for (const auto& tag : gsphericalTags(xml)) {
            p.line(tag.first.c_str(), tag.second);
            found = 1;
        }
    }
    Box* b = trak;
    // If any step is missing or is a leaf, b becomes null and only the V1 result is returned.
    for (const char* name : {"mdia", "minf", "stbl", "stsd"}) {
        b = b && b->type() == constants::Container ? static_cast<Container*>(b)->child(name) : nullptr;
    }
    if (!b || b->type() != constants::Container) return found;
    auto* stsd = static_cast<Container*>(b);
    for (size_t i = 0; i < stsd->m_vContents.size(); ++i) {
        // Rewrites a leaf sample entry into a container inside the loaded tree. Entries that are
        // not visual come back null and are skipped.
        Container* entry = visual_sample_entry_open(stsd, i, in);
        if (!entry) continue;
        for (const Box* k : entry->m_vContents) {
            std::string data;
            if (k->is("st3d") && readPayload(in, k, 4, 1, data) && data.size() == 1) {
                p.line("Stereoscopic3D", stereoName(static_cast<unsigned char>(data[0])));
                found = 1;
            } else if (k->is("sv3d")) {
                found |= printSv3d(in, k, p);
            }
        }
    }
    return found;
}

void findSa3d(const Box* b, std::vector<const SA3DBox*>& out) {
    // SA3DBox::load alone sets header size 0, so this check makes the cast to SA3DBox valid for
    // the boxes it accepts.
    if (b->is("SA3D") && b->m_iHeaderSize == 0) out.push_back(static_cast<const SA3DBox*>(b));
    if (b->type() == constants::Container)
        for (const Box* c : static_cast<const Container*>(b)->m_vContents) findSa3d(c, out);
}

}  // namespace

// Returns -1 when there is no output, when the movie cannot be loaded, or when its moov is not a
// container.
int sphericalInfo_printDevice(QIODevice& in, FILE* out) {
    if (!out) return -1;
    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(in));
    if (!root) return -1;
    auto* moov = static_cast<Container*>(root->m_pMoovBox);
    if (moov->type() != constants::Container) return -1;

    std::vector<Container*> video, sound;
    for (Box* b : moov->m_vContents) {
        if (!b->is("trak") || b->type() != constants::Container) continue;
        auto* trak = static_cast<Container*>(b);
        const std::string handler = track_handler_type(trak, in);
        if (handler == "vide") video.push_back(trak);
        if (handler == "soun") sound.push_back(trak);
    }
    int found = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        // The "Track N " prefix is used only when the movie has more than one video track.
        Printer p{out, video.size() > 1 ? "Track " + std::to_string(i + 1) + " " : std::string()};
        found |= printVideoTrack(in, video[i], p);
    }
    for (Container* trak : sound) {
        std::vector<const SA3DBox*> boxes;
        findSa3d(trak, boxes);
        for (const SA3DBox* s : boxes) {
            std::string map;
            for (uint32_t c : s->channel_map) map += (map.empty() ? "" : " ") + std::to_string(c);
            char buf[256];
            // Only code 0 of each field has a name here; any other value prints as unknown.
            std::snprintf(buf, sizeof buf, "order %u, %s, %s, %s, %u channels, map %s", s->ambisonic_order,
                          s->ambisonic_type == 0 ? "periphonic" : "unknown type",
                          s->ambisonic_channel_ordering == 0 ? "ACN" : "unknown ordering",
                          s->ambisonic_normalization == 0 ? "SN3D" : "unknown normalization", s->num_channels,
                          map.c_str());
            std::fprintf(out, "SpatialAudio: %s\n", buf);
            found = 1;
        }
    }
    return found;
}

// Returns -1 for a null argument or when the file cannot be opened for reading. Otherwise it
// returns the result of sphericalInfo_printDevice.
int sphericalInfo_print(const char* path, FILE* out) {
    if (!path || !out) return -1;
    QFile in(QString::fromLocal8Bit(path));
    if (!in.open(QIODevice::ReadOnly)) {
        mpegLog_error("Error, cannot open %s: %s", path, in.errorString().toLocal8Bit().constData());
        return -1;
    }
    return sphericalInfo_printDevice(in, out);
}
