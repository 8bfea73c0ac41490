#pragma once
#include <GL/glew.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

// Off-screen desktop OpenGL (compatibility profile) through EGL on Mesa's surfaceless
// platform, rendering into a framebuffer object with an RGBA8 colour and a depth buffer.
// A context belongs to the one thread that uses it; several may exist in one process.

typedef struct HeadlessGL HeadlessGL;

#ifdef __cplusplus
extern "C" {
#endif

// Creates the context, makes it current on the calling thread, initialises GLEW and binds
// a width x height framebuffer. Returns NULL with a message in err on failure.
HeadlessGL* headlessGL_create(int width, int height, char* err, size_t errlen);
bool headlessGL_makeCurrent(HeadlessGL* ctx);  // also binds the framebuffer
bool headlessGL_releaseCurrent(HeadlessGL* ctx);
bool headlessGL_resize(HeadlessGL* ctx, int width, int height);
// Copies the framebuffer as RGBA, top row first, into width*height*4 bytes.
bool headlessGL_readPixels(HeadlessGL* ctx, uint8_t* rgba);
GLuint headlessGL_framebuffer(const HeadlessGL* ctx);
int headlessGL_width(const HeadlessGL* ctx);
int headlessGL_height(const HeadlessGL* ctx);
void headlessGL_delete(HeadlessGL* ctx);

#ifdef __cplusplus
}
#endif
