// halvion exif FILE.jpg: dump the Exif data of a JPEG file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cerrno>
#include <string>

#include "base/atomic_file.h"
#include "base/cli_text.h"
#include "cli_diagnose.h"
#include "commands.h"
#include "mediameta/exif.h"

namespace {

// Turns the negative result codes of createIfdTableArray into words a user can act on; any code
// not listed here gets the general text.
const char* errorText(int rc) {
    switch (rc) {
        case EXIF_ERR_READ: return "cannot open or read the file";
        case EXIF_ERR_NOT_JPEG: return "not a JPEG file, or a damaged segment";
        case EXIF_ERR_APP1_HEADER: return "damaged Exif header";
        case EXIF_ERR_IFD: return "damaged Exif data (an IFD cannot be parsed)";
        case EXIF_ERR_NO_MEMORY: return "out of memory";
        default: return "cannot read the Exif data";
    }
}

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: halvion exif [-v] [--thumbnail OUT.jpg] [--] FILE.jpg\n"
                 "Dumps the Exif tags of a JPEG file by IFD.\n"
                 "  -v                 print tag numbers, types and counts\n"
                 "  --thumbnail FILE   also save the embedded thumbnail; an existing regular file\n"
                 "                     is replaced whole, a symbolic link is followed; a folder,\n"
                 "                     device or FIFO is refused, and so is FILE.jpg itself\n");
}

}  // namespace

// Options are parsed by hand. After "--" exactly one operand may follow. A lone "-" counts as a
// path, because argv[i][1] is then zero. A second path or an unknown dash option is a usage error
// with status 2.
int cmd_exif(int argc, char** argv) {
    bool verbose = false;
    const char* path = nullptr;
    const char* thumbOut = nullptr;
    bool optionsDone = false;
    for (int i = 1; i < argc; ++i) {
        if (optionsDone) {
            if (path) {
                usage(stderr);
                return 2;
            }
            path = argv[i];
            continue;
        }
        if (!std::strcmp(argv[i], "--")) {
            optionsDone = true;
            continue;
        }
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "-v") || !std::strcmp(argv[i], "--verbose")) {
            verbose = true;
        } else if (!std::strcmp(argv[i], "--thumbnail") && i + 1 < argc) {
            // The value is taken here. When "--thumbnail" is the last argument, the i + 1 < argc
            // test fails and it ends as an unknown option, so a usage error.
            thumbOut = argv[++i];
        } else if ((argv[i][0] == '-' && argv[i][1]) || path) {
            usage(stderr);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        usage(stderr);
        return 2;
    }
    if (cliDiagnose_refuseEngineName("exif", path)) return 1;
    // The name is read by the command line's rule. A URL is refused; for a local name, its
    // resolved path replaces the argument from here on.
    const CliName given = cliText_name(path);
    if (given.kind == CLI_NAME_URL) {
        std::fprintf(stderr, "halvion exif: %s: only local files are read\n", cliText_escape(path).c_str());
        return 1;
    }
    // path now points into given.path, which lives until the function returns, so every later use
    // of path stays valid.
    path = given.path.c_str();
    const std::string name = cliText_escape(path);
    // The thumbnail target is checked before anything is read or printed.
    if (thumbOut) {
        const std::string out = cliText_escape(thumbOut);
        if (atomicFile_checkTarget(thumbOut) == ATOMIC_FILE_NOT_REGULAR) {
            std::fprintf(stderr, "halvion exif: cannot write %s: not a regular file\n", out.c_str());
            return 1;
        }
        // Saving the thumbnail over the file being read is refused, as the usage text says, before
        // any Exif data is parsed.
        if (atomicFile_isSameFile(path, thumbOut)) {
            std::fprintf(stderr, "halvion exif: %s is the input; choose another name for the thumbnail\n",
                         out.c_str());
            return 1;
        }
    }
    setVerbose(verbose ? 1 : 0);
    int result = 0;
    IfdTableArray array = createIfdTableArray(path, &result);
    // A null array with a zero result means the file was read but holds no Exif data. That is
    // reported on stdout with status 0, not as an error.
    if (!array && result == 0) {
        std::printf("%s: no Exif data\n", name.c_str());
        return 0;
    }
    // When an array and a negative result come back together, the tags are printed first and the
    // error after it, and the status becomes 1.
    if (array) dumpIfdTableArray(array);
    int rc = 0;
    if (result < 0) {
        std::string why = errorText(result);
        // Only a read failure is looked at again. cliDiagnose_sourceOr may replace the text with a
        // concrete cause, such as a missing, empty or folder name. Parse errors keep their own
        // wording.
        if (result == EXIF_ERR_READ) why = cliDiagnose_sourceOr(path, why);
        std::fprintf(stderr, "halvion exif: %s: %s\n", name.c_str(), why.c_str());
        rc = 1;
    }
    if (array && thumbOut) {
        unsigned size = 0;
        int trc = 0;
        uint8_t* thumb = getThumbnailDataOnIfdTableArray(array, &size, &trc);
        if (!thumb) {
            std::fprintf(stderr, "halvion exif: %s has no thumbnail\n", name.c_str());
            rc = 1;
        } else {
            // errno is cleared first, so a failed write that leaves it at zero is reported as EIO
            // rather than as an older, unrelated error.
            errno = 0;
            const int wrc = atomicFile_writeAll(thumbOut, thumb, size, 0666);
            if (wrc != ATOMIC_FILE_OK) {
                std::fprintf(stderr, "halvion exif: cannot write %s: %s\n", cliText_escape(thumbOut).c_str(),
                             wrc == ATOMIC_FILE_NOT_REGULAR ? "not a regular file" : std::strerror(errno ? errno : EIO));
                rc = 1;
            }
            // The thumbnail buffer belongs to this caller and is released with free, whether the
            // write succeeded or not.
            std::free(thumb);
        }
    }
    freeIfdTableArray(array);
    return rc;
}
