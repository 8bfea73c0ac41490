#include "mpeg/container/mpeg_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<int> g_level{1};
thread_local int t_quiet = 0;
}

MpegLogQuiet::MpegLogQuiet() { ++t_quiet; }
MpegLogQuiet::~MpegLogQuiet() { --t_quiet; }

void mpegLog_setLevel(int level) { g_level = level; }
int mpegLog_level() { return g_level; }

void mpegLog_error(const char* fmt, ...) {
    if (g_level < 1 || t_quiet > 0) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

void mpegLog_trace(const char* fmt, ...) {
    if (g_level < 2) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stdout, fmt, ap);
    va_end(ap);
    std::fputc('\n', stdout);
}
