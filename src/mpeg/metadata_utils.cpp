#include "mpeg/metadata_utils.h"

#include <QFile>
#include <cerrno>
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

static_assert(sizeof(SPHERICAL_XML_HEADER) - 1 == 159, "V1 header length");
static_assert(sizeof(SPHERICAL_XML_CONTENTS) - 1 == 250, "V1 contents length");
static_assert(sizeof(SPHERICAL_XML_FOOTER) - 1 == 21, "V1 footer length");

std::string generate_spherical_xml() {
    return std::string(SPHERICAL_XML_HEADER) + SPHERICAL_XML_CONTENTS + SPHERICAL_XML_FOOTER;
}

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

Box* spherical_uuid(const std::string& xml) {
    std::string payload(reinterpret_cast<const char*>(SPHERICAL_UUID_ID), 16);
    payload += xml;
    return memoryLeaf("uuid", reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
}

Box* spherical_st3d(uint8_t stereoMode) {
    const uint8_t payload[5] = {0, 0, 0, 0, stereoMode};  // version, flags, stereo_mode
    return memoryLeaf("st3d", payload, sizeof payload);
}

Box* spherical_sv3d(const char* metadataSource) {
    std::unique_ptr<Container> sv3d(new (std::nothrow) Container());
    std::unique_ptr<Container> proj(new (std::nothrow) Container());
    if (!sv3d || !proj) return nullptr;
    sv3d->setName("sv3d");
    sv3d->m_iHeaderSize = 8;
    proj->setName("proj");
    proj->m_iHeaderSize = 8;

    std::string svhd(4, '\0');  // version and flags
    svhd += metadataSource ? metadataSource : "";
    svhd.push_back('\0');
    // Pose yaw, pitch, roll (16.16 degrees) and bounds top, bottom, left, right
    // (0.32 fractions) are all zero: the whole frame, no rotation.
    const uint8_t prhd[16] = {};
    const uint8_t equi[20] = {};
    Box* svhdBox = memoryLeaf("svhd", reinterpret_cast<const uint8_t*>(svhd.data()), svhd.size());
    Box* prhdBox = memoryLeaf("prhd", prhd, sizeof prhd);
    Box* equiBox = memoryLeaf("equi", equi, sizeof equi);
    if (!svhdBox || !prhdBox || !equiBox) {
        delete svhdBox;
        delete prhdBox;
        delete equiBox;
        return nullptr;
    }
    proj->m_vContents = {prhdBox, equiBox};
    sv3d->m_vContents = {svhdBox, proj.release()};
    sv3d->resize();
    return sv3d.release();
}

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

static Container* childContainer(Container* c, const char* name) {
    Box* b = c ? c->child(name) : nullptr;
    return b && b->type() == constants::Container ? static_cast<Container*>(b) : nullptr;
}

Container* visual_sample_entry_open(Container* stsd, size_t index, QIODevice& in) {
    if (!stsd || index >= stsd->m_vContents.size()) return nullptr;
    Box* entry = stsd->m_vContents[index];
    if (entry->type() == constants::Container) return static_cast<Container*>(entry);
    const uint64_t fixed = constants::VISUAL_SAMPLE_ENTRY_FIXED_SIZE;
    if (entry->m_pContents || entry->m_iLoadedSize == 0 || entry->m_iContentSize < fixed) return nullptr;
    std::vector<Box*> children;
    if (entry->m_iContentSize > fixed) {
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

static void addV2(Container* trak, QIODevice& in, InjectReport& report) {
    Container* stsd = childContainer(childContainer(childContainer(childContainer(trak, "mdia"), "minf"), "stbl"), "stsd");
    if (!stsd) return;
    for (size_t i = 0; i < stsd->m_vContents.size(); ++i) {
        Container* entry = visual_sample_entry_open(stsd, i, in);
        if (!entry) {
            mpegLog_trace("sample entry %s: no room for V2 boxes", stsd->m_vContents[i]->m_name);
            ++report.v2Skipped;
            continue;
        }
        if (entry->child("st3d") || entry->child("sv3d")) {
            ++report.v2Present;
            continue;
        }
        Box* st3d = spherical_st3d(0);
        Box* sv3d = spherical_sv3d(SPHERICAL_V2_METADATA_SOURCE);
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

int mpeg4_add_spherical(Mpeg4Container* root, QIODevice& in, const std::string& xml, InjectReport* report) {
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
        if (hasSphericalUuid(trak)) {
            ++r.v1Present;
        } else {
            Box* uuid = spherical_uuid(xml);
            if (uuid && trak->add(uuid)) {
                ++r.v1Added;
                mpegLog_trace("ele_metadata add");
            } else {
                delete uuid;
            }
        }
        addV2(trak, in, r);
    }
    mpegLog_trace("mpeg4_file resize");
    root->resize();
    return 0;
}

int inject_metadata(const char* inPath, const char* outPath, const char*) {
    return inject_metadata_report(inPath, outPath, nullptr);
}

int inject_metadata_report(const char* inPath, const char* outPath, InjectReport* report, int outFlags) {
    if (!inPath || !outPath) return INJECT_ERROR_LOAD;
    const std::string xml = generate_spherical_xml();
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
    mpeg4_add_spherical(root.get(), in, xml, report);
    if (mpegLog_level() >= 2) root->print_structure("");

    // An unnamed file next to the target, put in place only when complete: a failure leaves
    // no partial output, and in == out works.
    int code = ATOMIC_FILE_OK;
    AtomicFile* file = atomicFile_create(outPath, 0666, &code, outFlags);
    if (!file) {
        mpegLog_error("Error, cannot create %s: %s", outPath, std::strerror(errno));
        return code == ATOMIC_FILE_EXISTS ? INJECT_ERROR_EXISTS : INJECT_ERROR_WRITE;
    }
    QFile out;
    if (!out.open(atomicFile_fd(file), QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        atomicFile_discard(file);
        return INJECT_ERROR_WRITE;
    }
    mpegLog_trace(" save file start");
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
