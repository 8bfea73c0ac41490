/*
 * Reads the layout a file describes, choosing the reader by the path's extension. Picture paths
 * (.jpg, .jpeg, .png) go to the XMP reader through an opened descriptor. Any other path is opened
 * with FFmpeg, and its best video stream and container tags go to the side-data conversion. The
 * layout is reset and the note cleared before anything else, so every failing return leaves the
 * plain layout.
 */
#include "mediameta/layout_read.h"

#include <unistd.h>

#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

#include "base/regular_file.h"
#include "mediameta/ffmpeg_utils.h"
#include "mediameta/layout_ffmpeg.h"
#include "mediameta/media_meta.h"
#include "mediameta/xmp_layout.h"

extern "C" int mediaMetaReadLayout(const char* path, MediaLayout* layout, char* note, int noteSize) {
    mediaLayout_init(layout);
    if (note && noteSize > 0) note[0] = 0;
    if (!path || !layout) return -1;
    // The extension alone decides; an unknown extension takes the movie path below.
    if (mediaUtilGetMediaType(path) == MEDIA_TYPE_PICTURE) {
        int error = 0;
        const int fd = regularFile_openRead(path, &error);
        if (fd < 0) {
            if (note && noteSize > 0) std::snprintf(note, size_t(noteSize), "cannot open the file");
            return -1;
        }
        const int rc = mediaMetaLayoutFromPictureFd(fd, layout, note, noteSize);
        ::close(fd);
        return rc;
    }
    // A movie: the stream the player would show, as the engine picks it.
    AVFormatContext* fmt = nullptr;
    if (ffmpegUtils_openInput(&fmt, path, nullptr) < 0) {
        if (note && noteSize > 0) std::snprintf(note, size_t(noteSize), "not a movie that can be read");
        return -1;
    }
    int rc = -1;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int v = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        // A readable file with no video stream says nothing, so it returns 0, not -1.
        if (v >= 0) rc = mediaMetaLayoutFromStream(fmt->streams[v], fmt->metadata, layout, note, noteSize);
        else rc = 0;
    } else if (note && noteSize > 0) {
        std::snprintf(note, size_t(noteSize), "not a movie that can be read");
    }
    avformat_close_input(&fmt);
    return rc;
}
