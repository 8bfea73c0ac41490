#pragma once
// Opening a file for reading only when it is a regular file. A FIFO would block the opener
// until a writer comes (for ever, at start-up), and a device may never end or may grow
// memory without bound, so both are refused before anything is read from them.
enum {
    REGULAR_FILE_OK = 0,
    REGULAR_FILE_ERROR = -1,        // errno says why
    REGULAR_FILE_NOT_REGULAR = -2,  // a folder, device, FIFO or socket (through links)
    REGULAR_FILE_MISSING = -3,      // no such file (a dangling link counts as missing)
};

// A read-only descriptor for path (close-on-exec, blocking reads), or -1 with *error (may be
// null) set to one of the codes above. Links are followed. The open itself never waits: the
// descriptor is opened non-blocking and checked with fstat before it is handed out.
int regularFile_openRead(const char* path, int* error);
