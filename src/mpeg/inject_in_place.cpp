// Marking a movie as spherical video without copying its media data.
#include <unistd.h>

#include <QBuffer>
#include <QFile>
#include <cstring>
#include <memory>

#include "mpeg/container/container.h"
#include "mpeg/container/mpeg4_container.h"
#include "mpeg/container/mpeg_log.h"
#include "mpeg/metadata_utils.h"

static bool syncDevice(QIODevice& dev) {
    auto* file = qobject_cast<QFileDevice*>(&dev);
    if (!file) return true;
    if (!file->flush()) return false;
    return file->handle() < 0 || ::fsync(file->handle()) == 0;
}

namespace {

struct TopBox {
    uint64_t pos = 0, size = 0;
    char type[5] = {};
};

bool readTopHeader(QIODevice& file, uint64_t pos, uint64_t end, TopBox* b) {
    b->pos = pos;
    return Mpeg4Container::peek_top_level(file, pos, end, &b->size, b->type);
}

// A run killed between appending its moov and freeing the old one leaves the old, unmarked
// moov first (what players read) and the new one, or a part of it, right after it at the end.
// Finishes such a run when the appended moov is whole and marked, cuts the part off
// otherwise. 0 (nothing of the kind), an INJECT_RESUMED_* value, or INJECT_ERROR_WRITE.
int resumeInterrupted(QIODevice& file) {
    const uint64_t end = static_cast<uint64_t>(file.size());
    TopBox b, first;
    bool haveFirst = false;
    for (uint64_t pos = 0; readTopHeader(file, pos, end, &b); pos += b.size) {
        if (std::memcmp(b.type, "moov", 4) == 0) {
            if (!haveFirst) {
                first = b;
                haveFirst = true;
            } else if (b.pos == first.pos + first.size && (b.size >= end - b.pos)) {
                bool whole = b.pos + b.size == end;
                if (whole) {
                    MpegLogQuiet quiet;
                    std::unique_ptr<Box> fresh(Container::load(file, b.pos, end));
                    std::unique_ptr<Box> old(Container::load(file, first.pos, b.pos));
                    whole = fresh && old && moov_has_spherical_v1(fresh.get(), file) &&
                            !moov_has_spherical_v1(old.get(), file);
                    if (!whole && fresh) return 0;  // two complete moovs, not of our making
                }
                if (whole) {
                    if (!Box::seekTo(file, first.pos + 4) || !Box::writeExact(file, "free", 4) || !syncDevice(file))
                        return INJECT_ERROR_WRITE;
                    mpegLog_trace("finished an interrupted injection: moov at %llu in use",
                                  static_cast<unsigned long long>(b.pos));
                    return INJECT_RESUMED_FINISHED;
                }
                auto* f = qobject_cast<QFileDevice*>(&file);
                if (!f || !f->resize(static_cast<qint64>(b.pos)) || !syncDevice(file)) return INJECT_ERROR_WRITE;
                mpegLog_trace("cut off the partial moov of an interrupted injection at %llu",
                              static_cast<unsigned long long>(b.pos));
                return INJECT_RESUMED_UNDONE;
            }
        }
        if (b.size > end - b.pos) break;
    }
    return 0;
}

}  // namespace

int inject_metadata_in_place_device(QIODevice& file, InjectReport* report, const MediaLayout* layout, bool replace) {
    InjectReport local;
    InjectReport& r = report ? *report : local;
    r = InjectReport();
    if (!file.isOpen() || !file.isReadable() || !file.isWritable()) return INJECT_ERROR_LOAD;
    if (layout && layout->projection != MEDIA_PROJECTION_EQUIRECT) return INJECT_ERROR_PROJECTION;
    const int resumed = resumeInterrupted(file);
    if (resumed < 0) return resumed;
    const uint64_t fileSize = static_cast<uint64_t>(file.size());
    std::unique_ptr<Mpeg4Container> root(Mpeg4Container::load(file));
    if (!root) return INJECT_ERROR_LOAD;
    if (root->is_fragmented()) return INJECT_ERROR_UNSUPPORTED;
    Box* moov = root->m_pMoovBox;
    if (!moov || moov->type() != constants::Container || moov->m_iLoadedSize == 0) return INJECT_ERROR_LOAD;
    const uint64_t oldPos = moov->m_iPosition;
    if (oldPos + moov->m_iLoadedSize != fileSize) return INJECT_ERROR_LAYOUT;

    mpeg4_add_spherical_layout(root.get(), file, layout, replace, &r);
    r.resumed = resumed;
    if (r.v1Added == 0 && r.v2Added == 0) return INJECT_OK;  // nothing to change

    // The media stays where it is, so no chunk offset moves. The new moov is built in memory
    // (it is small) and appended after the old one.
    QBuffer moovBytes;
    moovBytes.open(QIODevice::ReadWrite);
    if (!box_save(moov, file, moovBytes, OffsetShift::uniform(0))) return INJECT_ERROR_WRITE;
    const QByteArray& bytes = moovBytes.buffer();
    if (!Box::seekTo(file, fileSize) || !Box::writeExact(file, bytes.constData(), bytes.size()) ||
        !syncDevice(file)) {
        // Whatever was appended follows a complete file whose own moov comes first.
        if (auto* f = qobject_cast<QFileDevice*>(&file)) f->resize(static_cast<qint64>(fileSize));
        return INJECT_ERROR_WRITE;
    }
    mpegLog_trace("new moov of %lld bytes at %llu", static_cast<long long>(bytes.size()),
                  static_cast<unsigned long long>(fileSize));
    // One 4-byte write of the old moov's type switches readers over to the new one.
    if (!Box::seekTo(file, oldPos + 4) || !Box::writeExact(file, "free", 4) || !syncDevice(file))
        return INJECT_ERROR_WRITE;
    return INJECT_OK;
}

int inject_metadata_in_place(const char* path, InjectReport* report, const MediaLayout* layout, bool replace) {
    if (!path) return INJECT_ERROR_LOAD;
    {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::ReadWrite)) {
            mpegLog_error("Error, cannot open %s: %s", path, file.errorString().toLocal8Bit().constData());
            return INJECT_ERROR_LOAD;
        }
        const int rc = inject_metadata_in_place_device(file, report, layout, replace);
        if (rc != INJECT_ERROR_LAYOUT) return rc;
    }
    // The moov lies before the media: growing it moves the media, so the file is rewritten.
    return inject_metadata_report(path, path, report, 0, layout, replace);
}
