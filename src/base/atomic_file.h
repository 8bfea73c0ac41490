#pragma once
// Writing a file so that whoever reads its name sees the old content or the complete new one,
// never a part: the data goes to an unnamed file in the target's folder and is linked into
// place only when complete. A crash or a kill at any moment leaves no partial file behind
// (replacing an existing file passes through a hidden name of the complete content for the
// instant between link and rename; the fallback for file systems without O_TMPFILE names
// its file from the start).
#include <cstddef>

struct AtomicFile;

enum {
    ATOMIC_FILE_OK = 0,
    ATOMIC_FILE_ERROR = -1,          // errno says why
    ATOMIC_FILE_NOT_REGULAR = -2,    // the target exists and is a folder, device, FIFO or socket
    ATOMIC_FILE_EXISTS = -3,         // ATOMIC_FILE_KEEP_EXISTING found the name taken (errno EEXIST)
};

// Flags of atomicFile_create and atomicFile_writeAll.
enum {
    ATOMIC_FILE_REPLACE = 0,        // an existing target is replaced
    // The name is claimed only while it is free: a target that exists at create, or that
    // appears before commit (another program, a second export to the same name), is left
    // alone and the call fails with ATOMIC_FILE_EXISTS.
    ATOMIC_FILE_KEEP_EXISTING = 1,
};

// Prepares a new content for path. A symbolic link is followed to its target, which is what
// gets replaced. mode is the new file's permission before the process umask is applied (an
// existing target keeps its own permission bits). Null on failure; *error (may be null) holds
// one of the codes above.
AtomicFile* atomicFile_create(const char* path, int mode, int* error, int flags = ATOMIC_FILE_REPLACE);
// The descriptor to write the content to (-1 for a null record).
int atomicFile_fd(const AtomicFile* file);
// The name the content will have (the link's target for a link), or "".
const char* atomicFile_target(const AtomicFile* file);
// Writes the whole buffer; 0 or ATOMIC_FILE_ERROR.
int atomicFile_write(AtomicFile* file, const void* data, size_t size);
// Flushes the data, puts it in place under the target name, flushes the folder, and frees the
// record. 0, or ATOMIC_FILE_ERROR (ATOMIC_FILE_EXISTS for a name taken meanwhile under
// ATOMIC_FILE_KEEP_EXISTING) with nothing changed under the target name.
int atomicFile_commit(AtomicFile* file);
// Drops the new content and frees the record; the target is untouched.
void atomicFile_discard(AtomicFile* file);

// One-call form: the whole content at once. 0 or a negative code as above.
int atomicFile_writeAll(const char* path, const void* data, size_t size, int mode, int flags = ATOMIC_FILE_REPLACE);

// The process umask, read without changing it (a umask(0)/umask(old) pair races with threads
// that create files in between).
int atomicFile_processUmask(void);

// 1 when both names lead (through links) to the same existing file, by device and inode;
// 0 otherwise. For "the output is the input" checks, which names cannot decide.
int atomicFile_isSameFile(const char* a, const char* b);

// Whether path can be an output before any work is done: ATOMIC_FILE_OK when it is missing
// (a dangling link counts as missing) or a regular file, ATOMIC_FILE_NOT_REGULAR for a
// folder, device, FIFO or socket, ATOMIC_FILE_ERROR (errno set) when it cannot be looked at.
int atomicFile_checkTarget(const char* path);
