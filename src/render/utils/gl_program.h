#pragma once
#include <GL/glew.h>
#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Compiles and links a program from two sources (GLSL without a version line).
// Returns the program name, or 0 on failure; compile logs go to stdout.
GLuint openglutil_loadShaders(const char* vertexSource, const char* fragmentSource);
bool re_gles2_compileShader(GLuint* shader, GLenum type, const char* source);
bool re_gles2_linkProgram(GLuint program);

#ifdef __cplusplus
}
#endif
