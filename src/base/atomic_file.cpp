/*
 * Carries out the contract of atomic_file.h on Linux. atomicFile_create resolves links, fixes the
 * new content's permission bits and owner, opens the target's folder and an unnamed O_TMPFILE file
 * in it (or a hidden mkostemp name when that fails). The caller then writes through atomicFile_fd
 * or atomicFile_write. atomicFile_commit flushes the data, links or renames it under the target
 * name and flushes the folder. Commit and discard both free the record, so the pointer is dead
 * after either; writeAll chains create, write and commit.
 */
#include "base/atomic_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Every name change in commit is made relative to dirFd, the folder opened at create, together
// with fd, the new content's descriptor.
struct AtomicFile {
    std::string target;   // final name (link resolved)
    std::string dir;      // its folder
    std::string tmpName;  // named fallback when the file system has no O_TMPFILE
    int fd = -1;
    int dirFd = -1;
    mode_t mode = 0644;
    bool replaces = false;  // the target existed when the record was made
    bool keepExisting = false;  // commit claims a free name only
};

// Scans for the "Umask:" line and keeps only the permission bits; 022 is the answer when the file
// cannot be opened or has no such line.
int atomicFile_processUmask(void) {
    // Linux 4.7+ reports the umask in /proc/self/status.
    FILE* f = std::fopen("/proc/self/status", "r");
    if (f) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(f);
                return int(mask & 0777);
            }
        }
        std::fclose(f);
    }
    return 022;
}

namespace {

// Follows a chain of symbolic links to the name that is to be replaced (which may not exist).
bool resolveTarget(const std::string& path, std::string* out) {
    std::string cur = path;
    // Forty hops bound a link loop, which then fails with ELOOP.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        // Any lstat failure, a missing name included, ends the chain: a dangling link yields the
        // name it points to, which create then makes as a new file.
        if (lstat(cur.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = cur;
            return true;
        }
        char buf[PATH_MAX];
        // readlink writes no terminating NUL, so one byte of buf is kept for it.
        const ssize_t n = readlink(cur.c_str(), buf, sizeof buf - 1);
        if (n < 0) return false;
        buf[n] = '\0';
        if (buf[0] == '/') {
            cur = buf;
        } else {
            // A relative link is read from the link's own folder: "/a/b/link" holding "c" gives
            // "/a/b/c"; a bare "link" gives "c".
            const size_t slash = cur.rfind('/');
            cur = (slash == std::string::npos ? std::string() : cur.substr(0, slash + 1)) + buf;
        }
    }
    errno = ELOOP;
    return false;
}

// "a.txt" gives ".", "/a.txt" gives "/", "/x/a.txt" gives "/x".
std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void freeRecord(AtomicFile* f) {
    if (f->fd >= 0) close(f->fd);
    if (f->dirFd >= 0) close(f->dirFd);
    delete f;
}

}  // namespace

AtomicFile* atomicFile_create(const char* path, int mode, int* error, int flags) {
    int dummy = 0;
    int& err = error ? *error : dummy;
    // Every failure returns ATOMIC_FILE_ERROR unless a more specific code is set before it.
    err = ATOMIC_FILE_ERROR;
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    auto* f = new AtomicFile;
    f->keepExisting = (flags & ATOMIC_FILE_KEEP_EXISTING) != 0;
    if (!resolveTarget(path, &f->target)) {
        freeRecord(f);
        return nullptr;
    }
    struct stat st;
    if (stat(f->target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            err = ATOMIC_FILE_NOT_REGULAR;
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            freeRecord(f);
            return nullptr;
        }
        // The name is checked here for a quick refusal; commit checks again, since it can be taken
        // in between.
        if (flags & ATOMIC_FILE_KEEP_EXISTING) {
            err = ATOMIC_FILE_EXISTS;
            errno = EEXIST;
            freeRecord(f);
            return nullptr;
        }
        // An existing file keeps its setuid, setgid and sticky bits as well; the umask applies
        // only to a new file.
        f->mode = st.st_mode & 07777;
        f->replaces = true;
    } else if (errno == ENOENT) {
        f->mode = mode_t(mode & ~atomicFile_processUmask() & 07777);
    } else {
        freeRecord(f);
        return nullptr;
    }
    const std::string base = baseOf(f->target);
    // A path ending in '/' leaves an empty base, which names no file.
    if (base.empty() || base == "." || base == "..") {
        err = ATOMIC_FILE_NOT_REGULAR;
        errno = EISDIR;
        freeRecord(f);
        return nullptr;
    }
    f->dir = folderOf(f->target);
    f->dirFd = open(f->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f->dirFd < 0) {
        freeRecord(f);
        return nullptr;
    }
    // The content is made inside the target's folder so that the final link or rename stays on one
    // file system.
    f->fd = openat(f->dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f->fd < 0) {
        // No O_TMPFILE here: a hidden name that commit renames and discard removes.
        std::string templ = f->dir + "/." + baseOf(f->target) + ".XXXXXX";
        std::string buf = templ;
        // mkostemp fills in the XXXXXX of buf in place; tmpName records the name it made.
        f->fd = mkostemp(&buf[0], O_CLOEXEC);
        if (f->fd < 0) {
            freeRecord(f);
            return nullptr;
        }
        f->tmpName = buf;
    }
    // A replaced file keeps its owner where the process may set it (root); failing that,
    // the new file belongs to whoever wrote it, as with any editor that saves by rename.
    if (f->replaces && (st.st_uid != geteuid() || st.st_gid != getegid()))
        (void)!fchown(f->fd, st.st_uid, st.st_gid);
    // Both ways of creating give mode 0600, so the intended mode is set explicitly here.
    if (fchmod(f->fd, f->mode) != 0) {
        atomicFile_discard(f);
        return nullptr;
    }
    err = ATOMIC_FILE_OK;
    return f;
}

int atomicFile_fd(const AtomicFile* file) { return file ? file->fd : -1; }

const char* atomicFile_target(const AtomicFile* file) { return file ? file->target.c_str() : ""; }

int atomicFile_write(AtomicFile* file, const void* data, size_t size) {
    if (!file || (!data && size)) return ATOMIC_FILE_ERROR;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(file->fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return ATOMIC_FILE_ERROR;
        }
        p += n;
        size -= size_t(n);
    }
    return ATOMIC_FILE_OK;
}

int atomicFile_commit(AtomicFile* file) {
    if (!file) return ATOMIC_FILE_ERROR;
    int result = ATOMIC_FILE_ERROR;
    // Bounds the retries of the hidden-name loop below when names collide.
    int attempts = 100;
    const std::string base = baseOf(file->target);
    // A failed fsync leaves result at ATOMIC_FILE_ERROR and the record is discarded.
    if (fsync(file->fd) == 0) {
        if (!file->tmpName.empty() && file->keepExisting) {
            // link() fails on a taken name where rename() would replace it.
            if (linkat(file->dirFd, baseOf(file->tmpName).c_str(), file->dirFd, base.c_str(), 0) == 0) {
                unlinkat(file->dirFd, baseOf(file->tmpName).c_str(), 0);
                file->tmpName.clear();
                result = ATOMIC_FILE_OK;
            } else if (errno == EEXIST) {
                result = ATOMIC_FILE_EXISTS;
            }
        } else if (!file->tmpName.empty()) {
            if (renameat(file->dirFd, baseOf(file->tmpName).c_str(), file->dirFd, base.c_str()) == 0) {
                file->tmpName.clear();
                result = ATOMIC_FILE_OK;
            }
        } else {
            // Linking the /proc/self/fd entry with AT_SYMLINK_FOLLOW gives the unnamed file its
            // name.
            const std::string fdPath = "/proc/self/fd/" + std::to_string(file->fd);
            // A new name is linked directly: no other name ever exists, not even for a moment.
            if (!file->replaces || file->keepExisting) {
                if (linkat(AT_FDCWD, fdPath.c_str(), file->dirFd, base.c_str(), AT_SYMLINK_FOLLOW) == 0)
                    result = ATOMIC_FILE_OK;
                else if (errno == EEXIST && file->keepExisting)
                    result = ATOMIC_FILE_EXISTS;
                else if (errno != EEXIST)
                    attempts = 0;
            }
            if (result == ATOMIC_FILE_EXISTS) attempts = 0;
            // Replacing needs a hidden name first, then one rename over the target.
            static std::atomic<unsigned> counter{0};
            for (int attempt = 0; attempt < attempts && result != ATOMIC_FILE_OK; ++attempt) {
                timespec ts;
                clock_gettime(CLOCK_MONOTONIC, &ts);
                char suffix[64];
                // The suffix joins the pid, a process-wide counter and nanoseconds, e.g.
                // ".1234.7.56789", so threads and processes rarely clash; a clash retries with the
                // next counter.
                std::snprintf(suffix, sizeof suffix, ".%ld.%u.%ld", long(getpid()), counter.fetch_add(1),
                              long(ts.tv_nsec));
                const std::string hidden = "." + base + suffix;
                if (linkat(AT_FDCWD, fdPath.c_str(), file->dirFd, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                    if (errno == EEXIST) continue;
                    break;
                }
                // rename swaps the target for the complete content in one step; on failure the
                // hidden name is removed so none stays behind, with errno kept for the caller.
                if (renameat(file->dirFd, hidden.c_str(), file->dirFd, base.c_str()) == 0) {
                    result = ATOMIC_FILE_OK;
                } else {
                    const int saved = errno;
                    unlinkat(file->dirFd, hidden.c_str(), 0);
                    errno = saved;
                    break;
                }
            }
        }
    }
    // Flushing the folder makes the new name itself durable, not only the data.
    if (result == ATOMIC_FILE_OK) fsync(file->dirFd);
    // errno is taken before discard's unlinkat and close can change it.
    const int saved = result == ATOMIC_FILE_EXISTS ? EEXIST : errno;
    if (result != ATOMIC_FILE_OK) {
        atomicFile_discard(file);
    } else {
        freeRecord(file);
    }
    errno = saved;
    return result;
}

void atomicFile_discard(AtomicFile* file) {
    if (!file) return;
    if (!file->tmpName.empty()) unlinkat(file->dirFd, baseOf(file->tmpName).c_str(), 0);
    freeRecord(file);
}

int atomicFile_writeAll(const char* path, const void* data, size_t size, int mode, int flags) {
    int error = ATOMIC_FILE_OK;
    AtomicFile* f = atomicFile_create(path, mode, &error, flags);
    if (!f) return error;
    if (atomicFile_write(f, data, size) != ATOMIC_FILE_OK) {
        // Kept across discard so the caller sees why the write failed.
        const int saved = errno;
        atomicFile_discard(f);
        errno = saved;
        return ATOMIC_FILE_ERROR;
    }
    return atomicFile_commit(f);
}

int atomicFile_isSameFile(const char* a, const char* b) {
    if (!a || !b) return 0;
    struct stat sa, sb;
    // stat follows links, so two links to one file compare equal; a missing name gives 0.
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int atomicFile_checkTarget(const char* path) {
    if (!path || !*path) {
        errno = EINVAL;
        return ATOMIC_FILE_ERROR;
    }
    struct stat st;
    // stat follows links, so a dangling link fails with ENOENT and counts as missing.
    if (stat(path, &st) != 0) return errno == ENOENT ? ATOMIC_FILE_OK : ATOMIC_FILE_ERROR;
    if (S_ISREG(st.st_mode)) return ATOMIC_FILE_OK;
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return ATOMIC_FILE_NOT_REGULAR;
}
