// halvion info FILE|URL: camera information of a medium, and the spherical
// metadata of a movie.
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "mediameta/media_meta.h"
#include "mpeg/spherical_info.h"

namespace {

const char* mediaTypeName(int t) {
    switch (t) {
        case MEDIA_TYPE_PICTURE: return "picture";
        case MEDIA_TYPE_MOVIE: return "movie";
        default: return "other";
    }
}

bool isStreamUrl(const char* s) {
    return std::strstr(s, "://") != nullptr && std::strncmp(s, "file://", 7) != 0;
}

void usage(FILE* out) {
    std::fprintf(out,
                 "Usage: halvion info FILE|URL\n"
                 "Prints the camera information of a picture (JPEG), a movie (MP4, MOV) or a live\n"
                 "stream: model, serial number, calibration string, camera id, device model code,\n"
                 "size and duration; for movies also their spherical metadata.\n");
}

void printText(const char* key, const char* value) {
    std::printf("%s: ", key);
    // Tags come from the file: keep control characters off the terminal.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
        std::putchar(*p < 0x20 || *p == 0x7F ? '.' : *p);
    std::putchar('\n');
}

void printCamera(const CameraMediaInfo& info, bool identified) {
    std::printf("camera id: %d%s\n", info.cameraId, identified ? "" : " (no known camera)");
    std::printf("device model code: %d\n", identified ? mediaMetaDeviceModelForCameraId(info.cameraId) : 0);
    if (info.width > 0 && info.height > 0) std::printf("size: %dx%d\n", info.width, info.height);
}

int infoStream(const char* url) {
    static CameraLiveMediaInfo live;
    if (!mediaMetaGetLiveMetaInfo(url, 10000000, &live)) {
        std::fprintf(stderr, "halvion info: cannot read the stream %s\n", url);
        return 1;
    }
    std::printf("url: %s\nmedia type: live stream\n", url);
    printText("serial number", live.media.serialNumber);
    printText("calibration", live.media.calibration);
    printText("cdn address", live.cdnIp);
    CameraMediaInfo byCalibration = live.media;
    bool identified = mediaMetaGetCameraMediaInfoByCalibration(live.media.calibration, live.media.serialNumber,
                                                               &byCalibration);
    if (!identified && live.media.cameraId) {
        byCalibration.cameraId = live.media.cameraId;
        identified = true;
    }
    printCamera(byCalibration, identified);
    return 0;
}

}  // namespace

int cmd_info(int argc, char** argv) {
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        usage(stdout);
        return 0;
    }
    if (argc != 2 || !argv[1][0]) {
        usage(stderr);
        return 2;
    }
    const char* path = argv[1];
    if (isStreamUrl(path)) return infoStream(path);
    if (!std::strncmp(path, "file://", 7)) path += 7;

    const int type = mediaUtilGetMediaType(path);
    static CameraMediaInfo info, raw;
    static char model[MEDIA_META_TEXT_SIZE];
    model[0] = 0;
    std::memset(&raw, 0, sizeof raw);
    raw.width = raw.height = -1;
    bool read = false;
    if (type == MEDIA_TYPE_PICTURE) {
        read = mediaMetaReadPictureTags(path, raw.calibration, raw.serialNumber, model);
        if (!read) {
            // A picture without Exif data is still a picture, just not from a known camera.
            FILE* f = std::fopen(path, "rb");
            if (!f) {
                std::fprintf(stderr, "halvion info: cannot open %s\n", path);
                return 1;
            }
            std::fclose(f);
        }
    } else if (type == MEDIA_TYPE_MOVIE) {
        read = mediaMetaReadMovieTags(path, &raw);
        if (!read) {
            std::fprintf(stderr, "halvion info: cannot read the movie %s\n", path);
            return 1;
        }
    } else {
        std::fprintf(stderr, "halvion info: %s is neither a picture (.jpg, .jpeg, .png) nor a movie (.mp4, .mov)\n",
                     path);
        return 1;
    }
    info.duration = 0;
    const bool identified = mediaMetaGetCameraMediaInfo(path, &info);

    std::printf("file: %s\nmedia type: %s\n", path, mediaTypeName(type));
    if (type == MEDIA_TYPE_PICTURE && !read) std::printf("exif: none\n");
    if (model[0]) printText("model", model);
    printText("serial number", raw.serialNumber);
    printText("calibration", raw.calibration);
    printCamera(type == MEDIA_TYPE_MOVIE ? (identified ? info : raw) : info, identified);
    if (type == MEDIA_TYPE_MOVIE) {
        const int64_t us = raw.duration;
        std::printf("duration: %lld.%03lld s\n", static_cast<long long>(us / 1000000),
                    static_cast<long long>((us % 1000000) / 1000));
        std::fflush(stdout);
        std::printf("spherical metadata:\n");
        std::fflush(stdout);
        int rc = sphericalInfo_print(path, stdout);
        if (rc == 0) std::printf("  none\n");
        else if (rc < 0) std::printf("  (unreadable)\n");
    }
    return 0;
}
