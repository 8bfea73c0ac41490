/*
 * Creates windowless desktop OpenGL contexts on Mesa's surfaceless EGL platform. Each context
 * renders into its own framebuffer object, with an RGBA8 colour renderbuffer and a depth-stencil
 * renderbuffer, and hands the result back as top-row-first RGBA bytes. All contexts share one EGL
 * display, counted under a mutex and terminated when the last context is deleted.
 * headlessGL_create leaves the new context current on the calling thread with its framebuffer
 * bound. Another thread must call headlessGL_makeCurrent before it draws. headlessGL_delete undoes
 * create, including after a partial failure.
 */
#include "render/headless/headless_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

#ifndef EGL_PLATFORM_SURFACELESS_MESA
// Supplies the platform constant when eglext.h does not define it.
#define EGL_PLATFORM_SURFACELESS_MESA 0x31DD
#endif

// One per context; display is the shared handle, and width and height track the renderbuffers'
// current storage.
struct HeadlessGL {
    EGLDisplay display;
    EGLContext context;
    GLuint framebuffer;
    GLuint colorBuffer;
    GLuint depthBuffer;
    int width;
    int height;
};

namespace {

// The surfaceless display is one per process; terminating it would pull it from under
// every other context, so it is shared and terminated with the last one.
std::mutex gDisplayMutex;
// GLEW's entry points are process-wide; contexts made on several threads must not fill
// them at the same time.
std::mutex gGlewMutex;
EGLDisplay gDisplay = EGL_NO_DISPLAY;
// Number of live contexts holding gDisplay; at 0 the display is not initialised.
int gDisplayUsers = 0;

// Null or zero-length buffers are accepted; vsnprintf truncates a long message and always
// terminates it.
void setError(char* err, size_t errlen, const char* fmt, ...) {
    if (!err || errlen == 0) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, errlen, fmt, ap);
    va_end(ap);
}

// The first user initialises the display and later ones only raise the count. Every failure
// returns before the count changes, so the next call starts over.
EGLDisplay acquireDisplay(char* err, size_t errlen) {
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    if (gDisplayUsers > 0) {
        gDisplayUsers++;
        return gDisplay;
    }
    // Client extensions are queried on EGL_NO_DISPLAY because no display exists yet.
    const char* clientExts = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!clientExts || !strstr(clientExts, "EGL_MESA_platform_surfaceless")) {
        setError(err, errlen, "EGL_MESA_platform_surfaceless is not available");
        return EGL_NO_DISPLAY;
    }
    auto getPlatformDisplay =
        (PFNEGLGETPLATFORMDISPLAYEXTPROC)eglGetProcAddress("eglGetPlatformDisplayEXT");
    if (!getPlatformDisplay) {
        setError(err, errlen, "eglGetPlatformDisplayEXT is not available");
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, NULL);
    if (display == EGL_NO_DISPLAY) {
        setError(err, errlen, "no surfaceless EGL display (0x%x)", eglGetError());
        return EGL_NO_DISPLAY;
    }
    EGLint major = 0, minor = 0;
    if (!eglInitialize(display, &major, &minor)) {
        setError(err, errlen, "eglInitialize failed (0x%x)", eglGetError());
        return EGL_NO_DISPLAY;
    }
    gDisplay = display;
    gDisplayUsers = 1;
    return display;
}

// Extra calls are tolerated: with no users it does nothing.
void releaseDisplay() {
    std::lock_guard<std::mutex> lock(gDisplayMutex);
    if (gDisplayUsers <= 0) return;
    if (--gDisplayUsers == 0) {
        eglTerminate(gDisplay);
        gDisplay = EGL_NO_DISPLAY;
    }
}

// Asks for a config with 8-bit red, green and blue for desktop GL. If none matches,
// EGL_KHR_no_config_context still allows a context without a config, since drawing goes to
// renderbuffers rather than a surface.
EGLContext createContext(EGLDisplay display, char* err, size_t errlen) {
    const char* exts = eglQueryString(display, EGL_EXTENSIONS);
    if (!exts || !strstr(exts, "EGL_KHR_surfaceless_context")) {
        setError(err, errlen, "EGL_KHR_surfaceless_context is not available");
        return EGL_NO_CONTEXT;
    }
    const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8,
                                    EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_NONE};
    EGLConfig config = NULL;
    EGLint count = 0;
    EGLConfig chosen = EGL_NO_CONFIG_KHR;
    if (eglChooseConfig(display, configAttribs, &config, 1, &count) && count > 0) chosen = config;
    if (chosen == EGL_NO_CONFIG_KHR && !strstr(exts, "EGL_KHR_no_config_context")) {
        setError(err, errlen, "no EGL config for desktop OpenGL");
        return EGL_NO_CONTEXT;
    }
    // eglBindAPI is per thread: every thread that creates or binds must say desktop GL.
    if (!eglBindAPI(EGL_OPENGL_API)) {
        setError(err, errlen, "eglBindAPI(EGL_OPENGL_API) failed (0x%x)", eglGetError());
        return EGL_NO_CONTEXT;
    }
    // The renderer uses fixed-function state and client arrays: compatibility profile only.
    const EGLint compatAttribs[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
    EGLContext context = eglCreateContext(display, chosen, EGL_NO_CONTEXT, compatAttribs);
    // Falls back to default attributes when the driver rejects the compatibility profile request.
    if (context == EGL_NO_CONTEXT) context = eglCreateContext(display, chosen, EGL_NO_CONTEXT, NULL);
    if (context == EGL_NO_CONTEXT)
        setError(err, errlen, "eglCreateContext failed (0x%x)", eglGetError());
    return context;
}

// Binds with no draw or read surface, which the surfaceless context extension checked in
// createContext allows.
bool bindCurrent(HeadlessGL* ctx) {
    if (!eglBindAPI(EGL_OPENGL_API)) return false;
    return eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, ctx->context) == EGL_TRUE;
}

// Expects the context to be current. New storage on the same renderbuffers keeps the framebuffer
// and its attachments. Width, height and the viewport change only when the framebuffer is
// complete, and the framebuffer stays bound afterwards.
bool allocateStorage(HeadlessGL* ctx, int width, int height) {
    glBindFramebuffer(GL_FRAMEBUFFER, ctx->framebuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, ctx->colorBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ctx->colorBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, ctx->depthBuffer);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                              ctx->depthBuffer);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    ctx->width = width;
    ctx->height = height;
    glViewport(0, 0, width, height);
    return true;
}

}  // namespace

extern "C" {

HeadlessGL* headlessGL_create(int width, int height, char* err, size_t errlen) {
    // Starts err as an empty string, so a success leaves no stale message.
    setError(err, errlen, "%s", "");
    if (width <= 0 || height <= 0) {
        setError(err, errlen, "invalid framebuffer size %dx%d", width, height);
        return NULL;
    }
    EGLDisplay display = acquireDisplay(err, errlen);
    if (display == EGL_NO_DISPLAY) return NULL;
    EGLContext context = createContext(display, err, errlen);
    if (context == EGL_NO_CONTEXT) {
        releaseDisplay();
        return NULL;
    }
    // calloc zeroes the GL object names, so headlessGL_delete skips objects that were never
    // generated.
    HeadlessGL* ctx = (HeadlessGL*)calloc(1, sizeof(HeadlessGL));
    if (!ctx) {
        eglDestroyContext(display, context);
        releaseDisplay();
        setError(err, errlen, "out of memory");
        return NULL;
    }
    ctx->display = display;
    ctx->context = context;
    // glewInit needs a current context to load the entry points.
    if (!bindCurrent(ctx)) {
        setError(err, errlen, "eglMakeCurrent failed (0x%x)", eglGetError());
        eglDestroyContext(display, context);
        free(ctx);
        releaseDisplay();
        return NULL;
    }
    GLenum glewStatus;
    {
        std::lock_guard<std::mutex> lock(gGlewMutex);
        glewExperimental = GL_TRUE;
        glewStatus = glewInit();
    }
    // Debian's GLEW also probes GLX and reports "no GLX display" under EGL after the GL
    // entry points have loaded; that code counts as success here.
    if (glewStatus != GLEW_OK && glewStatus != GLEW_ERROR_NO_GLX_DISPLAY) {
        // From here on failures call headlessGL_delete, which deletes the GL objects, destroys the
        // context and releases the display in one step.
        setError(err, errlen, "glewInit failed: %s", (const char*)glewGetErrorString(glewStatus));
        headlessGL_delete(ctx);
        return NULL;
    }
    glGetError();  // glewInit may leave an error from probing extensions
    // GLEW leaves these pointers null when the driver lacks framebuffer objects.
    if (!glGenFramebuffers || !glGenRenderbuffers) {
        setError(err, errlen, "framebuffer objects are not supported");
        headlessGL_delete(ctx);
        return NULL;
    }
    glGenFramebuffers(1, &ctx->framebuffer);
    glGenRenderbuffers(1, &ctx->colorBuffer);
    glGenRenderbuffers(1, &ctx->depthBuffer);
    if (!allocateStorage(ctx, width, height)) {
        setError(err, errlen, "framebuffer %dx%d is incomplete", width, height);
        headlessGL_delete(ctx);
        return NULL;
    }
    return ctx;
}

bool headlessGL_makeCurrent(HeadlessGL* ctx) {
    if (!ctx) return false;
    if (!bindCurrent(ctx)) return false;
    glBindFramebuffer(GL_FRAMEBUFFER, ctx->framebuffer);
    return true;
}

bool headlessGL_releaseCurrent(HeadlessGL* ctx) {
    if (!ctx) return false;
    // A binding of another context is left alone; not being current counts as success.
    if (eglGetCurrentContext() != ctx->context) return true;
    return eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

bool headlessGL_resize(HeadlessGL* ctx, int width, int height) {
    if (!ctx || width <= 0 || height <= 0) return false;
    if (!headlessGL_makeCurrent(ctx)) return false;
    // Same size: the context is bound and its framebuffer rebound, with no reallocation.
    if (width == ctx->width && height == ctx->height) return true;
    return allocateStorage(ctx, width, height);
}

// rgba must hold width * height * 4 bytes. The context is made current only if it is not already.
bool headlessGL_readPixels(HeadlessGL* ctx, uint8_t* rgba) {
    if (!ctx || !rgba) return false;
    if (eglGetCurrentContext() != ctx->context && !headlessGL_makeCurrent(ctx)) return false;
    // Waits for pending drawing to finish before the read.
    glFinish();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, ctx->framebuffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Alignment 1 and row length 0 give tightly packed rows of exactly width * 4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, ctx->width, ctx->height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    if (glGetError() != GL_NO_ERROR) return false;
    // GL rows run bottom-up; callers get the picture top row first.
    size_t rowBytes = (size_t)ctx->width * 4;
    std::vector<uint8_t> row(rowBytes);
    // Swaps rows from both ends towards the middle; with an odd height the middle row stays where
    // it is.
    for (int top = 0, bottom = ctx->height - 1; top < bottom; top++, bottom--) {
        uint8_t* a = rgba + (size_t)top * rowBytes;
        uint8_t* b = rgba + (size_t)bottom * rowBytes;
        memcpy(row.data(), a, rowBytes);
        memcpy(a, b, rowBytes);
        memcpy(b, row.data(), rowBytes);
    }
    return true;
}

GLuint headlessGL_framebuffer(const HeadlessGL* ctx) { return ctx ? ctx->framebuffer : 0; }

int headlessGL_width(const HeadlessGL* ctx) { return ctx ? ctx->width : 0; }

int headlessGL_height(const HeadlessGL* ctx) { return ctx ? ctx->height : 0; }

// The context must be current to delete its GL objects; if binding fails, the context is still
// destroyed and the display released.
void headlessGL_delete(HeadlessGL* ctx) {
    if (!ctx) return;
    if (bindCurrent(ctx)) {
        if (ctx->framebuffer) glDeleteFramebuffers(1, &ctx->framebuffer);
        if (ctx->colorBuffer) glDeleteRenderbuffers(1, &ctx->colorBuffer);
        if (ctx->depthBuffer) glDeleteRenderbuffers(1, &ctx->depthBuffer);
        eglMakeCurrent(ctx->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    eglDestroyContext(ctx->display, ctx->context);
    free(ctx);
    // The display is released only after the context is destroyed, so it outlives every context
    // made on it.
    releaseDisplay();
}

}  // extern "C"
