/*
 * Adds panorama metadata to an exported JPEG by running exiftool, and checks for it by reading the
 * JPEG's header segments directly. Write finds the tool, runs it with the list from Arguments
 * under timeouts, and maps the outcome to a Result, filling *message on failure.
 */
#include "picture_tags.h"

#include "log.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include "export/picture_io.h"

namespace picturetags {

QString ExiftoolPath() { return QStandardPaths::findExecutable("exiftool"); }

QStringList Arguments(const QString& path, int width, int height, const MediaLayout* layout) {
    // The make and model get fixed values; the GPano fields come from pictureWriter_gpanoFields
    // for this size and layout.
    QStringList args = {"-q", "-Make=VEXA", "-Model=VEXA"};
    for (const auto& f : pictureWriter_gpanoFields(width, height, layout))
        args << QString::fromStdString("-XMP-GPano:" + f.first + "=" + f.second);
    // An empty value removes the serial number tag; -overwrite_original edits the file in place
    // without a backup copy.
    args << "-CameraSerialNumber="
         << "-overwrite_original"
         << "--" << path;
    return args;
}

bool HasPanoramaTags(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QByteArray soi = file.read(2);
    if (soi != QByteArray("\xFF\xD8", 2)) return false;
    static const QByteArray xmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
    // Marker segments up to the start of the picture data.
    for (;;) {
        const QByteArray marker = file.read(4);
        // Each segment is 0xFF, a type byte and a big-endian length that counts its own two bytes:
        // length 16 means 14 payload bytes. A short read or a bad marker ends the scan with false.
        if (marker.size() != 4 || uchar(marker[0]) != 0xFF) return false;
        const uchar type = uchar(marker[1]);
        if (type == 0xDA || type == 0xD9) return false;
        const int length = (uchar(marker[2]) << 8) | uchar(marker[3]);
        if (length < 2) return false;
        const QByteArray payload = file.read(length - 2);
        if (payload.size() != length - 2) return false;
        // Only an APP1 segment with the XMP header that names the GPano namespace and says
        // equirectangular counts.
        if (type == 0xE1 && payload.startsWith(xmpHeader) && payload.contains("ns.google.com/photos/1.0/panorama/") &&
            payload.contains("equirectangular"))
            return true;
    }
}

Result Write(const QString& path, int width, int height, QString* message, int timeoutMs, const MediaLayout* layout) {
    const QString tool = ExiftoolPath();
    if (tool.isEmpty()) {
        Log::Error("Export: exiftool not found; the picture gets no panorama tags");
        return TAGS_NO_TOOL;
    }
    Log::Debug(QStringLiteral("Export: tagging with ") + tool);
    QProcess process;
    // Merged channels put the tool's errors into the output that becomes *message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, Arguments(path, width, height, layout));
    // A found tool that does not start within ten seconds is also reported as missing.
    if (!process.waitForStarted(10000)) {
        if (message) *message = process.errorString();
        Log::Error(QStringLiteral("Export: exiftool did not start: ") + process.errorString());
        return TAGS_NO_TOOL;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        if (message) *message = QStringLiteral("exiftool did not finish");
        Log::Error("Export: exiftool did not finish in time");
        return TAGS_FAILED;
    }
    const QString output = QString::fromLocal8Bit(process.readAll()).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (message) *message = output;
        Log::Error(QString("Export: exiftool failed (%1): %2").arg(process.exitCode()).arg(output));
        return TAGS_FAILED;
    }
    return TAGS_OK;
}

}  // namespace picturetags
