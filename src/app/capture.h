#pragma once
// Saving the current view as a JPEG picture. The window hands over the picture (grabbed from
// the player's view, or the player's own screenshot); the user picks the name, starting in
// the Pictures folder (or Downloads, or home); a failure is reported.
#include <QImage>
#include <QString>

#include <functional>

class QWidget;
namespace VexaPanoPlayer {
struct ScreenShot;
}

namespace capture {

// A copy of the player's screenshot (RGBA rows, top row first); null for an empty shot.
QImage FromScreenShot(const VexaPanoPlayer::ScreenShot* shot);
// The picture of a view: the framebuffer of an OpenGL widget, the widget's look otherwise.
QImage GrabView(QWidget* view);
// The medium's name without its last "." part, then "_capture.JPG"; empty without a medium.
QString DefaultName(const QString& mediaPath);
// The user's Pictures folder when it exists, else Downloads, else the home folder.
QString DefaultFolder();
// Writes a JPEG atomically; *error (may be null) says why it failed.
bool Save(const QImage& image, const QString& path, QString* error = nullptr);

// Asks for the target (title, start path, filter) and returns it, or empty when cancelled.
using Chooser = std::function<QString(QWidget* parent, const QString& title, const QString& start,
                                      const QString& filter)>;
// The whole capture: ask, save, and on failure show "Save failed!"; a saved picture is named on
// the parent's on-screen message line. True when a file was saved.
bool CaptureView(QWidget* parent, const QImage& picture, const QString& mediaPath, const Chooser& chooser = {});

}  // namespace capture
