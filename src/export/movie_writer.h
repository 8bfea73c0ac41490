#pragma once
// Writer stage of a movie export: H.264 (libx264) in MP4, planar 4:2:0 tagged BT.709 matrix and
// limited range (primaries and transfer as the source names them, BT.709 when it names none),
// at the bit rate asked for, with the source's sound copied (or re-encoded to AAC when
// MP4 cannot carry it). The file is written as an unnamed file in the target's folder, marked
// as spherical video in place (the media is never copied) and given its name only when it is
// complete, so a failed or stopped export leaves nothing under the output name.
#include <cstdint>
#include <string>

#include "base/media_layout.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

struct MovieWriter;

struct MovieWriterParams {
    std::string path;
    int width = 0, height = 0;
    AVRational timeBase{1, 30};   // of the frames handed in
    AVRational frameRate{30, 1};
    int64_t bitRate = 20000000;   // bit/s
    AVColorPrimaries colorPrimaries = AVCOL_PRI_UNSPECIFIED;  // of the source; unspecified: BT.709
    AVColorTransferCharacteristic colorTrc = AVCOL_TRC_UNSPECIFIED;
    const AVCodecParameters* audio = nullptr;  // null: no sound
    AVRational audioTimeBase{1, 48000};        // of the packets handed in
    bool replace = true;                       // false: never replace a file under `path`
    MediaLayout layout{};  // written as spherical and stereo metadata (plain: mono, whole sphere)
};

// Null with a message in err when the output cannot be created.
MovieWriter* movieWriter_create(const MovieWriterParams& params, std::string* err);
// One yuv420p picture of the output size; pts in params.timeBase. 0 or a negative error.
int movieWriter_writeVideo(MovieWriter* writer, AVFrame* frame, std::string* err);
// One packet of the source's sound; timestamps in params.audioTimeBase.
int movieWriter_writeAudio(MovieWriter* writer, const AVPacket* packet, std::string* err);
// Flushes the encoders, ends the file, marks it as spherical video and puts it in place.
// Frees the writer whatever happens. 0 or a negative error (nothing left under the name).
int movieWriter_finish(MovieWriter* writer, std::string* err);
// Drops everything written; nothing appears under the output name. Frees the writer.
void movieWriter_discard(MovieWriter* writer);
// Pictures encoded so far.
int64_t movieWriter_frames(const MovieWriter* writer);
