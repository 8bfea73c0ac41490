#pragma once
// The panorama view the main window hosts: the OpenGL surface widget driven by the pano player.
class QWidget;
class QString;

namespace VexaPanoPlayer {
class PanoPlayer;
}

namespace playerview {
// Creates the view as a child of parent; null when no view can be made.
// The view emits playerStatus(int status, QString message) on the GUI thread for every
// PanoPluginStatus the player reports (6 = the medium could not be played).
QWidget* create(QWidget* parent);
// Opens a file path or URL in a view made by create(); viewFlag is the command line's second
// argument (0 if none; 1 starts in the view as recorded). False when the medium cannot be
// played at all (missing file, a video while no video plug-in is present); load failures
// found later arrive as playerStatus 6.
bool open(QWidget* view, const QString& pathOrUrl, int viewFlag);
// The player behind a view made by create(), or null.
VexaPanoPlayer::PanoPlayer* player(QWidget* view);
}  // namespace playerview
