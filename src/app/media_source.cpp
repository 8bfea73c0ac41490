#include "media_source.h"

#include <QByteArray>
#include <QFileInfo>
#include <QImageReader>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace mediasource {

namespace {
const QRegularExpression& streamScheme() {
    static const QRegularExpression re("^(rtmp|rtsp|https?)://", QRegularExpression::CaseInsensitiveOption);
    return re;
}
}  // namespace

bool isStreamUrl(const QString& text) { return streamScheme().match(text).hasMatch(); }

bool isRtspUrl(const QString& text) { return text.startsWith("rtsp://", Qt::CaseInsensitive); }

bool checkFileType(const QString& path, bool& isPicture) {
    isPicture = false;
    const int dot = path.lastIndexOf('.');
    if (dot < 0) return false;
    const QString suffix = path.mid(dot + 1);
    static const QStringList kMovies = {"mp4", "MP4", "mov", "MOV", "flv", "FLV"};
    static const QStringList kPictures = {"JPG", "jpg", "JPEG", "jpeg"};
    if (kMovies.contains(suffix)) return true;
    if (!kPictures.contains(suffix)) return false;
    isPicture = true;
    const QByteArray format = QImageReader::imageFormat(path).toLower();
    return format == "jpeg" || format == "jpg";
}

QString maskPassword(const QString& address) {
    QUrl url(address);
    if (!url.isValid() || url.password().isEmpty()) return address;
    url.setPassword("****");
    return url.toString();
}

QString localPathOf(const QString& text) {
    if (text.startsWith("file:", Qt::CaseInsensitive)) return QUrl(text).toLocalFile();
    return text;
}

}  // namespace mediasource
