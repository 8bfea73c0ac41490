#include "gl_driver_preload.h"

// Qt before the X headers: they define names Qt's headers use.
#include <QGuiApplication>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <pthread.h>

GlDriverPreload::GlDriverPreload() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    // A connection of the thread's own: Xlib connections are not shared between threads.
    // Asking for the GLX extensions of its screen makes GLX load the screen's driver.
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "gl_preload");
        Display* display = XOpenDisplay(nullptr);
        if (display) glXQueryExtensionsString(display, DefaultScreen(display));
        display_ = display;
    });
}

void GlDriverPreload::finish() {
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
}

GlDriverPreload::~GlDriverPreload() { finish(); }
