#include "window_placement.h"

#include "log.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>
// Last: Xlib defines macros (None, Status, Bool) that Qt uses as names.
#include <X11/Xlib.h>

namespace windowplacement {

namespace {

class Filter : public QAbstractNativeEventFilter {
public:
    explicit Filter(Display* display) : display_(display) {}
    ~Filter() override { XCloseDisplay(display_); }

    bool nativeEventFilter(const QByteArray& type, void* message, long*) override {
        if (type != "xcb_generic_event_t") return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        WId window = 0;
        switch (event->response_type & 0x7f) {
        case XCB_MAP_NOTIFY: window = reinterpret_cast<const xcb_map_notify_event_t*>(event)->window; break;
        case XCB_EXPOSE: window = reinterpret_cast<const xcb_expose_event_t*>(event)->window; break;
        default: return false;
        }
        // Qt handles the notice first; the check runs after it.
        QMetaObject::invokeMethod(qApp, [this, window] { check(window); }, Qt::QueuedConnection);
        return false;
    }

private:
    void check(WId window) {
        QWidget* widget = QWidget::find(window);
        if (!widget || !widget->isWindow() || !widget->isVisible()) return;
        if (!(widget->windowFlags() & Qt::FramelessWindowHint)) return;
        // The main window moves itself to the place remembered from the last run after it is
        // mapped; following the window manager's first place would undo that.
        if (qobject_cast<QMainWindow*>(widget)) return;
        // Once the window shows, its frame has its place.
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable) return;
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child)) return;
        const QPoint real(x, y);
        if (widget->geometry().topLeft() == real) return;
        Log::Debug("Window %s is at %d,%d, not at %d,%d as Qt believed", widget->objectName().toUtf8().constData(), x, y,
                   widget->geometry().x(), widget->geometry().y());
        widget->move(real);
    }

    Display* display_;
};

}  // namespace

void Install() {
    static bool installed = false;
    if (installed || QGuiApplication::platformName() != "xcb") return;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;
    installed = true;
    // Lives as long as the application.
    qApp->installNativeEventFilter(new Filter(display));
}

}  // namespace windowplacement
