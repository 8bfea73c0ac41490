// halvion exif FILE.jpg: dump the Exif data of a JPEG file.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "mediameta/exif.h"

namespace {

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
                 "Usage: halvion exif [-v] [--thumbnail OUT.jpg] FILE.jpg\n"
                 "Dumps the Exif tags of a JPEG file by IFD.\n"
                 "  -v                 print tag numbers, types and counts\n"
                 "  --thumbnail FILE   also save the embedded thumbnail\n");
}

}  // namespace

int cmd_exif(int argc, char** argv) {
    bool verbose = false;
    const char* path = nullptr;
    const char* thumbOut = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            usage(stdout);
            return 0;
        }
        if (!std::strcmp(argv[i], "-v") || !std::strcmp(argv[i], "--verbose")) {
            verbose = true;
        } else if (!std::strcmp(argv[i], "--thumbnail") && i + 1 < argc) {
            thumbOut = argv[++i];
        } else if (argv[i][0] == '-' || path) {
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
    setVerbose(verbose ? 1 : 0);
    int result = 0;
    IfdTableArray array = createIfdTableArray(path, &result);
    if (!array && result == 0) {
        std::printf("%s: no Exif data\n", path);
        return 0;
    }
    if (array) dumpIfdTableArray(array);
    int rc = 0;
    if (result < 0) {
        std::fprintf(stderr, "halvion exif: %s: %s\n", path, errorText(result));
        rc = 1;
    }
    if (array && thumbOut) {
        unsigned size = 0;
        int trc = 0;
        uint8_t* thumb = getThumbnailDataOnIfdTableArray(array, &size, &trc);
        if (!thumb) {
            std::fprintf(stderr, "halvion exif: %s has no thumbnail\n", path);
            rc = 1;
        } else {
            FILE* f = std::fopen(thumbOut, "wb");
            bool ok = f && std::fwrite(thumb, 1, size, f) == size;
            if (f && std::fclose(f) != 0) ok = false;
            if (!ok) {
                std::fprintf(stderr, "halvion exif: cannot write %s\n", thumbOut);
                rc = 1;
            }
            std::free(thumb);
        }
    }
    freeIfdTableArray(array);
    return rc;
}
