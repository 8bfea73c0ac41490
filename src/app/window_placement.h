#pragma once
// Keeps Qt's idea of where a frameless window is in step with the X server.
//
// Qt reads a new window's place when it handles the server's configure notice, by asking the
// server. When that happens after the window manager has put the window into its new frame
// but before it has moved the frame into place, the answer is the frame's first place, the
// screen's top-left corner; a manager that then puts an undecorated window exactly where it
// asked to be (openbox does) sends no synthetic notice that would correct it. Qt then
// believes the window sits at the top-left corner: every drop-down list, menu and tool tip
// placed from it opens there, and the next resize moves the window itself there. Whenever a
// frameless window is mapped or exposed, this filter asks the server where it really is and
// moves the widget there when Qt believes otherwise.
#include <QAbstractNativeEventFilter>
#include <QObject>

namespace windowplacement {

// Installs the filter on the application once (X11 sessions only; elsewhere nothing).
void Install();

}  // namespace windowplacement
