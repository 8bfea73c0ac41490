/*
 * Adds spherical video metadata to a loaded file tree and writes the result. For each video track,
 * addSpherical puts a V1 uuid box of XML into the trak and, through addV2, st3d and sv3d boxes
 * into every visual sample entry it can open as a container, counting each outcome in an
 * InjectReport. A root resize follows the edits, so sizes are right before Mpeg4Container::save
 * writes the file to an atomic temporary that replaces the target only once complete. Helpers
 * build the boxes in memory and turn angles and crop fractions into fixed point.
 */
#include "mpeg/metadata_utils.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/atomic_file.h"
#include "mpeg/container/mpeg_log.h"

const char SPHERICAL_XML_HEADER[] =
    "<?xml version=\"1.0\"?>"
    "<rdf:SphericalVideo\n"
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"\n"
    "xmlns:GSpherical=\"http://ns.google.com/videos/1.0/spherical/\">";

const char SPHERICAL_XML_CONTENTS[] =
    "<GSpherical:Spherical>true</GSpherical:Spherical>"
    "<GSpherical:Stitched>true</GSpherical:Stitched>"
    "<GSpherical:StitchingSoftware>Spherical Metadata Tool</GSpherical:StitchingSoftware>"
    "<GSpherical:ProjectionType>equirectangular</GSpherical:ProjectionType>";

const char SPHERICAL_XML_FOOTER[] = "</rdf:SphericalVideo>";

const uint8_t SPHERICAL_UUID_ID[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                       0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};

const char SPHERICAL_V2_METADATA_SOURCE[] = "HalvionPlayer";

// The asserts pin the byte lengths of the three XML pieces, so editing their text means updating
// these counts.
static_assert(sizeof(SPHERICAL_XML_HEADER) - 1 == 159, "V1 header length");
static_assert(sizeof(SPHERICAL_XML_CONTENTS) - 1 == 250, "V1 contents length");
static_assert(sizeof(SPHERICAL_XML_FOOTER) - 1 == 21, "V1 footer length");

// The default document, with none of the layout elements.
std::string generate_spherical_xml() {
    return std::string(SPHERICAL_XML_HEADER) + SPHERICAL_XML_CONTENTS + SPHERICAL_XML_FOOTER;
}

namespace {

// An angle folded into [-180, 180).
double foldDegrees(double d) {
    // Non-finite input gives 0. fmod keeps the sign, so one step either way lands in range: 270
    // becomes -90, -190 becomes 170, and 180 becomes -180.
    if (!std::isfinite(d)) return 0;
    d = std::fmod(d, 360.0);
    if (d >= 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}

bool hasCrop(const MediaLayout* l) {
    return l && (l->cropLeft != 0 || l->cropTop != 0 || l->cropRight != 0 || l->cropBottom != 0);
}

bool hasView(const MediaLayout* l) { return l && (l->yaw != 0 || l->pitch != 0 || l->roll != 0); }

std::string element(const char* name, const std::string& value) {
    return std::string("<GSpherical:") + name + ">" + value + "</GSpherical:" + name + ">";
}

}  // namespace

std::string spherical_xml_for_layout(const MediaLayout* l, int width, int height) {
    // Plain layouts without an initial view get the default document; the rest append their
    // elements before the footer in a fixed order.
    if (mediaLayout_isPlain(l) && !hasView(l)) return generate_spherical_xml();
    std::string extra;
    if (l->stereo == MEDIA_STEREO_TOP_BOTTOM || l->stereo == MEDIA_STEREO_LEFT_RIGHT)
        extra += element("StereoMode", mediaLayout_stereoName(l->stereo));
    if (hasView(l)) {
        // Whole degrees: readers take these as integers.
        extra += element("InitialViewHeadingDegrees", std::to_string(std::lround(foldDegrees(l->yaw))));
        // Pitch is clamped to [-90, 90] rather than folded.
        extra += element("InitialViewPitchDegrees", std::to_string(std::lround(std::clamp(l->pitch, -90.0, 90.0))));
        extra += element("InitialViewRollDegrees", std::to_string(std::lround(foldDegrees(l->roll))));
    }
    // Crop elements need a known picture size; without one, crop is left out of the XML.
    if (hasCrop(l) && width > 0 && height > 0) {
        // The cropped area is one eye's picture; the full panorama the size it would have at
        // the same pixels per degree.
        const int eyeW = l->stereo == MEDIA_STEREO_LEFT_RIGHT ? width / 2 : width;
        const int eyeH = l->stereo == MEDIA_STEREO_TOP_BOTTOM ? height / 2 : height;
        // Example: a 3840x1920 left-right picture has 1920-pixel eyes; with crop 0.1 on the left
        // and 0.1 on the right, the full width is 1920 / 0.8 = 2400 and the left offset is 240
        // pixels.
        const long fullW = std::lround(eyeW / (1.0 - l->cropLeft - l->cropRight));
        const long fullH = std::lround(eyeH / (1.0 - l->cropTop - l->cropBottom));
        extra += element("CroppedAreaImageWidthPixels", std::to_string(eyeW));
        extra += element("CroppedAreaImageHeightPixels", std::to_string(eyeH));
        extra += element("FullPanoWidthPixels", std::to_string(fullW));
        extra += element("FullPanoHeightPixels", std::to_string(fullH));
        extra += element("CroppedAreaLeftPixels", std::to_string(std::lround(l->cropLeft * fullW)));
        extra += element("CroppedAreaTopPixels", std::to_string(std::lround(l->cropTop * fullH)));
    }
    return std::string(SPHERICAL_XML_HEADER) + SPHERICAL_XML_CONTENTS + extra + SPHERICAL_XML_FOOTER;
}

// Converts a fraction to 0.32 fixed point: 0.25 becomes 1073741824; zero, negatives and NaN give
// 0, and values from just under 1 upward saturate at 0xFFFFFFFF.
uint32_t spherical_bound(double fraction) {
    if (!(fraction > 0)) return 0;
    const double v = std::round(fraction * 4294967296.0);
    return v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
}

int32_t spherical_degrees(double degrees) {
    if (!std::isfinite(degrees)) return 0;
    const double v = std::round(degrees * 65536.0);
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

static void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Builds a leaf with an 8-byte header and its own copy of the payload; at least one byte is
// allocated, so an empty payload still has a buffer. If the copy cannot be allocated, the
// unique_ptr frees the box.
static Box* memoryLeaf(const char* name, const uint8_t* payload, uint64_t size) {
    std::unique_ptr<Box> box(new (std::nothrow) Box());
    if (!box) return nullptr;
    box->setName(name);
    box->m_iHeaderSize = 8;
    uint8_t* data = new (std::nothrow) uint8_t[size ? size : 1];
    if (!data) return nullptr;
    if (size) std::memcpy(data, payload, size);
    box->set(data, size);
    return box.release();
}

// The payload is the 16-byte spherical id followed by the XML text, with no terminator.
Box* spherical_uuid(const std::string& xml) {
    std::string payload(reinterpret_cast<const char*>(SPHERICAL_UUID_ID), 16);
    payload += xml;
    return memoryLeaf("uuid", reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

Box* spherical_st3d(uint8_t stereoMode) {
    const uint8_t payload[5] = {0, 0, 0, 0, stereoMode};  // version, flags, stereo_mode
    return memoryLeaf("st3d", payload, sizeof payload);
}

Box* spherical_sv3d(const char* metadataSource) { return spherical_sv3d_layout(metadataSource, nullptr); }

// Builds sv3d holding svhd and proj, with proj holding prhd and equi. Without a layout, the pose
// and bounds fields stay zero; a layout with another projection gives null.
Box* spherical_sv3d_layout(const char* metadataSource, const MediaLayout* layout) {
    if (layout && layout->projection != MEDIA_PROJECTION_EQUIRECT) return nullptr;
    std::unique_ptr<Container> sv3d(new (std::nothrow) Container());
    std::unique_ptr<Container> proj(new (std::nothrow) Container());
    if (!sv3d || !proj) return nullptr;
    sv3d->setName("sv3d");
    sv3d->m_iHeaderSize = 8;
    proj->setName("proj");
    proj->m_iHeaderSize = 8;

    std::string svhd(4, '\0');  // version and flags
    // The source name follows, NUL-terminated; a null source leaves only the terminator.
    svhd += metadataSource ? metadataSource : "";
    svhd.push_back('\0');
    // After version and flags: pose yaw, pitch, roll (16.16 degrees), and bounds top, bottom,
    // left, right (0.32 fractions of the panorama the picture leaves out).
    uint8_t prhd[16] = {};
    uint8_t equi[20] = {};
    if (layout) {
        // Negative angles are stored through the cast as their two's-complement bit pattern.
        putBe32(prhd + 4, static_cast<uint32_t>(spherical_degrees(foldDegrees(layout->yaw))));
        putBe32(prhd + 8, static_cast<uint32_t>(spherical_degrees(std::clamp(layout->pitch, -90.0, 90.0))));
        putBe32(prhd + 12, static_cast<uint32_t>(spherical_degrees(foldDegrees(layout->roll))));
        putBe32(equi + 4, spherical_bound(layout->cropTop));
        putBe32(equi + 8, spherical_bound(layout->cropBottom));
        putBe32(equi + 12, spherical_bound(layout->cropLeft));
        putBe32(equi + 16, spherical_bound(layout->cropRight));
    }
    Box* svhdBox = memoryLeaf("svhd", reinterpret_cast<const uint8_t*>(svhd.data()), svhd.size());
    Box* prhdBox = memoryLeaf("prhd", prhd, sizeof prhd);
    Box* equiBox = memoryLeaf("equi", equi, sizeof equi);
    // A failed leaf frees the others; sv3d and proj are freed by their unique_ptrs.
    if (!svhdBox || !prhdBox || !equiBox) {
        delete svhdBox;
        delete prhdBox;
        delete equiBox;
        return nullptr;
    }
    proj->m_vContents = {prhdBox, equiBox};
    sv3d->m_vContents = {svhdBox, proj.release()};
    // resize sums the nested sizes bottom-up, so proj and sv3d carry correct content sizes before
    // they are inserted anywhere.
    sv3d->resize();
    return sv3d.release();
}

// Returns the handler type of the first mdia/hdlr it can read, or an empty string. The four bytes
// sit at content offset 8, after version, flags and a pre_defined word, which is why the content
// must hold at least 12 bytes.
std::string track_handler_type(Container* trak, QIODevice& in) {
    if (!trak) return {};
    for (Box* m : trak->m_vContents) {
        if (!m->is("mdia") || m->type() != constants::Container) continue;
        for (Box* h : static_cast<Container*>(m)->m_vContents) {
            if (!h->is("hdlr") || h->m_iContentSize < 12) continue;
            char type[4];
            if (Box::seekTo(in, h->content_start() + 8) && Box::readExact(in, type, 4))
                return std::string(type, 4);
        }
    }
    return {};
}

// Accepts null, so lookups can be chained down a path; a leaf with the name counts as absent.
static Container* childContainer(Container* c, const char* name) {
    Box* b = c ? c->child(name) : nullptr;
    return b && b->type() == constants::Container ? static_cast<Container*>(b) : nullptr;
}

// Turns entry index of stsd into a container in place: its 78 fixed bytes stay in the file and the
// boxes after them are parsed as children. An entry that is already a container is returned as is.
// Null when the entry is held in memory, was never loaded, is shorter than its fixed part, or
// holds bytes that do not parse as boxes; stsd is then unchanged.
Container* visual_sample_entry_open(Container* stsd, size_t index, QIODevice& in) {
    if (!stsd || index >= stsd->m_vContents.size()) return nullptr;
    Box* entry = stsd->m_vContents[index];
    if (entry->type() == constants::Container) return static_cast<Container*>(entry);
    const uint64_t fixed = constants::VISUAL_SAMPLE_ENTRY_FIXED_SIZE;
    if (entry->m_pContents || entry->m_iLoadedSize == 0 || entry->m_iContentSize < fixed) return nullptr;
    std::vector<Box*> children;
    if (entry->m_iContentSize > fixed) {
        // Parsing is only tried here, so its errors stay silent.
        MpegLogQuiet quiet;
        children = Container::load_multiple(in, entry->content_start() + fixed,
                                            entry->content_start() + entry->m_iContentSize);
        if (children.empty()) return nullptr;
    }
    std::unique_ptr<Container> c(new (std::nothrow) Container());
    if (!c) {
        Box::clear(children);
        return nullptr;
    }
    c->setName(entry->m_name);
    c->m_iPosition = entry->m_iPosition;
    c->m_iHeaderSize = entry->m_iHeaderSize;
    c->m_iContentSize = entry->m_iContentSize;
    c->m_iLoadedSize = entry->m_iLoadedSize;
    c->m_iFixedPartSize = fixed;
    c->m_vContents = std::move(children);
    // The new container takes the leaf's slot and copied sizes, then the leaf is deleted, so any
    // pointer to it is no longer valid.
    stsd->m_vContents[index] = c.get();
    delete entry;
    return c.release();
}

static bool hasSphericalUuid(const Container* trak) {
    for (const Box* b : trak->m_vContents)
        if (b->is("uuid") && b->m_bHasUserType && std::memcmp(b->m_userType, SPHERICAL_UUID_ID, 16) == 0)
            return true;
    return false;
}

bool moov_has_spherical_v1(Box* moov, QIODevice& in) {
    if (!moov || moov->type() != constants::Container) return false;
    for (Box* b : static_cast<Container*>(moov)->m_vContents)
        if (b->is("trak") && b->type() == constants::Container && track_handler_type(static_cast<Container*>(b), in) == "vide" &&
            hasSphericalUuid(static_cast<Container*>(b)))
            return true;
    return false;
}

// Null when any box along mdia, minf, stbl, stsd is missing or is a leaf.
static Container* sampleDescriptions(Container* trak) {
    return childContainer(childContainer(childContainer(childContainer(trak, "mdia"), "minf"), "stbl"), "stsd");
}

// Width and height of the first visual sample entry of a track, from its fixed part.
static bool visualSize(Container* trak, QIODevice& in, int* width, int* height) {
    Container* stsd = sampleDescriptions(trak);
    if (!stsd || stsd->m_vContents.empty()) return false;
    const Box* entry = stsd->m_vContents[0];
    if (entry->m_iContentSize < constants::VISUAL_SAMPLE_ENTRY_FIXED_SIZE || entry->m_iLoadedSize == 0) return false;
    uint8_t wh[4];
    // Width and height are 16-bit big-endian at content offset 24, past the 8 bytes of the general
    // sample entry and 16 bytes of reserved and pre_defined fields; only the first entry is read.
    if (!Box::seekTo(in, entry->content_start() + 24) || !Box::readExact(in, wh, 4)) return false;
    *width = (wh[0] << 8) | wh[1];
    *height = (wh[2] << 8) | wh[3];
    return *width > 0 && *height > 0;
}

// An entry that already has st3d or sv3d is counted as present and left alone, unless replace
// removes both and adds fresh ones. The new boxes go at the end of the entry, and the root resize
// in addSpherical recomputes sizes later.
static void addV2(Container* trak, QIODevice& in, const MediaLayout* layout, bool replace, InjectReport& report) {
    Container* stsd = sampleDescriptions(trak);
    if (!stsd) return;
    for (size_t i = 0; i < stsd->m_vContents.size(); ++i) {
        Container* entry = visual_sample_entry_open(stsd, i, in);
        if (!entry) {
            mpegLog_trace("sample entry %s: no room for V2 boxes", stsd->m_vContents[i]->m_name);
            ++report.v2Skipped;
            continue;
        }
        if (entry->child("st3d") || entry->child("sv3d")) {
            if (!replace) {
                ++report.v2Present;
                continue;
            }
            entry->remove("st3d");
            entry->remove("sv3d");
            ++report.replaced;
        }
        const uint8_t stereo = layout ? static_cast<uint8_t>(layout->stereo) : 0;  // the box's codes
        Box* st3d = spherical_st3d(stereo);
        Box* sv3d = spherical_sv3d_layout(SPHERICAL_V2_METADATA_SOURCE, layout);
        if (!st3d || !sv3d) {
            delete st3d;
            delete sv3d;
            ++report.v2Skipped;
            continue;
        }
        entry->m_vContents.push_back(st3d);
        entry->m_vContents.push_back(sv3d);
        ++report.v2Added;
    }
}

static void removeSphericalUuid(Container* trak) {
    auto& v = trak->m_vContents;
    // erase returns the next iterator, so a removal does not skip the box that follows.
    for (auto it = v.begin(); it != v.end();) {
        const Box* b = *it;
        if (b->is("uuid") && b->m_bHasUserType && std::memcmp(b->m_userType, SPHERICAL_UUID_ID, 16) == 0) {
            delete b;
            it = v.erase(it);
        } else {
            ++it;
        }
    }
}

// Always returns 0; the counts in the report tell what changed. fixedXml, when given, is used
// verbatim for every track; otherwise the XML comes from the layout and the size of the first
// sample entry.
static int addSpherical(Mpeg4Container* root, QIODevice& in, const std::string* fixedXml, const MediaLayout* layout,
                        bool replace, InjectReport* report) {
    InjectReport local;
    InjectReport& r = report ? *report : local;
    if (!root || !root->m_pMoovBox || root->m_pMoovBox->type() != constants::Container) return 0;
    auto* moov = static_cast<Container*>(root->m_pMoovBox);
    for (Box* element : moov->m_vContents) {
        mpegLog_trace("element.name %s", element->m_name);
        if (!element->is("trak") || element->type() != constants::Container) continue;
        auto* trak = static_cast<Container*>(element);
        if (track_handler_type(trak, in) != "vide") continue;
        ++r.videoTracks;
        // With replace, the old V1 box is removed first, so the check below finds none and a new
        // one is added.
        if (hasSphericalUuid(trak) && replace) {
            removeSphericalUuid(trak);
            ++r.replaced;
        }
        if (hasSphericalUuid(trak)) {
            ++r.v1Present;
        } else {
            int width = 0, height = 0;
            // The picture size is needed only for the crop elements of layout-built XML.
            if (!fixedXml) visualSize(trak, in, &width, &height);
            Box* uuid = spherical_uuid(fixedXml ? *fixedXml : spherical_xml_for_layout(layout, width, height));
            // add can refuse the box, which is then deleted here.
            if (uuid && trak->add(uuid)) {
                ++r.v1Added;
                mpegLog_trace("ele_metadata add");
            } else {
                delete uuid;
            }
        }
        addV2(trak, in, layout, replace, r);
    }
    mpegLog_trace("mpeg4_file resize");
    // One resize after all edits recomputes every size from the root down before saving.
    root->resize();
    return 0;
}

int mpeg4_add_spherical(Mpeg4Container* root, QIODevice& in, const std::string& xml, InjectReport* report) {
    return addSpherical(root, in, &xml, nullptr, false, report);
}

int mpeg4_add_spherical_layout(Mpeg4Container* root, QIODevice& in, const MediaLayout* layout, bool replace,
                               InjectReport* report) {
    // Rejects any projection but equirectangular before the tree is touched.
    if (layout && layout->projection != MEDIA_PROJECTION_EQUIRECT) return -1;
    return addSpherical(root, in, nullptr, layout, replace, report);
}

// Reports the size of the first video track whose first sample entry yields a nonzero width and
// height; loading errors are muted.
bool movie_video_size(const char* path, int* width, int* height) {
    if (!path || !width || !height) return false;
    QFile in(QString::fromLocal8Bit(path));
    if (!in.open(QIODevice::ReadOnly)) return false;
    MpegLogQuiet quiet;
    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(in));
    if (!root || !root->m_pMoovBox || root->m_pMoovBox->type() != constants::Container) return false;
    for (Box* b : static_cast<Container*>(root->m_pMoovBox)->m_vContents) {
        if (!b->is("trak") || b->type() != constants::Container) continue;
        auto* trak = static_cast<Container*>(b);
        if (track_handler_type(trak, in) == "vide" && visualSize(trak, in, width, height)) return true;
    }
    return false;
}

int inject_metadata(const char* inPath, const char* outPath, const char*) {
    return inject_metadata_report(inPath, outPath, nullptr);
}

int inject_metadata_report(const char* inPath, const char* outPath, InjectReport* report, int outFlags,
                           const MediaLayout* layout, bool replace) {
    if (!inPath || !outPath) return INJECT_ERROR_LOAD;
    if (layout && layout->projection != MEDIA_PROJECTION_EQUIRECT) return INJECT_ERROR_PROJECTION;
    QFile in(QString::fromLocal8Bit(inPath));
    if (!in.open(QIODevice::ReadOnly)) {
        mpegLog_error("Error, cannot open %s: %s", inPath, in.errorString().toLocal8Bit().constData());
        std::printf("Error file could not be opened.");
        std::fflush(stdout);
        return INJECT_ERROR_LOAD;
    }
    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(in));
    if (!root) {
        std::printf("Error file could not be opened.");
        std::fflush(stdout);
        return INJECT_ERROR_LOAD;
    }
    if (root->is_fragmented()) {
        mpegLog_error("Error, fragmented MP4 files are not supported.");
        return INJECT_ERROR_UNSUPPORTED;
    }
    // The return value goes unchecked: the projection test above already rules out its only
    // failure.
    mpeg4_add_spherical_layout(root.get(), in, layout, replace, report);
    if (mpegLog_level() >= 2) root->print_structure("");

    // An unnamed file next to the target, put in place only when complete: a failure leaves
    // no partial output, and in == out works.
    int code = ATOMIC_FILE_OK;
    // On failure, code tells an existing target apart from other errors.
    AtomicFile* file = atomicFile_create(outPath, 0666, &code, outFlags);
    if (!file) {
        mpegLog_error("Error, cannot create %s: %s", outPath, std::strerror(errno));
        return code == ATOMIC_FILE_EXISTS ? INJECT_ERROR_EXISTS : INJECT_ERROR_WRITE;
    }
    QFile out;
    // The descriptor stays with the atomic file: DontCloseHandle keeps QFile from closing it, so
    // discard and commit still work after out.close().
    if (!out.open(atomicFile_fd(file), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        atomicFile_discard(file);
        return INJECT_ERROR_WRITE;
    }
    mpegLog_trace(" save file start");
    // flush pushes buffered data to the descriptor, so a write error shows up before commit.
    const bool saved = root->save(in, out) && out.flush();
    out.close();
    if (!saved) {
        atomicFile_discard(file);
        mpegLog_error("Error, could not write %s.", outPath);
        return INJECT_ERROR_WRITE;
    }
    const int committed = atomicFile_commit(file);
    if (committed != ATOMIC_FILE_OK) {
        mpegLog_error("Error, could not write %s: %s", outPath, std::strerror(errno));
        return committed == ATOMIC_FILE_EXISTS ? INJECT_ERROR_EXISTS : INJECT_ERROR_WRITE;
    }
    mpegLog_trace(" save file end");
    return INJECT_OK;
}
