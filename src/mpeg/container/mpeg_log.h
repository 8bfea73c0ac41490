#pragma once
// Diagnostics of the box tree: errors go to stderr, progress traces to stdout.
// Level 0 silences both, 1 (default) prints errors, 2 adds the traces.
void mpegLog_setLevel(int level);
int mpegLog_level();
void mpegLog_error(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void mpegLog_trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Silences errors on this thread while alive: for boxes that are only tried.
class MpegLogQuiet {
public:
    MpegLogQuiet();
    ~MpegLogQuiet();
    MpegLogQuiet(const MpegLogQuiet&) = delete;
    MpegLogQuiet& operator=(const MpegLogQuiet&) = delete;
};
