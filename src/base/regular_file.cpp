#include "base/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int regularFile_openRead(const char* path, int* error) {
    int dummy = 0;
    int* code = error ? error : &dummy;
    *code = REGULAR_FILE_ERROR;
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }
    // The stat first keeps device nodes from being opened at all (opening some has effects).
    struct stat st;
    if (stat(path, &st) != 0) {
        if (errno == ENOENT) *code = REGULAR_FILE_MISSING;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        *code = REGULAR_FILE_NOT_REGULAR;
        errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // The name may have changed between the stat and the open: the descriptor decides.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) *code = REGULAR_FILE_MISSING;
        return -1;
    }
    if (fstat(fd, &st) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        *code = REGULAR_FILE_NOT_REGULAR;
        errno = EINVAL;
        return -1;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    *code = REGULAR_FILE_OK;
    return fd;
}
