#pragma once
// Loads the GL driver (with software GL, Mesa's and LLVM's libraries: the largest single
// step of start-up) on a thread of its own while the window is still being built, so that
// making the window's GL surface finds it loaded.
#include <thread>

struct _XDisplay;

class GlDriverPreload {
public:
    // Starts only on X11 (platform "xcb"); elsewhere does nothing.
    GlDriverPreload();
    // Joins the thread and drops its own display connection. Call once the window's GL
    // surface exists (the driver then stays loaded for it); the destructor does it otherwise.
    void finish();
    ~GlDriverPreload();

    GlDriverPreload(const GlDriverPreload&) = delete;
    GlDriverPreload& operator=(const GlDriverPreload&) = delete;

private:
    std::thread thread_;
    _XDisplay* display_ = nullptr;  // written by the thread, read after joining it
};
