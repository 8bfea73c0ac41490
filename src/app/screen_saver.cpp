/*
 * Holds the screen saver off while the window plays a movie or stream. update() runs on every
 * window state change but acts only when the wish flips. When the bus service is registered,
 * inhibit() sends an asynchronous Inhibit call and keeps the returned cookie for the UnInhibit
 * that release() sends. Without the service, on X11 only, it opens a display and resets its screen
 * saver timer at once and on every timer tick. requestPending_ and wanted_ together decide what
 * the answer handler does when the wish has changed meanwhile.
 */
#include "screen_saver.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

#include "log.h"
#include "mainwindow.h"

// Last: Xlib defines macros (None, Status, Bool) that Qt and the window's headers use as names.
#include <X11/Xlib.h>

namespace {

const char* const kService = "org.freedesktop.ScreenSaver";
const char* const kPath = "/org/freedesktop/ScreenSaver";
const char* const kInterface = "org.freedesktop.ScreenSaver";
// Below the shortest screen saver time an X server allows to be set (one minute).
constexpr int kX11ResetMs = 30000;

bool sessionOffersInhibit() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // isServiceRegistered waits for the bus's answer, and it is asked again every time inhibiting
    // starts.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kService).value();
}

}  // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor(MainWindow* window) : QObject(window), window_(window) {
    x11Timer_.setInterval(kX11ResetMs);
    connect(&x11Timer_, &QTimer::timeout, this, &ScreenSaverInhibitor::resetX11);
    connect(window, &MainWindow::stateChanged, this, &ScreenSaverInhibitor::update);
}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    release();
    // release() runs first, which stops the timer that uses the display; only then is the display
    // closed.
    if (display_) XCloseDisplay(display_);
}

void ScreenSaverInhibitor::update() {
    const bool moving = window_ && window_->playState() == "playing" &&
                        (window_->mediaKind() == MainWindow::MediaKind::Movie ||
                         window_->mediaKind() == MainWindow::MediaKind::Stream);
    // Repeated state signals that do not change the need do nothing, so no second request is sent.
    if (moving == wanted_) return;
    wanted_ = moving;
    if (moving) inhibit(); else release();
}

void ScreenSaverInhibitor::inhibit() {
    viaBus_ = sessionOffersInhibit();
    if (viaBus_) {
        // A held cookie or a request still in flight means nothing more needs to be sent.
        if (cookie_ || requestPending_) return;
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Inhibit");
        call << QStringLiteral("HalvionPlayer") << QStringLiteral("Playing a movie");
        requestPending_ = true;
        auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            requestPending_ = false;
            QDBusPendingReply<uint> reply = *w;
            if (reply.isError()) {
                Log::Warn("Screen saver: the inhibit request failed (%s); resetting the X timer instead",
                          reply.error().message().toUtf8().constData());
                viaBus_ = false;
                // If playing is still wanted, inhibit() is tried again.
                if (wanted_) inhibit();
                return;
            }
            cookie_ = reply.value();
            Log::Debug("Screen saver: inhibited (cookie %u)", cookie_);
            // The wish may have ended while the answer was on its way. release() did nothing then,
            // so the cookie is released now.
            if (!wanted_) release();
        });
        return;
    }
    // Without the bus service, only an X11 session has a timer to reset; on any other platform
    // nothing is done.
    if (QGuiApplication::platformName() != "xcb") return;
    if (!display_) display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    Log::Debug("Screen saver: no session service, resetting the X timer while playing");
    resetX11();
    x11Timer_.start();
}

void ScreenSaverInhibitor::release() {
    x11Timer_.stop();
    // While a request is in flight there is nothing to release yet; the answer handler releases it
    // once it arrives.
    if (!cookie_ || requestPending_) return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "UnInhibit");
    call << cookie_;
    // NoBlock sends the call without waiting for a reply.
    QDBusConnection::sessionBus().call(call, QDBus::NoBlock);
    Log::Debug("Screen saver: released (cookie %u)", cookie_);
    cookie_ = 0;
}

void ScreenSaverInhibitor::resetX11() {
    if (!display_) return;
    XResetScreenSaver(display_);
    // Xlib buffers requests; the flush sends the reset now instead of with some later call.
    XFlush(display_);
}
