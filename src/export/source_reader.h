#pragma once
// Source stage of a movie export: demuxes the source, decodes its first video stream as fast
// as the decoder goes (no pacing to real time) and hands out each picture as planar 8-bit YUV
// 4:2:0 with BT.709 limited-range values, keeping the stream's own timestamps. Pictures in
// any other layout, depth or colour matrix (NV12, 10-bit, 4:2:2, BT.601, full range) are
// converted, never read as if they were 4:2:0; an unmarked picture's matrix is the one the
// player reads it with (colourRule_yuvMatrix). Audio packets of the first audio stream are
// handed out as they are, in file order, for the writer to copy or re-encode.
#include <atomic>
#include <cstdint>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct SourceReader;

struct SourceInfo {
    int width = 0, height = 0;        // picture size
    AVColorPrimaries colorPrimaries = AVCOL_PRI_UNSPECIFIED;  // as the stream is tagged
    AVColorTransferCharacteristic colorTrc = AVCOL_TRC_UNSPECIFIED;
    AVRational timeBase{0, 1};        // of the video timestamps handed out
    AVRational frameRate{0, 1};       // average rate; {0,1} when the file names none
    int64_t startPts = 0;             // subtracted from every timestamp (video time base)
    int64_t durationUs = 0;           // 0 when unknown
    int64_t expectedFrames = 0;       // estimate for progress; 0 when unknown
    const AVCodecParameters* audio = nullptr;  // null without audio
    AVRational audioTimeBase{0, 1};
    int64_t audioStartPts = 0;        // same instant as startPts, audio time base
};

enum { SOURCE_ITEM_END = 0, SOURCE_ITEM_VIDEO = 1, SOURCE_ITEM_AUDIO = 2 };

// Largest picture a movie source is decoded at, pixels (16384 x 8192).
constexpr long long kSourceMaxPixels = 16384LL * 8192;

// Opens the source; `abort` (may be null) interrupts blocking reads when it turns true.
// The picture size is checked from the container's header before anything is decoded. A
// decoder that can decode at 1/2, 1/4 or 1/8 size (JPEG-based codecs) does so while that is
// still at least needW x needH (0: no reduction asked for) or when the full size would be
// beyond kSourceMaxPixels; SourceInfo gives the size decoded. A picture beyond the limit
// is refused. Null with a message in err on failure.
SourceReader* sourceReader_open(const char* path, const std::atomic<bool>* abort, std::string* err, int needW = 0,
                                int needH = 0);
const SourceInfo* sourceReader_info(const SourceReader* reader);
// The next item: SOURCE_ITEM_VIDEO with *frame (yuv420p, pts from 0 in the video time base;
// the caller frees it), SOURCE_ITEM_AUDIO with *packet (timestamps from 0 in the audio time
// base; the caller frees it), SOURCE_ITEM_END at the end, or a negative value with a message
// in err when the source is corrupt or reading was interrupted.
int sourceReader_next(SourceReader* reader, AVFrame** frame, AVPacket** packet, std::string* err);
void sourceReader_close(SourceReader* reader);
