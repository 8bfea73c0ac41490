#pragma once
// The panorama view the main window hosts: the OpenGL surface widget driven by the pano player.
class QWidget;
class QString;

namespace playerview {
// Creates the view as a child of parent; null when no view can be made.
QWidget* create(QWidget* parent);
// Opens a file path or URL in a view made by create(); viewFlag is the command line's second argument (0 if none).
bool open(QWidget* view, const QString& pathOrUrl, int viewFlag);
}  // namespace playerview
