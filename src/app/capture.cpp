/*
 * Turns a picture of the player view into a JPEG file. FromScreenShot and GrabView produce the
 * QImage. CaptureView joins DefaultFolder and DefaultName into a start path, asks through the
 * chooser or a save dialog, adds ".jpg" when the name has no suffix, and hands the image to Save.
 * Save writes through QSaveFile, so a failed write leaves no partial file. Failures are logged and
 * shown with shellnotice; a success is logged and named on an OsdMessage child called "OsdMessage"
 * when the parent has one.
 */
#include "capture.h"

#include "log.h"
#include "osd_message.h"
#include "shell_notice.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageWriter>
#include <QOpenGLWidget>
#include <QSaveFile>
#include <QStandardPaths>

#include "panoplayer/entity/plugin_types.h"

namespace capture {

QImage FromScreenShot(const VexaPanoPlayer::ScreenShot* shot) {
    if (!shot || !shot->data || shot->width <= 0 || shot->height <= 0) return QImage();
    // Rows are width*4 bytes, four per RGBA pixel (1920 wide gives 7680). copy() detaches the
    // image from shot->data so it outlives that buffer.
    return QImage(shot->data, shot->width, shot->height, shot->width * 4, QImage::Format_RGBA8888).copy();
}

QImage GrabView(QWidget* view) {
    if (!view) return QImage();
    if (auto* gl = qobject_cast<QOpenGLWidget*>(view)) return gl->grabFramebuffer();
    return view->grab().toImage();
}

QString DefaultName(const QString& mediaPath) {
    if (mediaPath.isEmpty()) return QString();
    // "/videos/trip.part1.mp4" gives "trip.part1_capture.JPG"; only the last suffix is removed.
    return QFileInfo(mediaPath).completeBaseName() + "_capture.JPG";
}

QString DefaultFolder() {
    for (auto location : {QStandardPaths::PicturesLocation, QStandardPaths::DownloadLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // A location that resolves to the home folder counts as absent, so the next one is tried.
        if (!folder.isEmpty() && folder != QDir::homePath() && QFileInfo(folder).isDir()) return folder;
    }
    return QDir::homePath();
}

bool Save(const QImage& image, const QString& path, QString* error) {
    if (image.isNull()) {
        if (error) *error = QStringLiteral("there is no picture to save");
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error) *error = file.errorString();
        return false;
    }
    QImageWriter writer(&file, "JPEG");
    // JPEG carries no alpha, so the image is converted to three-byte RGB first.
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888))) {
        if (error) *error = writer.errorString();
        // Discards the temporary file so the target is left untouched.
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    return true;
}

bool CaptureView(QWidget* parent, const QImage& picture, const QString& mediaPath, const Chooser& chooser) {
    // The dialog wants a file name, and says so.
    const QString title = QCoreApplication::translate("Capture", "Save the view as a picture");
    // With no medium the name is empty and the start is just the folder followed by "/".
    const QString start = DefaultFolder() + "/" + DefaultName(mediaPath);
    const QString filter = "Images(*.jpg *.JPG);";
    QString target = chooser ? chooser(parent, title, start, filter)
                             : QFileDialog::getSaveFileName(parent, title, start, filter);
    if (target.isEmpty()) return false;
    if (QFileInfo(target).suffix().isEmpty()) target += ".jpg";
    QString error;
    if (!Save(picture, target, &error)) {
        Log::Error(QString("Capture: cannot save %1: %2").arg(target, error));
        shellnotice::Show(parent, QCoreApplication::translate("Capture", "Save failed!"));
        return false;
    }
    Log::Info(QStringLiteral("Capture: saved ") + target);
    // Where it went, briefly over the picture.
    if (OsdMessage* osd = parent ? parent->findChild<OsdMessage*>("OsdMessage") : nullptr)
        osd->showMessage(QCoreApplication::translate("Capture", "View saved as %1").arg(QDir::toNativeSeparators(target)),
                         4000);
    return true;
}

}  // namespace capture
