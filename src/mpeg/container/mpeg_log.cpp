/*
 * Filters and writes diagnostic lines: a process-wide level decides whether errors and traces
 * print, and a per-thread counter kept by MpegLogQuiet mutes errors only, so nested quiet scopes
 * stack.
 */
#include "mpeg/container/mpeg_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/cli_text.h"

namespace {
std::atomic<int> g_level{1};
thread_local int t_quiet = 0;

// Messages quote box names and strings from the file: each line is escaped as a whole, so
// that no control character reaches the terminal.
void writeLine(FILE* out, const char* fmt, va_list ap) {
    char small[512];
    va_list copy;
    // Formatting consumes a va_list, so the first pass works on a copy and ap stays usable for a
    // second pass when the line does not fit 512 bytes.
    va_copy(copy, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0) return;
    std::string text;
    if (size_t(n) < sizeof small) {
        text.assign(small, size_t(n));
    } else {
        // One extra byte for the NUL that vsnprintf writes, trimmed off again afterwards.
        text.resize(size_t(n) + 1);
        std::vsnprintf(&text[0], text.size(), fmt, ap);
        text.resize(size_t(n));
    }
    std::fprintf(out, "%s\n", cliText_escape(text).c_str());
}
}

MpegLogQuiet::MpegLogQuiet() { ++t_quiet; }
MpegLogQuiet::~MpegLogQuiet() { --t_quiet; }

void mpegLog_setLevel(int level) { g_level = level; }
int mpegLog_level() { return g_level; }

void mpegLog_error(const char* fmt, ...) {
    if (g_level < 1 || t_quiet > 0) return;
    va_list ap;
    va_start(ap, fmt);
    writeLine(stderr, fmt, ap);
    va_end(ap);
}

void mpegLog_trace(const char* fmt, ...) {
    // Traces ignore the quiet counter.
    if (g_level < 2) return;
    va_list ap;
    va_start(ap, fmt);
    writeLine(stdout, fmt, ap);
    va_end(ap);
}
