// Camera information from pictures (Exif), movies (container tags) and live
// streams (stream metadata), and the calibration lookup that names the camera.
#include "mediameta/media_meta.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/time.h>
}

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/cli_text.h"
#include "mediameta/exif.h"
#include "mediameta/ffmpeg_utils.h"

namespace {

// Model texts longer than this are calibration strings written by the cameras.
constexpr uint32_t kModelCalibrationMinBytes = 55;

// Copies at most MEDIA_META_TEXT_SIZE - 1 bytes and always zero-terminates. A null source gives an
// empty text, and a null destination is ignored.
void copyText(char* dst, const char* src, size_t len) {
    if (!dst) return;
    if (!src) src = "";
    if (len >= MEDIA_META_TEXT_SIZE) len = MEDIA_META_TEXT_SIZE - 1;
    std::memcpy(dst, src, len);
    dst[len] = 0;
}

void copyText(char* dst, const char* src) { copyText(dst, src, src ? std::strlen(src) : 0); }

// Leaves duration alone, so a caller's duration survives a reset.
void resetInfo(CameraMediaInfo* info) {
    info->mediaType = MEDIA_TYPE_OTHER;
    info->width = -1;
    info->height = -1;
    info->cameraId = CAMERA_ID_NONE;
    info->calibration[0] = 0;
    info->serialNumber[0] = 0;
}

// Truncates towards zero without overflowing on huge or odd numbers.
long long truncated(double v) {
    // Clamps to ±1e15 so that sums and doubles like 2 * q[1] in the calibration test cannot
    // overflow a long long. NaN and infinities become 0, and 3.9 becomes 3.
    if (!std::isfinite(v)) return 0;
    if (v > 1e15) return 1000000000000000LL;
    if (v < -1e15) return -1000000000000000LL;
    return static_cast<long long>(v);
}

struct SerialCode {
    const char* code;
    int cameraId;
};
// Searched in this order, and the first code found anywhere in the serial wins, so a serial
// holding both "Z4" and "Z5" gets CAMERA_ID_Z4.
const SerialCode kSerialTable[] = {
    {"Z4", CAMERA_ID_Z4}, {"Z5", CAMERA_ID_Z5}, {"Z6", CAMERA_ID_Z6},
    {"ZQ", CAMERA_ID_ZQ}, {"XJ", CAMERA_ID_XJ}, {"QJ", CAMERA_ID_QJ},
};

// Text of an ASCII tag, up to its first zero byte.
bool tagText(IfdTableArray a, int ifd, uint16_t tag, std::string* out, uint32_t* count = nullptr) {
    TagNodeInfo* t = nullptr;
    // Only tables of the requested IFD type are searched, and the search stops at the first one
    // that holds the tag.
    for (size_t i = 0; a && a[i] && !t; ++i)
        if (a[i]->ifdType == ifd) t = getTagInfoFromIfd(a[i], tag);
    // The count is reported even when the tag's data is unreadable, which lets a caller tell a
    // present but broken tag from an absent one.
    if (count) *count = t ? t->count : 0;
    if (!t || t->error || !t->byteData) return false;
    // The text ends at the first zero byte, or after `count` bytes when there is none.
    out->assign(reinterpret_cast<const char*>(t->byteData), strnlen(reinterpret_cast<const char*>(t->byteData), t->count));
    return true;
}

bool startsWithZ5(const char* s) { return (s[0] == 'Z' || s[0] == 'z') && s[1] == '5'; }

struct LiveDeadline {
    int64_t start;
    int64_t limit;
    bool reported;
};

// This is FFmpeg's interrupt callback. It returns 1, aborting the blocking call, once `limit`
// microseconds have passed since `start`, and it prints the timeout only the first time.
int liveInterrupt(void* opaque) {
    LiveDeadline* d = static_cast<LiveDeadline*>(opaque);
    if (av_gettime_relative() - d->start < d->limit) return 0;
    if (!d->reported) {
        std::printf("ffmpeg operation timeout!\n");
        d->reported = true;
    }
    return 1;
}

// Container-level tags only. av_dict_get without AV_DICT_MATCH_CASE matches keys
// case-insensitively.
const char* metaValue(AVFormatContext* fmt, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(fmt->metadata, key, nullptr, 0);
    return e ? e->value : nullptr;
}

}  // namespace

bool mediautilsStrIsEmpty(const char* s) { return !s || !*s; }

// ASCII letters only are lowered. At most length - 1 bytes are copied, so "ABCDEF" with length 4
// gives "abc". Bad arguments return -1 without touching `out`.
int mediautilsStrLower(char* out, const char* in, int length) {
    if (!out || !in || length <= 0) return -1;
    int i = 0;
    for (; i < length - 1 && in[i]; ++i) {
        char c = in[i];
        out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    out[i] = 0;
    return 0;
}

// An example is "clip.MOV", which ends in ".mov" and so is a movie. For "dir.v/file" the last dot
// gives ".v/file", which is other.
int mediaUtilGetMediaType(const char* path) {
    if (mediautilsStrIsEmpty(path)) return MEDIA_TYPE_OTHER;
    const char* dot = std::strrchr(path, '.');
    if (!dot) return MEDIA_TYPE_OTHER;
    char ext[16];
    // Extensions of 16 or more bytes, dot included, are other, so `ext` never gets a truncated
    // copy that could falsely match.
    if (std::strlen(dot) >= sizeof ext) return MEDIA_TYPE_OTHER;
    mediautilsStrLower(ext, dot, sizeof ext);
    if (!std::strcmp(ext, ".jpg") || !std::strcmp(ext, ".png") || !std::strcmp(ext, ".jpeg")) return MEDIA_TYPE_PICTURE;
    if (!std::strcmp(ext, ".mp4") || !std::strcmp(ext, ".mov")) return MEDIA_TYPE_MOVIE;
    return MEDIA_TYPE_OTHER;
}

// An example is "5_1.5__2", read as 5, 1.5 and 2: empty pieces are skipped and the return is 3.
// Any byte other than a digit, '-' or '.' rejects the whole string, which is how serial texts are
// told apart.
int calibrationToParamArr(const char* calibration, double* numbers, int capacity) {
    if (mediautilsStrIsEmpty(calibration)) return -1;
    int n = 0;
    const char* p = calibration;
    while (*p) {
        const char* end = std::strchr(p, '_');
        if (!end) end = p + std::strlen(p);
        if (end > p) {
            for (const char* c = p; c < end; ++c)
                if (!((*c >= '0' && *c <= '9') || *c == '-' || *c == '.')) return -1;
            // Always the C locale, whatever the application's is; a piece like "1-2"
            // is read as far as it is a number, as strtod would.
            double v = 0.0;
            // When from_chars finds no number (a piece such as "-" or "."), v keeps its 0.0, so
            // the piece counts as 0.
            std::from_chars(p, end, v, std::chars_format::fixed);
            if (numbers && n < capacity) numbers[n] = v;
            // Counted even past `capacity`, so callers can reject calibrations with too many
            // numbers.
            ++n;
        }
        p = *end ? end + 1 : end;
    }
    return n > 0 ? n : -1;
}

// Maps a camera id to the player's device model code. Ids 1 and 2 share the single-sphere code 11.
int mediaMetaDeviceModelForCameraId(int id) {
    switch (id) {
        case 1: case 2: case CAMERA_ID_ONE_SPHERE: return 11;
        case CAMERA_ID_Z4: case CAMERA_ID_Z5: case CAMERA_ID_Z6: case CAMERA_ID_TWINS: return 2002;
        default: return 0;
    }
}

int mediaMetaGetOneSphereCalibration(void) { return 1; }

bool mediaMetaGetCameraMediaInfoByCalibration(const char* calibration, const char* serial, CameraMediaInfo* info) {
    // A leading '0' is refused. This covers the "0" the picture reader stores when no calibration
    // exists.
    if (!info || mediautilsStrIsEmpty(calibration) || calibration[0] == '0') return false;
    double p[MEDIA_META_MAX_CALIBRATION_NUMBERS] = {0};
    const int n = calibrationToParamArr(calibration, p, MEDIA_META_MAX_CALIBRATION_NUMBERS);
    // Fewer than 10 numbers or more than MEDIA_META_MAX_CALIBRATION_NUMBERS is no calibration, and
    // only the first 10 are tested.
    if (n < 10 || n > MEDIA_META_MAX_CALIBRATION_NUMBERS) return false;
    long long q[10];
    for (int i = 0; i < 10; ++i) q[i] = truncated(p[i]);
    int id;
    // An example is 5_100_0_0_400_400_...: 2*100 <= 400 twice, 0+100 <= 400 twice, so it is
    // single-sphere. Exactly 10 numbers may pass the leading test even without a 5. Failing that,
    // a leading 2, 3, 4 or 6, or a full 27 numbers, means twins.
    if ((q[0] == 5 || n == 10) && 2 * q[1] <= q[4] && 2 * q[1] <= q[5] && q[2] + q[1] <= q[4] && q[3] + q[1] <= q[5])
        id = CAMERA_ID_ONE_SPHERE;
    else if (q[0] == 2 || q[0] == 3 || q[0] == 4 || q[0] == 6 || n == MEDIA_META_MAX_CALIBRATION_NUMBERS)
        id = CAMERA_ID_TWINS;
    else
        return false;
    // `info` is written only once a camera is identified; on false it is left as it was.
    copyText(info->calibration, calibration);
    copyText(info->serialNumber, serial);
    // A serial that is empty or starts with '0' keeps the id the calibration gave.
    if (!mediautilsStrIsEmpty(serial) && serial[0] != '0') {
        for (const SerialCode& row : kSerialTable) {
            if (std::strstr(serial, row.code)) {
                id = row.cameraId;
                break;
            }
        }
    }
    info->cameraId = id;
    return true;
}

bool mediaMetaReadPictureTags(const char* path, char* calibration, char* serial, char* model) {
    // The outputs are cleared first, so a false return (unreadable Exif) leaves empty texts.
    if (calibration) calibration[0] = 0;
    if (serial) serial[0] = 0;
    if (model) model[0] = 0;
    int result = 0;
    IfdTableArray a = createIfdTableArray(path, &result);
    if (!a) return false;
    std::string text;
    uint32_t count = 0;
    // A Model tag that is present but unreadable still has a count, so it enters this branch with
    // an empty text.
    if (tagText(a, IFD_0TH, TAG_MODEL, &text, &count) || count) {
        // An example is a Model of 60 bytes, which is taken as the calibration. A short one such
        // as 12 bytes is the model name, and the calibration then comes from LensModel, or is "0".
        if (count >= kModelCalibrationMinBytes) {
            copyText(calibration, text.c_str(), text.size());
        } else {
            copyText(model, text.c_str(), text.size());
            std::string lens;
            if (tagText(a, IFD_EXIF, TAG_LENS_MODEL, &lens)) copyText(calibration, lens.c_str(), lens.size());
            else copyText(calibration, "0");
        }
        // An unreadable long Model leaves no calibration text: it reads as "0".
        if (calibration && !calibration[0]) copyText(calibration, "0");
    }
    std::string sn;
    // "0" stands for no serial; the calibration lookup ignores serials starting with '0'.
    if (tagText(a, IFD_0TH, TAG_LENS_SERIAL_NUMBER, &sn)) copyText(serial, sn.c_str(), sn.size());
    else copyText(serial, "0");
    freeIfdTableArray(a);
    return true;
}

bool mediaMetaReadMovieTags(const char* path, CameraMediaInfo* info) {
    if (mediautilsStrIsEmpty(path) || !info) return false;
    AVFormatContext* fmt = nullptr;
    if (ffmpegUtils_openInput(&fmt, path, nullptr) < 0) return false;
    bool ok = false;
    if (avformat_find_stream_info(fmt, nullptr) >= 0) {
        const AVStream* video = nullptr;
        // No break, so when there are several video streams the last one gives the size and
        // duration.
        for (unsigned i = 0; i < fmt->nb_streams; ++i)
            if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = fmt->streams[i];
        if (video) {
            info->width = video->codecpar->width;
            info->height = video->codecpar->height;
            // The stream's own duration is rescaled to microseconds. The container's duration is
            // already in AV_TIME_BASE units, so it is used as is.
            if (video->duration != AV_NOPTS_VALUE)
                info->duration = av_rescale_q(video->duration, video->time_base, AVRational{1, 1000000});
            else if (fmt->duration != AV_NOPTS_VALUE)
                info->duration = fmt->duration;  // AV_TIME_BASE is microseconds
            else
                info->duration = 0;
            // Cameras put the calibration in one of two tags and the serial in
            // the other; a missing tag leaves the other's value alone.
            for (const char* key : {"comment", "original_format"}) {
                const char* v = metaValue(fmt, key);
                if (mediautilsStrIsEmpty(v)) continue;
                // Texts made of digits, '-', '.' and '_' are calibrations, anything else a serial.
                // When both tags are of one kind, "original_format" overwrites "comment".
                if (calibrationToParamArr(v, nullptr, 0) > 0) copyText(info->calibration, v);
                else copyText(info->serialNumber, v);
            }
            // Success needs only a video stream; the tags may be missing.
            ok = true;
        }
    }
    avformat_close_input(&fmt);
    return ok;
}

bool mediaMetaGetCameraMediaInfo(const char* path, CameraMediaInfo* info) {
    if (mediautilsStrIsEmpty(path) || !info) return false;
    resetInfo(info);
    const int type = mediaUtilGetMediaType(path);
    if (type == MEDIA_TYPE_OTHER) return false;
    if (type == MEDIA_TYPE_MOVIE) {
        CameraMediaInfo tmp;
        resetInfo(&tmp);
        // Keeps the caller's duration in case the movie reader leaves it unset.
        tmp.duration = info->duration;
        if (!mediaMetaReadMovieTags(path, &tmp)) return false;
        // Size and duration are filled before the camera lookup, so they are kept even when it
        // returns false.
        info->width = tmp.width;
        info->height = tmp.height;
        info->duration = tmp.duration;
        info->mediaType = MEDIA_TYPE_MOVIE;
        std::string calibration = tmp.calibration, serial = tmp.serialNumber;
        return mediaMetaGetCameraMediaInfoByCalibration(calibration.c_str(), serial.c_str(), info);
    }
    // Pictures keep width and height at -1; only the tags are read.
    char calibration[MEDIA_META_TEXT_SIZE], serial[MEDIA_META_TEXT_SIZE];
    if (!mediaMetaReadPictureTags(path, calibration, serial, nullptr)) return false;
    info->mediaType = MEDIA_TYPE_PICTURE;
    return mediaMetaGetCameraMediaInfoByCalibration(calibration, serial, info);
}

bool mediaMetaCameraInfoFromTags(const char* comment, const char* originalFormat, const char* lensParam,
                                 const char* deviceSn, CameraMediaInfo* info) {
    if (!info) return false;
    info->cameraId = CAMERA_ID_NONE;
    info->calibration[0] = 0;
    info->serialNumber[0] = 0;
    std::string calibration, serial;
    for (const char* v : {comment, originalFormat}) {
        if (mediautilsStrIsEmpty(v)) continue;
        // Classified as in the movie reader; `originalFormat` wins when both are of one kind.
        if (calibrationToParamArr(v, nullptr, 0) > 0) calibration = v;
        else serial = v;
    }
    // A live stream names its tags.
    if (!mediautilsStrIsEmpty(lensParam)) calibration = lensParam;
    if (!mediautilsStrIsEmpty(deviceSn)) serial = deviceSn;
    if (mediaMetaGetCameraMediaInfoByCalibration(calibration.c_str(), serial.c_str(), info)) return true;
    // Reached only when no camera was identified: the raw texts are still handed back.
    copyText(info->calibration, calibration.c_str());
    copyText(info->serialNumber, serial.c_str());
    // Fallback for live streams: a "Z5"/"z5" serial with any non-empty calibration text counts as
    // twins, even one that does not parse.
    if (!mediautilsStrIsEmpty(deviceSn) && startsWithZ5(deviceSn) && !calibration.empty()) {
        info->cameraId = CAMERA_ID_TWINS;
        return true;
    }
    return false;
}

bool mediaMetaGetLiveMetaInfo(const char* url, int64_t timeoutMicroseconds, CameraLiveMediaInfo* live) {
    if (mediautilsStrIsEmpty(url) || !live) return false;
    CameraMediaInfo* info = &live->media;
    resetInfo(info);
    live->cdnIp[0] = 0;
    // Per call, so several lookups may run at once.
    LiveDeadline deadline{av_gettime_relative(), timeoutMicroseconds, false};
    AVFormatContext* fmt = avformat_alloc_context();
    if (!fmt) return false;
    // Set before opening, so the open itself is bounded by the timeout too.
    fmt->interrupt_callback.callback = liveInterrupt;
    fmt->interrupt_callback.opaque = &deadline;
    if (ffmpegUtils_openInput(&fmt, url, nullptr) < 0) return false;
    // Set after the open, so these bounds apply to the stream analysis below.
    fmt->probesize = 2048;
    fmt->max_analyze_duration = 5000000;
    const AVStream* video = nullptr;
    // The first video stream the header announces; the scan is repeated after analysis, because
    // some formats only add streams then.
    for (unsigned i = 0; i < fmt->nb_streams && !video; ++i)
        if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = fmt->streams[i];
    if (avformat_find_stream_info(fmt, nullptr) < 0) {
        avformat_close_input(&fmt);
        return false;
    }
    if (!video) {
        for (unsigned i = 0; i < fmt->nb_streams && !video; ++i)
            if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = fmt->streams[i];
    }
    info->mediaType = MEDIA_TYPE_MOVIE;
    if (video) {
        info->width = video->codecpar->width;
        info->height = video->codecpar->height;
    }
    // A missing tag becomes an empty text through copyText.
    copyText(info->calibration, metaValue(fmt, "lens_param"));
    copyText(info->serialNumber, metaValue(fmt, "device_sn"));
    copyText(live->cdnIp, metaValue(fmt, "cdn_ip"));
    // Only the serial decides here; the calibration text is not classified.
    if (startsWithZ5(info->serialNumber)) info->cameraId = CAMERA_ID_TWINS;
    avformat_close_input(&fmt);
    // The strings come from the server: no control character reaches the terminal.
    std::printf("get calibration:%s, serialNumber:%s, cdnIp:%s\n", cliText_escape(info->calibration).c_str(),
                cliText_escape(info->serialNumber).c_str(), cliText_escape(live->cdnIp).c_str());
    // True even without a video stream, in which case width and height stay -1.
    return true;
}

bool mediaMetaSetPictureExifs(const char* in, const char* out, const char** keys, const char** values, int count) {
    if (mediautilsStrIsEmpty(in) || mediautilsStrIsEmpty(out) || count < 0 || (count > 0 && (!keys || !values)))
        return false;
    // Every key is checked before anything is read or written.
    uint16_t tags[64];
    // At most 64 keys, matching `tags`.
    if (count > int(sizeof tags / sizeof tags[0])) return false;
    for (int i = 0; i < count; ++i) {
        char key[32];
        // Keys are compared lower-cased and truncated to 31 bytes, so "Model" and "MODEL" name the
        // same tag. An unknown key fails the whole call before the file is read.
        if (!keys[i] || !values[i] || mediautilsStrLower(key, keys[i], sizeof key) < 0) return false;
        if (!std::strcmp(key, "make")) tags[i] = TAG_MAKE;
        else if (!std::strcmp(key, "model")) tags[i] = TAG_MODEL;
        else if (!std::strcmp(key, "software")) tags[i] = TAG_SOFTWARE;
        else if (!std::strcmp(key, "copyright")) tags[i] = TAG_COPYRIGHT;
        else if (!std::strcmp(key, "artist")) tags[i] = TAG_ARTIST;
        else if (!std::strcmp(key, "datetime")) tags[i] = TAG_DATETIME;
        else return false;
    }
    int result = 0;
    IfdTableArray a = createIfdTableArray(in, &result);
    // A file whose Exif cannot be read completely is not rewritten: the
    // unreadable part would be lost.
    if (result < 0) {
        freeIfdTableArray(a);
        std::printf("createIfdTableArray: ret=%d\n", result);
        return false;
    }
    if (a) {
        // Existing copies of every tag to be set are dropped first.
        for (int i = 0; i < count; ++i) removeTagNodeFromIfdTableArray(a, IFD_0TH, tags[i]);
    }
    bool has0th = false;
    // Checks whether a 0th IFD table exists; when it does not, one is inserted below so the tags
    // have somewhere to go.
    for (size_t i = 0; a && a[i]; ++i) has0th |= a[i]->ifdType == IFD_0TH;
    if (!has0th) {
        IfdTableArray b = insertIfdTableToIfdTableArray(a, IFD_0TH, &result);
        if (!b) {
            std::printf("insertIfdTableToIfdTableArray: ret=%d\n", result);
            freeIfdTableArray(a);
            return false;
        }
        a = b;
    }
    for (int i = 0; i < count; ++i) {
        const size_t len = std::strlen(values[i]);
        // The count includes the terminating zero, as ASCII tags need.
        TagNodeInfo* t = createTagInfo(tags[i], TYPE_ASCII, uint32_t(len + 1), &result);
        if (!t) {
            std::printf("createTagInfo: ret=%d\n", result);
            freeIfdTableArray(a);
            return false;
        }
        std::memcpy(t->byteData, values[i], len + 1);
        // A key given twice: the last value wins.
        removeTagNodeFromIfdTableArray(a, IFD_0TH, tags[i]);
        result = insertTagNodeToIfdTableArray(a, IFD_0TH, t);
        freeTagInfo(t);
        if (result < 0) {
            freeIfdTableArray(a);
            return false;
        }
    }
    result = updateExifSegmentInJPEGFile(in, out, a);
    freeIfdTableArray(a);
    if (result < 0) std::printf("updateExifSegmentInJPEGFile: ret=%d\n", result);
    // Only an update result of exactly 1 counts as written.
    return result == 1;
}

bool mediaMetaSetPictureExif(const char* in, const char* out, const char* key, const char* value) {
    // Sets a single tag through the array form.
    return mediaMetaSetPictureExifs(in, out, &key, &value, 1);
}

bool mediaMetaSetVideoMetaData(const char* in, const char* out, const char** keys, const char** values, int count) {
    // FFmpeg utility returning 0 is success.
    return ffmpegUtils_setVideoMetas(in, out, keys, values, count) == 0;
}
