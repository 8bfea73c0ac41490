#pragma once
// Camera information of a medium: what kind of medium a path names, which
// camera recorded it (from the calibration string and serial number stored in
// picture Exif tags, movie metadata tags or live-stream metadata), and
// writing text tags back into pictures and movies.
#include <cstdint>

enum {
    MEDIA_TYPE_PICTURE = 0,
    MEDIA_TYPE_MOVIE = 1,
    MEDIA_TYPE_OTHER = 2,
};

enum {
    CAMERA_ID_NONE = 0,
    CAMERA_ID_Z4 = 10,
    CAMERA_ID_Z5 = 11,
    CAMERA_ID_Z6 = 12,
    CAMERA_ID_ZQ = 13,
    CAMERA_ID_XJ = 14,
    CAMERA_ID_QJ = 15,
    CAMERA_ID_ONE_SPHERE = 200,
    CAMERA_ID_TWINS = 201,
};

#define MEDIA_META_TEXT_SIZE 2000
#define MEDIA_META_MAX_CALIBRATION_NUMBERS 27

typedef struct CameraMediaInfo {
    int32_t mediaType;   // MEDIA_TYPE_*
    int32_t width;       // video width (movies and streams), -1 unknown
    int32_t height;
    int64_t duration;    // video stream duration in microseconds (movies)
    int32_t cameraId;    // CAMERA_ID_*, 0 for none
    char calibration[MEDIA_META_TEXT_SIZE];
    char serialNumber[MEDIA_META_TEXT_SIZE];
} CameraMediaInfo;

// A live stream's information: the camera fields, then the CDN address.
typedef struct CameraLiveMediaInfo {
    CameraMediaInfo media;
    char cdnIp[MEDIA_META_TEXT_SIZE];
} CameraLiveMediaInfo;

bool mediaMetaGetCameraMediaInfo(const char* path, CameraMediaInfo* info);
bool mediaMetaGetCameraMediaInfoByCalibration(const char* calibration, const char* serial, CameraMediaInfo* info);
bool mediaMetaGetLiveMetaInfo(const char* url, int64_t timeoutMicroseconds, CameraLiveMediaInfo* info);
int mediaUtilGetMediaType(const char* path);

// The raw tags, also when they identify no camera. Each output is a
// MEDIA_META_TEXT_SIZE buffer, truncated, always zero-terminated.
// Picture: Model (> 54 bytes) or LensModel as calibration, 0th-IFD
// LensSerialNumber as serial; `model` gets the Model text when it is not a calibration.
bool mediaMetaReadPictureTags(const char* path, char* calibration, char* serial, char* model);
// Movie: "comment" and "original_format" classified as calibration or serial;
// also fills width, height and duration.
bool mediaMetaReadMovieTags(const char* path, CameraMediaInfo* info);

// Camera information from the tags of an input that is already open (a player's metadata),
// without touching the medium again: movie tags "comment" and "original_format" (either may
// hold the calibration, the other the serial), live-stream tags "lens_param" and "device_sn".
// Null or empty tags are absent. Resets the camera fields of `info` (not its sizes); true when
// a camera is identified (a calibration that parses, or a live serial beginning with "Z5").
bool mediaMetaCameraInfoFromTags(const char* comment, const char* originalFormat, const char* lensParam,
                                 const char* deviceSn, CameraMediaInfo* info);

bool mediaMetaSetPictureExifs(const char* in, const char* out, const char** keys, const char** values, int count);
bool mediaMetaSetPictureExif(const char* in, const char* out, const char* key, const char* value);
bool mediaMetaSetVideoMetaData(const char* in, const char* out, const char** keys, const char** values, int count);
int mediaMetaGetOneSphereCalibration(void);

// Splits a calibration at "_" into numbers (C locale). Stores at most `capacity`
// of them; returns how many the string holds, or -1 when it is not a calibration.
int calibrationToParamArr(const char* calibration, double* numbers, int capacity);
// Device model code the player uses for a camera id: 11 single lens, 2002 twin lens, 0 otherwise.
int mediaMetaDeviceModelForCameraId(int cameraId);

bool mediautilsStrIsEmpty(const char* s);
// Lower-cased copy of `in` into `out` of `length` bytes (zero-terminated, truncated).
int mediautilsStrLower(char* out, const char* in, int length);
