#pragma once
// Movie utilities on FFmpeg: thumbnails, cuts without re-encoding, and
// rewriting a movie with new container metadata tags. Outputs are written
// to an unnamed file in the destination's folder and put in place only when
// complete, so a failed or killed run never leaves a half-written file and
// `out` may be `in`. A destination that is a folder, device or FIFO is refused;
// a symbolic link is followed.
#include <cstdint>

struct AVDictionary;
struct AVFormatContext;

enum {
    FFMPEG_UTILS_TIMES_LIST = 0,      // times[] holds `count` times in milliseconds
    FFMPEG_UTILS_TIMES_INTERVAL = 1,  // times[0] holds the interval in milliseconds
};

typedef struct FFmpegUtilsTimes {
    int32_t mode;
    int64_t* times;  // mode 1: replaced by a malloc'ed array of microseconds (caller frees)
    int32_t count;   // mode 0: number of times; mode 1: set by the call
} FFmpegUtilsTimes;

// Called once per picture; `pixels` is valid during the call only.
typedef void (*FFmpegUtilsThumbCallback)(void* userData, void* item, int64_t timeMs, int width, int height,
                                         const uint8_t* pixels, int byteSize);

// First key frame as RGBA. *width / *height: -1 for the movie's own size; the
// chosen size is written back. *pixels is released with av_free().
bool ffmpegUtils_videoGetThumb(const char* path, uint8_t** pixels, void* ignored, int* width, int* height);
// Same on an open file descriptor (read through /proc/self/fd; the descriptor stays open).
bool ffmpegUtils_videoGetThumbByFileDescriptor(int fd, uint8_t** pixels, void* ignored, int* width, int* height);

// Pictures at the requested times in `pixelFormat` (an AVPixelFormat), handed
// to `callback` with items[i]. At most maxCount pictures.
bool ffmpegUtils_videoGetThumbByTimes(const char* path, int width, int height, int pixelFormat,
                                      FFmpegUtilsTimes* times, void** items, int maxCount, void* userData,
                                      FFmpegUtilsThumbCallback callback);

bool ffmpegUtils_cutVideo(const char* in, const char* out, int startMilliseconds, int endMilliseconds);
// 0 on success, 1 on failure. Existing container tags are kept; the given ones are set.
int ffmpegUtils_setVideoMetas(const char* in, const char* out, const char** keys, const char** values, int count);

// avformat_open_input for a file name or a URL: a local name goes to FFmpeg as a "file:" URL
// of its absolute path and is never read as a picture-sequence pattern, so "a:b.mp4" or
// "pct%d.jpg" open the file of that name. *fmt may hold a context prepared by the caller
// (interrupt callback); options as for avformat_open_input. FFmpeg's result code.
int ffmpegUtils_openInput(AVFormatContext** fmt, const char* nameOrUrl, AVDictionary** options);

// Stop switch and state of the running extraction (thread-safe).
void setIsRunning(int running);
int getIsRunning(void);
int getIsOver(void);
int ffmpegUtils_executeCmd(void);
