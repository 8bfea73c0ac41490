/*
 * Compiles a vertex and a fragment source into shader objects, links them into a program, and
 * returns the program's name, or 0 on any failure. Each failure path deletes the objects created
 * up to that point. On success the shaders are deleted straight after linking, and they stay alive
 * for as long as the program keeps them attached.
 */
#include "render/utils/gl_program.h"

#include <stdio.h>
#include <stdlib.h>

bool re_gles2_compileShader(GLuint* shader, GLenum type, const char* source) {
    if (!shader || !source) return false;
    *shader = glCreateShader(type);
    if (*shader == 0) return false;
    glShaderSource(*shader, 1, &source, NULL);
    glCompileShader(*shader);
    GLint logLength = 0;
    // The log is printed whenever it is non-empty, so warnings from a successful compile show as
    // well.
    glGetShaderiv(*shader, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0) {
        char* log = (char*)malloc((size_t)logLength);
        if (log) {
            glGetShaderInfoLog(*shader, logLength, &logLength, log);
            printf("compileShader:\n%s\n \n", log);
            fflush(stdout);
            free(log);
        }
    }
    GLint status = 0;
    glGetShaderiv(*shader, GL_COMPILE_STATUS, &status);
    if (status == 0) {
        // A failed shader is deleted and its name reset to 0, so the caller never holds a name
        // that is no longer valid.
        glDeleteShader(*shader);
        *shader = 0;
        return false;
    }
    return true;
}

bool re_gles2_linkProgram(GLuint program) {
    glLinkProgram(program);
    GLint logLength = 0;
    glGetProgramiv(program, GL_INFO_LOG_LENGTH, &logLength);
    if (logLength > 0) {
        char* log = (char*)malloc((size_t)logLength);
        if (log) {
            glGetProgramInfoLog(program, logLength, &logLength, log);
            free(log);
        }
    }
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    return status != 0;
}

GLuint openglutil_loadShaders(const char* vertexSource, const char* fragmentSource) {
    GLuint program = glCreateProgram();
    if (program == 0) return 0;
    GLuint vertexShader = 0, fragmentShader = 0;
    // The vertex shader is compiled first; if it fails, no fragment shader exists yet, so only the
    // program needs deleting.
    if (!re_gles2_compileShader(&vertexShader, GL_VERTEX_SHADER, vertexSource)) {
        glDeleteProgram(program);
        return 0;
    }
    if (!re_gles2_compileShader(&fragmentShader, GL_FRAGMENT_SHADER, fragmentSource)) {
        glDeleteShader(vertexShader);
        glDeleteProgram(program);
        return 0;
    }
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    if (!re_gles2_linkProgram(program)) {
        glDeleteShader(vertexShader);
        glDeleteShader(fragmentShader);
        glDeleteProgram(program);
        return 0;
    }
    // Attached shaders live on with the program.
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return program;
}
