/*
 * Builds every user-facing list of supported formats from one static table and recognises a file
 * by its first bytes. Table() holds the rows in display order, and Suffixes() filters them into
 * pictures or movies. The dialog filter, notice list, summary and MIME string are all built from
 * the table, so adding a row changes each of them. Probe() opens only a regular file, reads at
 * most kProbeBytes and passes them to ProbeBytes(). ProbeBytes() asks Qt's image reader first and
 * then FFmpeg's probers, matching each answer against the table's content names.
 */
#include "media_formats.h"

#include "base/regular_file.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QVector>

#include <unistd.h>

extern "C" {
#include <libavformat/avformat.h>
}

namespace mediaformats {

namespace {
// Enough for every prober in the table: MPEG-TS wants several packets in a row.
constexpr int kProbeBytes = 64 * 1024;

QString tr(const char* text) { return QCoreApplication::translate("MediaFormats", text); }

QString patterns(bool pictures, bool movies) {
    QStringList out;
    // Each suffix is listed in both cases, e.g. "jpg" gives "*.jpg *.JPG", so upper-case file
    // names match too.
    for (const QString& s : Suffixes(pictures, movies)) out << "*." + s << "*." + s.toUpper();
    return out.join(' ');
}
}  // namespace

const QVector<Format>& Table() {
    // Built once on first call. Several movie rows share one demuxer name, so only the kind is
    // ever matched, never a particular row.
    static const QVector<Format> table = {
        {"JPEG", "jpg jpeg", "image/jpeg", true, "jpeg"},
        {"PNG", "png", "image/png", true, "png"},
        {"MP4", "mp4", "video/mp4", false, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"MOV", "mov", "video/quicktime", false, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"M4V", "m4v", "video/x-m4v", false, "mov,mp4,m4a,3gp,3g2,mj2"},
        {"MKV", "mkv", "video/x-matroska", false, "matroska,webm"},
        {"WebM", "webm", "video/webm", false, "matroska,webm"},
        {"AVI", "avi", "video/x-msvideo", false, "avi"},
        {"FLV", "flv", "video/x-flv;video/flv", false, "flv"},
        {"MPEG-TS", "ts m2ts mts", "video/mp2t", false, "mpegts"},
    };
    return table;
}

QStringList Suffixes(bool pictures, bool movies) {
    QStringList out;
    // The condition tests the pictures flag for picture rows and the movies flag for movie rows;
    // "ts m2ts mts" splits into three suffixes.
    for (const Format& f : Table())
        if (f.picture ? pictures : movies) out << QString::fromLatin1(f.suffixes).split(' ');
    return out;
}

QString DialogFilter() {
    return QString("%1 (%2);;%3 (%4);;%5 (%6)")
        .arg(tr("Videos and pictures"), patterns(true, true), tr("Videos"), patterns(false, true), tr("Pictures"),
             patterns(true, false));
}

QString NoticeList() {
    QStringList out;
    for (const QString& s : Suffixes(true, true)) out << "." + s;
    return "(" + out.join(", ") + ")";
}

QString Summary() {
    QStringList pictures, movies;
    for (const Format& f : Table()) (f.picture ? pictures : movies) << f.label;
    return QString("pictures (%1) and movies (%2)").arg(pictures.join(", "), movies.join(", "));
}

QString MimeTypes() {
    QString out;
    // Every row gets a trailing ';', so FLV's inner separator stays correct and the whole string
    // ends with ';'.
    for (const Format& f : Table()) out += QString::fromLatin1(f.mimeTypes) + ';';
    return out;
}

Kind ProbeBytes(const QByteArray& head) {
    if (head.isEmpty()) return Unsupported;
    // QBuffer needs a modifiable array, hence the copy.
    QByteArray bytes = head;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // An unrecognised image gives an empty name, which matches no row. A picture is decided here
    // and never by FFmpeg.
    const QByteArray image = QImageReader::imageFormat(&buffer).toLower();
    for (const Format& f : Table())
        if (f.picture && image == f.content) return Picture;

    // FFmpeg's probers read up to the padding, which must be zero.
    QByteArray padded = head.left(kProbeBytes);
    const int size = padded.size();
    // The zero padding sits after the data but is left out of buf_size.
    padded.append(QByteArray(AVPROBE_PADDING_SIZE, '\0'));
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = reinterpret_cast<unsigned char*>(padded.data());
    probe.buf_size = size;
    // Weak guesses (a few bytes that merely could be a transport stream) do not count.
    int score = AVPROBE_SCORE_RETRY;
    const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
    if (!format || !format->name) return Unsupported;
    for (const Format& f : Table())
        if (!f.picture && qstrcmp(format->name, f.content) == 0) return Movie;
    return Unsupported;
}

Kind Probe(const QString& path) {
    const int fd = regularFile_openRead(QFile::encodeName(path).constData(), nullptr);
    // A negative descriptor means the path could not be opened as a regular file, so nothing is
    // read.
    if (fd < 0) return Unsupported;
    QFile file;
    // With AutoCloseHandle the QFile closes the descriptor once it has opened; if opening fails,
    // the descriptor is still held here and is closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Unsupported;
    }
    // A file shorter than kProbeBytes simply yields fewer bytes.
    return ProbeBytes(file.read(kProbeBytes));
}

}  // namespace mediaformats
