/*
 * Encodes pictures to H.264 and muxes them, with the source's sound, into an MP4 that libavformat
 * writes through custom I/O callbacks onto the descriptor of an AtomicFile. movieWriter_create
 * checks the size, opens the unnamed file, sets up libx264 and an audio stream, then writes the
 * header. The audio stream is either copied packets, when the MP4 muxer accepts the codec, or
 * decoded, resampled into a FIFO and encoded to AAC. movieWriter_writeVideo and
 * movieWriter_writeAudio feed one frame or packet at a time. movieWriter_finish flushes both
 * encoders, writes the trailer, injects spherical metadata through the same descriptor and only
 * then commits the file under its name. Every failing path of create, and finish whatever happens,
 * ends in freeWriter, which discards a file not yet committed.
 */
#include "export/movie_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/atomic_file.h"
#include "mpeg/metadata_utils.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace {

// The zeroed buffer keeps the result a terminated string even when av_strerror writes nothing into
// it.
std::string avErr(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// 256 KiB AVIO buffer; the muxer gathers this many bytes before calling ioWrite.
constexpr int kIoBuffer = 1 << 18;

}  // namespace

struct MovieWriter {
    // Owned here until finish detaches it for the commit; freeWriter discards it while it is still
    // set.
    AtomicFile* file = nullptr;
    // Taken from file and never closed here; the AtomicFile keeps it for commit or discard.
    int fd = -1;
    AVIOContext* io = nullptr;
    AVFormatContext* oc = nullptr;
    AVCodecContext* venc = nullptr;
    AVStream* vst = nullptr;
    AVPacket* pkt = nullptr;
    // Last video pts sent, in the encoder's time base; AV_NOPTS_VALUE until the first picture.
    int64_t lastPts = AV_NOPTS_VALUE;
    // Pictures accepted by the encoder, which finish needs to be non-zero.
    int64_t frames = 0;
    // Set by ioWrite on a failed write so finish reports it after the last flush.
    bool ioFailed = false;
    // Sound: copied packets, or decoded, resampled and encoded to AAC.
    AVStream* ast = nullptr;
    // Time base of the sound packets handed in, used to rescale copied packets and as the
    // decoder's packet time base.
    AVRational audioInTb{1, 48000};
    // adec, aenc, swr, fifo and afr are set only when the sound is transcoded; ast is set in both
    // modes.
    AVCodecContext* adec = nullptr;
    AVCodecContext* aenc = nullptr;
    SwrContext* swr = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* afr = nullptr;
    // Samples already sent to the AAC encoder, which is the next frame's pts in its 1/sample_rate
    // time base.
    int64_t audioSamples = 0;
    MediaLayout layout{};  // what the spherical metadata says
};

// The muxer's I/O goes straight to the unnamed file.
static int ioWrite(void* opaque, uint8_t* buf, int size) {
    // Loops until all size bytes are written, retrying on EINTR and after short writes; a write of
    // zero bytes is taken as EIO.
    auto* w = static_cast<MovieWriter*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(w->fd, buf + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            w->ioFailed = true;
            return AVERROR(n < 0 ? errno : EIO);
        }
        done += static_cast<int>(n);
    }
    return size;
}

static int64_t ioSeek(void* opaque, int64_t offset, int whence) {
    auto* w = static_cast<MovieWriter*>(opaque);
    // AVSEEK_SIZE asks for the file's size, answered with fstat without moving the offset;
    // AVSEEK_FORCE is a hint bit and is stripped before whence reaches lseek.
    if (whence & AVSEEK_SIZE) {
        struct stat st;
        return ::fstat(w->fd, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    const off_t pos = ::lseek(w->fd, offset, whence & ~AVSEEK_FORCE);
    return pos < 0 ? AVERROR(errno) : pos;
}

static void freeWriter(MovieWriter* w) {
    // Works on a writer in any partial state, so every failure in create can call it. The AVIO
    // buffer is freed through io->buffer, the one the context currently holds. The file is dropped
    // unless finish has already taken it.
    if (!w) return;
    avcodec_free_context(&w->venc);
    avcodec_free_context(&w->adec);
    avcodec_free_context(&w->aenc);
    swr_free(&w->swr);
    if (w->fifo) av_audio_fifo_free(w->fifo);
    av_frame_free(&w->afr);
    av_packet_free(&w->pkt);
    if (w->oc) avformat_free_context(w->oc);
    if (w->io) {
        av_freep(&w->io->buffer);
        avio_context_free(&w->io);
    }
    if (w->file) atomicFile_discard(w->file);
    delete w;
}

// Fills e only for the failures it names; the other false returns leave e empty for the caller to
// fill.
static bool openAudioTranscode(MovieWriter* w, const AVCodecParameters* par, std::string& e) {
    const AVCodec* dec = avcodec_find_decoder(par->codec_id);
    const AVCodec* enc = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!dec || !enc) {
        e = "the sound cannot be decoded or no AAC encoder is available";
        return false;
    }
    w->adec = avcodec_alloc_context3(dec);
    if (!w->adec || avcodec_parameters_to_context(w->adec, par) < 0) return false;
    w->adec->pkt_timebase = w->audioInTb;
    if (avcodec_open2(w->adec, dec, nullptr) < 0) {
        e = "the sound cannot be decoded";
        return false;
    }
    w->aenc = avcodec_alloc_context3(enc);
    if (!w->aenc) return false;
    w->aenc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    // A rate the decoder does not report falls back to 48000 Hz; the stream time base is
    // 1/sample_rate, so AAC timestamps count samples.
    w->aenc->sample_rate = w->adec->sample_rate > 0 ? w->adec->sample_rate : 48000;
    // At most 8 channels, 2 when unknown; the bit rate is 64 kbit/s per channel, e.g. a 6-channel
    // source gets 384000 bit/s.
    const int channels = w->adec->ch_layout.nb_channels > 0 ? std::min(w->adec->ch_layout.nb_channels, 8) : 2;
    av_channel_layout_default(&w->aenc->ch_layout, channels);
    w->aenc->bit_rate = 64000 * channels;
    w->aenc->time_base = AVRational{1, w->aenc->sample_rate};
    // MP4 keeps codec setup in its header, so the encoder must put it in extradata rather than in
    // the stream.
    if (w->oc->oformat->flags & AVFMT_GLOBALHEADER) w->aenc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w->aenc, enc, nullptr) < 0) {
        e = "cannot open the AAC encoder";
        return false;
    }
    w->ast = avformat_new_stream(w->oc, nullptr);
    if (!w->ast || avcodec_parameters_from_context(w->ast->codecpar, w->aenc) < 0) return false;
    w->ast->time_base = w->aenc->time_base;
    // The resampler converts from the decoder's layout, format and rate to planar float at the
    // encoder's; without a known layout the input is assumed to be the default layout for the same
    // channel count. swr keeps its own copy, so inLayout is released at once.
    AVChannelLayout inLayout{};
    if (w->adec->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&inLayout, &w->adec->ch_layout);
    else
        av_channel_layout_default(&inLayout, channels);
    const int rc = swr_alloc_set_opts2(&w->swr, &w->aenc->ch_layout, AV_SAMPLE_FMT_FLTP, w->aenc->sample_rate,
                                       &inLayout, w->adec->sample_fmt, w->adec->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || swr_init(w->swr) < 0) {
        e = "cannot set up the sound resampler";
        return false;
    }
    // Starts at 4096 samples per channel; av_audio_fifo_write grows it as more arrive.
    w->fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, w->aenc->ch_layout.nb_channels, 4096);
    w->afr = av_frame_alloc();
    return w->fifo && w->afr;
}

MovieWriter* movieWriter_create(const MovieWriterParams& p, std::string* err) {
    // e is bound either to err or to a local, so messages can be set without testing err each
    // time.
    std::string dummy;
    std::string& e = err ? *err : dummy;
    // 4:2:0 halves both dimensions for chroma, so odd sizes such as 1921 x 1080 are refused.
    if (p.width <= 0 || p.height <= 0 || (p.width & 1) || (p.height & 1)) {
        e = "the output size must be even and non-zero";
        return nullptr;
    }
    auto* w = new MovieWriter();
    w->layout = p.layout;
    int code = 0;
    // The path's two expected failures, a non-regular file and an existing file kept with replace
    // off, get their own messages; anything else reports errno.
    w->file = atomicFile_create(p.path.c_str(), 0644, &code, p.replace ? ATOMIC_FILE_REPLACE : ATOMIC_FILE_KEEP_EXISTING);
    if (!w->file) {
        e = code == ATOMIC_FILE_NOT_REGULAR ? p.path + " exists and is not a regular file"
            : code == ATOMIC_FILE_EXISTS    ? p.path + " exists and is not replaced"
                                            : "cannot create " + p.path + ": " + std::strerror(errno);
        freeWriter(w);
        return nullptr;
    }
    w->fd = atomicFile_fd(w->file);
    int rc = avformat_alloc_output_context2(&w->oc, nullptr, "mp4", nullptr);
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
    w->pkt = av_packet_alloc();
    // The buffer is not yet owned by an AVIO context, so it is freed here directly.
    if (rc < 0 || !w->oc || !buffer || !w->pkt) {
        av_free(buffer);
        e = "cannot set up the MP4 writer";
        freeWriter(w);
        return nullptr;
    }
    // Write flag 1, opaque w, no read callback; from here freeWriter frees the buffer through io.
    w->io = avio_alloc_context(buffer, kIoBuffer, 1, w, nullptr, ioWrite, ioSeek);
    if (!w->io) {
        av_free(buffer);
        e = "out of memory";
        freeWriter(w);
        return nullptr;
    }
    w->oc->pb = w->io;
    // With custom I/O, avformat leaves pb alone on free; freeWriter releases it.
    w->oc->flags |= AVFMT_FLAG_CUSTOM_IO;

    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264) {
        e = "this FFmpeg has no libx264 encoder";
        freeWriter(w);
        return nullptr;
    }
    w->venc = avcodec_alloc_context3(x264);
    if (!w->venc) {
        e = "out of memory";
        freeWriter(w);
        return nullptr;
    }
    AVCodecContext* c = w->venc;
    c->width = p.width;
    c->height = p.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // A non-positive time base falls back to 1/30; the frame rate is taken as given.
    c->time_base = p.timeBase.num > 0 && p.timeBase.den > 0 ? p.timeBase : AVRational{1, 30};
    c->framerate = p.frameRate;
    c->bit_rate = p.bitRate > 0 ? p.bitRate : 20000000;
    // Unspecified or reserved primaries and transfer become BT.709; the matrix and range are
    // always BT.709 limited.
    c->color_primaries = p.colorPrimaries != AVCOL_PRI_UNSPECIFIED && p.colorPrimaries != AVCOL_PRI_RESERVED0 &&
                                 p.colorPrimaries != AVCOL_PRI_RESERVED
                             ? p.colorPrimaries
                             : AVCOL_PRI_BT709;
    c->color_trc = p.colorTrc != AVCOL_TRC_UNSPECIFIED && p.colorTrc != AVCOL_TRC_RESERVED0 &&
                           p.colorTrc != AVCOL_TRC_RESERVED
                       ? p.colorTrc
                       : AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    // Zero lets libavcodec choose the number of threads.
    c->thread_count = 0;
    if (w->oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A private libx264 option, so it must be set before avcodec_open2.
    av_opt_set(c->priv_data, "preset", "veryfast", 0);
    if ((rc = avcodec_open2(c, x264, nullptr)) < 0) {
        e = "cannot open the H.264 encoder: " + avErr(rc);
        freeWriter(w);
        return nullptr;
    }
    // Parameters are copied after the encoder is opened, so its extradata reaches the stream.
    w->vst = avformat_new_stream(w->oc, nullptr);
    if (!w->vst || avcodec_parameters_from_context(w->vst->codecpar, c) < 0) {
        e = "cannot add the video stream";
        freeWriter(w);
        return nullptr;
    }
    w->vst->time_base = c->time_base;
    w->vst->avg_frame_rate = p.frameRate;

    if (p.audio) {
        w->audioInTb = p.audioTimeBase;
        // A result of 1 means the MP4 muxer can store this codec, so packets are copied unchanged;
        // anything else sends the sound through openAudioTranscode.
        if (avformat_query_codec(w->oc->oformat, p.audio->codec_id, FF_COMPLIANCE_NORMAL) == 1) {
            w->ast = avformat_new_stream(w->oc, nullptr);
            if (!w->ast || avcodec_parameters_copy(w->ast->codecpar, p.audio) < 0) {
                e = "cannot add the sound stream";
                freeWriter(w);
                return nullptr;
            }
            // Zeroed so the muxer picks its own tag for the codec instead of the source
            // container's.
            w->ast->codecpar->codec_tag = 0;
            // Only a request: write_header may change stream time bases, which is why every packet
            // is rescaled to the stream's final one.
            w->ast->time_base = p.audioTimeBase;
        } else if (!openAudioTranscode(w, p.audio, e)) {
            if (e.empty()) e = "cannot set up the sound encoder";
            freeWriter(w);
            return nullptr;
        }
    }
    // Written only after every stream exists; no stream can be added afterwards.
    if ((rc = avformat_write_header(w->oc, nullptr)) < 0) {
        e = "cannot start the movie: " + avErr(rc);
        freeWriter(w);
        return nullptr;
    }
    return w;
}

static int drainVideo(MovieWriter* w, std::string& e) {
    // Pulls every packet the encoder has ready. EAGAIN (needs more input) and EOF (fully flushed)
    // both end the loop with 0. Writing takes the packet's data and leaves pkt blank, so the same
    // pkt serves every call.
    for (;;) {
        int rc = avcodec_receive_packet(w->venc, w->pkt);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return 0;
        if (rc < 0) {
            e = "H.264 encoding failed: " + avErr(rc);
            return rc;
        }
        av_packet_rescale_ts(w->pkt, w->venc->time_base, w->vst->time_base);
        w->pkt->stream_index = w->vst->index;
        rc = av_interleaved_write_frame(w->oc, w->pkt);
        if (rc < 0) {
            e = "writing the movie failed: " + avErr(rc);
            return rc;
        }
    }
}

int movieWriter_writeVideo(MovieWriter* w, AVFrame* frame, std::string* err) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    // e is not set for these null arguments.
    if (!w || !frame) return AVERROR(EINVAL);
    if (frame->width != w->venc->width || frame->height != w->venc->height || frame->format != AV_PIX_FMT_YUV420P) {
        e = "picture of the wrong size or layout";
        return AVERROR(EINVAL);
    }
    // The source's own timestamps; a missing or repeated one follows the previous picture.
    if (frame->pts == AV_NOPTS_VALUE || (w->lastPts != AV_NOPTS_VALUE && frame->pts <= w->lastPts)) {
        // Example: time base 1/90000 and frame rate 30/1 give a step of 3000, so a repeated pts of
        // 6000 after lastPts 6000 becomes 9000. Without a frame rate the step is 1, and a first
        // picture without a pts gets 0.
        int64_t step = 1;
        if (w->venc->framerate.num > 0)
            step = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(w->venc->framerate), w->venc->time_base));
        frame->pts = w->lastPts == AV_NOPTS_VALUE ? 0 : w->lastPts + step;
    }
    w->lastPts = frame->pts;
    // The caller's frame is changed in place: NONE lets the encoder choose each picture's type,
    // and the colour tags are set to match the stream's.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    frame->color_primaries = w->venc->color_primaries;
    frame->color_trc = w->venc->color_trc;
    frame->colorspace = AVCOL_SPC_BT709;
    frame->color_range = AVCOL_RANGE_MPEG;
    int rc = avcodec_send_frame(w->venc, frame);
    if (rc < 0) {
        e = "H.264 encoding failed: " + avErr(rc);
        return rc;
    }
    // Counted once the encoder has accepted the picture, even if writing its packets fails next.
    ++w->frames;
    return drainVideo(w, e);
}

static int writeAudioFrames(MovieWriter* w, bool flush, std::string& e) {
    // Cuts the FIFO into frames of the encoder's frame_size (1024 when it reports none). Only
    // whole frames go out unless flush is set. Example: 2500 samples give two frames and 452 stay;
    // with flush a third frame of 452 follows.
    const int size = w->aenc->frame_size > 0 ? w->aenc->frame_size : 1024;
    while (av_audio_fifo_size(w->fifo) >= size || (flush && av_audio_fifo_size(w->fifo) > 0)) {
        const int n = std::min(size, av_audio_fifo_size(w->fifo));
        // av_frame_get_buffer needs a frame without buffers, and the encoder may still hold a
        // reference to the previous one.
        av_frame_unref(w->afr);
        w->afr->nb_samples = n;
        w->afr->format = AV_SAMPLE_FMT_FLTP;
        w->afr->sample_rate = w->aenc->sample_rate;
        av_channel_layout_copy(&w->afr->ch_layout, &w->aenc->ch_layout);
        if (av_frame_get_buffer(w->afr, 0) < 0 ||
            av_audio_fifo_read(w->fifo, reinterpret_cast<void**>(w->afr->data), n) != n)
            return AVERROR(ENOMEM);
        w->afr->pts = w->audioSamples;
        w->audioSamples += n;
        int rc = avcodec_send_frame(w->aenc, w->afr);
        if (rc < 0) {
            e = "AAC encoding failed: " + avErr(rc);
            return rc;
        }
        // Stops at EAGAIN; every packet ready after this frame is written before the next frame is
        // cut.
        while ((rc = avcodec_receive_packet(w->aenc, w->pkt)) == 0) {
            av_packet_rescale_ts(w->pkt, w->aenc->time_base, w->ast->time_base);
            w->pkt->stream_index = w->ast->index;
            if ((rc = av_interleaved_write_frame(w->oc, w->pkt)) < 0) {
                e = "writing the movie failed: " + avErr(rc);
                return rc;
            }
        }
    }
    return 0;
}

static int transcodeAudio(MovieWriter* w, const AVPacket* packet, std::string& e) {
    // A null packet, sent by finish, puts the decoder into draining.
    int rc = avcodec_send_packet(w->adec, packet);
    if (rc < 0 && rc != AVERROR_EOF) return 0;  // a damaged sound packet is skipped
    AVFrame* in = av_frame_alloc();
    if (!in) return AVERROR(ENOMEM);
    while ((rc = avcodec_receive_frame(w->adec, in)) == 0) {
        // swr_get_out_samples gives an upper bound for this input plus what the resampler still
        // holds, so one planar buffer of that size takes the whole output.
        const int64_t room = swr_get_out_samples(w->swr, in->nb_samples);
        uint8_t** planes = nullptr;
        if (room <= 0 || av_samples_alloc_array_and_samples(&planes, nullptr, w->aenc->ch_layout.nb_channels,
                                                            static_cast<int>(room), AV_SAMPLE_FMT_FLTP, 0) < 0) {
            av_frame_free(&in);
            return AVERROR(ENOMEM);
        }
        const int got = swr_convert(w->swr, planes, static_cast<int>(room),
                                    const_cast<const uint8_t**>(in->extended_data), in->nb_samples);
        if (got > 0) av_audio_fifo_write(w->fifo, reinterpret_cast<void**>(planes), got);
        av_freep(&planes[0]);
        av_freep(&planes);
        av_frame_unref(in);
        // Full frames are encoded after each decoded frame, so the FIFO stays short.
        if ((rc = writeAudioFrames(w, false, e)) < 0) break;
    }
    av_frame_free(&in);
    // EAGAIN and EOF from avcodec_receive_frame only mean no frame is left, so they count as
    // success.
    return rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF ? rc : 0;
}

int movieWriter_writeAudio(MovieWriter* w, const AVPacket* packet, std::string* err) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    if (!w || !packet) return AVERROR(EINVAL);
    // No sound stream was asked for; packets are dropped quietly.
    if (!w->ast) return 0;
    if (w->aenc) return transcodeAudio(w, packet, e);
    // Copied so the caller's packet keeps its timestamps and stream index.
    AVPacket* copy = av_packet_clone(packet);
    if (!copy) return AVERROR(ENOMEM);
    av_packet_rescale_ts(copy, w->audioInTb, w->ast->time_base);
    copy->stream_index = w->ast->index;
    // The source's byte position means nothing in the output file.
    copy->pos = -1;
    const int rc = av_interleaved_write_frame(w->oc, copy);
    av_packet_free(&copy);
    if (rc < 0) e = "writing the movie failed: " + avErr(rc);
    return rc;
}

int64_t movieWriter_frames(const MovieWriter* writer) { return writer ? writer->frames : 0; }

int movieWriter_finish(MovieWriter* w, std::string* err) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    if (!w) return AVERROR(EINVAL);
    // The null frame starts draining the H.264 encoder, whose delayed pictures drainVideo then
    // writes.
    int rc = avcodec_send_frame(w->venc, nullptr);
    if (rc >= 0) rc = drainVideo(w, e);
    if (rc >= 0 && w->aenc) {
        // Drains the decoder into the FIFO; its result is not checked.
        transcodeAudio(w, nullptr, e);
        // What the resampler still holds, then the encoder's own delay.
        uint8_t** planes = nullptr;
        // One call fetches at most 4096 samples per channel from the resampler.
        const int room = 4096;
        if (av_samples_alloc_array_and_samples(&planes, nullptr, w->aenc->ch_layout.nb_channels, room,
                                               AV_SAMPLE_FMT_FLTP, 0) >= 0) {
            const int got = swr_convert(w->swr, planes, room, nullptr, 0);
            if (got > 0) av_audio_fifo_write(w->fifo, reinterpret_cast<void**>(planes), got);
            av_freep(&planes[0]);
            av_freep(&planes);
        }
        // flush writes the last short frame too; then the AAC encoder is flushed and its delayed
        // packets are written.
        rc = writeAudioFrames(w, true, e);
        if (rc >= 0 && avcodec_send_frame(w->aenc, nullptr) >= 0) {
            while (avcodec_receive_packet(w->aenc, w->pkt) == 0) {
                av_packet_rescale_ts(w->pkt, w->aenc->time_base, w->ast->time_base);
                w->pkt->stream_index = w->ast->index;
                if ((rc = av_interleaved_write_frame(w->oc, w->pkt)) < 0) break;
            }
        }
    }
    // Checked after the flush and before the trailer, so a movie with no picture is refused and
    // its file is discarded.
    if (rc >= 0 && w->frames == 0) {
        e = "the source gave no picture";
        rc = AVERROR_INVALIDDATA;
    }
    if (rc >= 0 && (rc = av_write_trailer(w->oc)) < 0) e = "cannot end the movie: " + avErr(rc);
    if (rc >= 0) {
        // Pushes the last buffered bytes through ioWrite before the I/O state is checked.
        avio_flush(w->io);
        if (w->ioFailed || w->io->error < 0) {
            e = "writing the movie failed: " + std::string(std::strerror(errno));
            rc = AVERROR(EIO);
        }
    }
    if (rc >= 0) {
        // Marked in place before the file gets its name: the media is not copied again.
        QFile f;
        // DontCloseHandle leaves the descriptor open for the AtomicFile's commit or discard.
        if (!f.open(w->fd, QIODevice::ReadWrite, QFileDevice::DontCloseHandle)) {
            e = "cannot reopen the movie to mark it";
            rc = AVERROR(EIO);
        } else {
            InjectReport report;
            const int irc = inject_metadata_in_place_device(f, &report, &w->layout);
            f.close();
            // Success needs the v1 spherical box, either added now or already there.
            if (irc != INJECT_OK || report.v1Added + report.v1Present == 0) {
                e = "cannot mark the movie as spherical video";
                rc = AVERROR(EIO);
            }
        }
    }
    if (rc >= 0) {
        // Detached before the commit, so freeWriter never discards the file, whatever the commit
        // returns.
        AtomicFile* file = w->file;
        w->file = nullptr;
        const int crc = atomicFile_commit(file);
        // With replace off, a file that appeared under the name while the export ran is kept.
        if (crc == ATOMIC_FILE_EXISTS) {
            e = "the output name was taken by another file during the export; it is not replaced";
            rc = AVERROR(EEXIST);
        } else if (crc != ATOMIC_FILE_OK) {
            e = "cannot put the movie in place: " + std::string(std::strerror(errno));
            rc = AVERROR(EIO);
        }
    }
    freeWriter(w);
    return rc < 0 ? rc : 0;
}

// The file is still attached, so freeWriter drops the unnamed file and nothing gets the output
// name.
void movieWriter_discard(MovieWriter* w) { freeWriter(w); }
