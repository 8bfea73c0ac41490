#pragma once
// Exif data of JPEG files: read the APP1 "Exif" segment into tables of tags,
// edit them, and write a JPEG whose Exif segment is rebuilt from the tables.
//
// Whole-file operations return 1 on success, 0 when there is nothing to do
// (no Exif / XMP segment), or one of the negative EXIF_ERR_* codes. Every
// replacement of an output file goes through a temporary file in the same
// folder and an atomic rename, so the output may name the input.
#include <cstdint>
#include <cstdio>

enum {
    IFD_0TH = 1,
    IFD_1ST = 2,
    IFD_EXIF = 3,
    IFD_GPS = 4,
    IFD_INTEROP = 5,
};

enum {
    TYPE_BYTE = 1,
    TYPE_ASCII = 2,
    TYPE_SHORT = 3,
    TYPE_LONG = 4,
    TYPE_RATIONAL = 5,
    TYPE_SBYTE = 6,
    TYPE_UNDEFINED = 7,
    TYPE_SSHORT = 8,
    TYPE_SLONG = 9,
    TYPE_SRATIONAL = 10,
};

enum {
    EXIF_OK = 0,
    EXIF_ERR_READ = -1,          // input cannot be opened or read
    EXIF_ERR_WRITE = -2,         // output cannot be created or written
    EXIF_ERR_NOT_JPEG = -3,      // no FF D8, a segment cannot be skipped, no insertion point
    EXIF_ERR_APP1_HEADER = -4,   // bad byte order or magic
    EXIF_ERR_IFD = -5,           // an IFD cannot be parsed
    EXIF_ERR_TAG_TYPE = -7,      // type not 1 to 10
    EXIF_ERR_TAG_COUNT = -8,     // count 0
    EXIF_ERR_ARGUMENT = -9,      // null array, tag or data; value too large
    EXIF_ERR_NO_IFD = -10,       // IFD not in the array, or no thumbnail
    EXIF_ERR_EXISTS = -11,       // tag or IFD already exists
    EXIF_ERR_ADD_TAG = -12,      // a pointer tag cannot be added
    EXIF_ERR_NO_MEMORY = -13,
    EXIF_ERR_TOO_LARGE = -14,    // the rebuilt segment does not fit 64 KiB
};

enum {
    TAG_MAKE = 271,
    TAG_MODEL = 272,
    TAG_SOFTWARE = 305,
    TAG_DATETIME = 306,
    TAG_ARTIST = 315,
    TAG_JPEG_IF_OFFSET = 513,
    TAG_JPEG_IF_LENGTH = 514,
    TAG_COPYRIGHT = 33432,
    TAG_EXIF_IFD_POINTER = 34665,
    TAG_GPS_IFD_POINTER = 34853,
    TAG_INTEROP_IFD_POINTER = 40965,
    TAG_LENS_MODEL = 42036,
    TAG_LENS_SERIAL_NUMBER = 42037,
};

typedef struct TagNodeInfo {
    uint16_t tag;
    uint16_t type;
    uint32_t count;        // values; bytes for ASCII and UNDEFINED
    uint32_t* numData;     // types 1,3,4,6,8,9: one per value; 5,10: numerator, denominator
    uint8_t* byteData;     // types 2,7: count bytes plus a terminating zero
    uint16_t error;        // values unreadable: kept in memory, never written
    struct TagNodeInfo* prev;
    struct TagNodeInfo* next;
} TagNodeInfo;

typedef struct IfdTable {
    int32_t ifdType;
    uint16_t tagCount;
    TagNodeInfo* tags;
    uint32_t nextIfdOffset;  // 0th IFD only
    uint16_t offset;         // from the TIFF header; set when writing
    uint16_t length;         // entries, link and data area; set when writing
    uint8_t* thumbnail;      // 1st IFD only
    uint32_t thumbnailSize;
} IfdTable;

// Null-terminated array of IFD tables, in the order 0th, Exif, Interop, GPS, 1st.
typedef IfdTable** IfdTableArray;

void setVerbose(int verbose);
int getVerbose(void);

IfdTableArray createIfdTableArray(const char* path, int* result);
// Same on an open stream positioned at the start of the JPEG data.
IfdTableArray createIfdTableArrayFromStream(FILE* fp, int* result);
void freeIfdTableArray(IfdTableArray array);
int getIfdType(const IfdTable* ifd);

TagNodeInfo* getTagInfo(IfdTableArray array, int ifdType, uint16_t tag);
TagNodeInfo* getTagInfoFromIfd(IfdTable* ifd, uint16_t tag);
void freeTagInfo(TagNodeInfo* tag);
int queryTagNodeIsExist(IfdTableArray array, int ifdType, uint16_t tag);

TagNodeInfo* createTagInfo(uint16_t tag, uint16_t type, uint32_t count, int* result);
int insertTagNodeToIfdTableArray(IfdTableArray array, int ifdType, const TagNodeInfo* tag);
int removeTagNodeFromIfdTableArray(IfdTableArray array, int ifdType, uint16_t tag);
IfdTableArray insertIfdTableToIfdTableArray(IfdTableArray array, int ifdType, int* result);
int removeIfdTableFromIfdTableArray(IfdTableArray array, int ifdType);

uint8_t* getThumbnailDataOnIfdTableArray(IfdTableArray array, unsigned* size, int* result);
int setThumbnailDataOnIfdTableArray(IfdTableArray array, const void* data, unsigned size);

int updateExifSegmentInJPEGFile(const char* in, const char* out, IfdTableArray array);
int updateExifSegmentInJPEGStream(FILE* in, FILE* out, IfdTableArray array);
int removeExifSegmentFromJPEGFile(const char* in, const char* out);
int removeAdobeMetadataSegmentFromJPEGFile(const char* in, const char* out);

void setDefaultApp1SegmentHader(void);

// Module state of the last file operation (copies, safe from any thread).
typedef struct ExifSegmentState {
    uint16_t byteOrder;       // 0x4949 "II" or 0x4D4D "MM"
    uint32_t ifd0Offset;
    uint16_t segmentLength;
    long exifOffset;          // file offset of the Exif APP1 marker, -1 when none
    long dqtOffset;           // file offset of the first DQT marker, -1 when none
    long insertOffset;        // where a new Exif segment goes, -1 when unknown
} ExifSegmentState;
void getExifSegmentState(ExifSegmentState* state);

const char* getTagName(int ifdType, uint16_t tag);
void dumpIfdTable(const IfdTable* ifd);
void dumpIfdTableArray(IfdTableArray array);
void dumpIfdTableToStream(const IfdTable* ifd, FILE* out);
// Newly allocated text (release with free()); returns its length or a negative code.
int getIfdTableDump(const IfdTable* ifd, char** text);
