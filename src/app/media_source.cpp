/*
 * Classifies a path or address and prepares addresses for display. Streams are recognised by their
 * scheme, and local files by their content through mediaformats::Probe. Passwords are masked
 * before an address is shown.
 */
#include "media_source.h"

#include "media_formats.h"

#include <QByteArray>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

namespace mediasource {

namespace {
const QRegularExpression& streamScheme() {
    // Anchored at the start, so a scheme inside a local path never matches.
    static const QRegularExpression re("^(rtmp|rtsp|https?)://", QRegularExpression::CaseInsensitiveOption);
    return re;
}
}  // namespace

bool isStreamUrl(const QString& text) { return streamScheme().match(text).hasMatch(); }

bool isRtspUrl(const QString& text) { return text.startsWith("rtsp://", Qt::CaseInsensitive); }

bool checkFileType(const QString& path, bool& isPicture) {
    const mediaformats::Kind kind = mediaformats::Probe(path);
    isPicture = kind == mediaformats::Picture;
    return kind != mediaformats::Unsupported;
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
