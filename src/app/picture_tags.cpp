#include "picture_tags.h"

#include "log.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace picturetags {

QString ExiftoolPath() { return QStandardPaths::findExecutable("exiftool"); }

QStringList Arguments(const QString& path, int width, int height) {
    const QString w = QString::number(width), h = QString::number(height);
    return {"-q",
            "-Make=VEXA",
            "-Model=VEXA",
            "-XMP-GPano:UsePanoramaViewer=True",
            "-XMP-GPano:ProjectionType=equirectangular",
            "-XMP-GPano:FullPanoWidthPixels=" + w,
            "-XMP-GPano:FullPanoHeightPixels=" + h,
            "-XMP-GPano:CroppedAreaImageWidthPixels=" + w,
            "-XMP-GPano:CroppedAreaImageHeightPixels=" + h,
            "-XMP-GPano:CroppedAreaLeftPixels=0",
            "-XMP-GPano:CroppedAreaTopPixels=0",
            "-CameraSerialNumber=",
            "-overwrite_original",
            "--",
            path};
}

Result Write(const QString& path, int width, int height, QString* message, int timeoutMs) {
    const QString tool = ExiftoolPath();
    if (tool.isEmpty()) {
        Log::Error("Export: exiftool not found; the picture gets no panorama tags");
        return TAGS_NO_TOOL;
    }
    Log::Debug(QStringLiteral("Export: tagging with ") + tool);
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, Arguments(path, width, height));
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
