/*
 * Opens a source with libavformat, picks its best video stream and the audio stream related to it,
 * and fills a SourceInfo before anything is handed out. Picture memory for plain planar formats
 * comes from per-plane AVBufferPools backed by big buffers, rebuilt whenever the decoded format or
 * size changes. sourceReader_next pulls pictures from the decoder and reads packets only when the
 * decoder asks for more, passing each picture through normalise, which keeps its swscale contexts
 * until the format, size, colour space or range changes. Audio packets are cloned out with their
 * timestamps moved by the same start instant as the pictures.
 */
#include "export/source_reader.h"

#include "base/colour_rule.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "export/big_buffer.h"

#include "base/cli_text.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

// Turns a negative libav error code into its text, for the messages put into err.
std::string avErr(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

// Returning nonzero makes a blocking libavformat call give up with AVERROR_EXIT, which
// sourceReader_next reports as a stop; a null flag never interrupts.
int interruptCb(void* opaque) {
    const auto* abort = static_cast<const std::atomic<bool>*>(opaque);
    return abort && abort->load() ? 1 : 0;
}


// The reduced-size decoding (lowres) for a w x h picture: the largest step the decoder
// offers that still gives at least needW x needH, then more while the picture stays beyond
// the limit. -1 when even the largest step leaves it beyond.
int lowresFor(const AVCodec* codec, int w, int h, int needW, int needH) {
    // A decoder without lowres support has max_lowres 0, so k stays 0 and only the pixel limit
    // decides.
    const int most = codec ? codec->max_lowres : 0;
    int k = 0;
    // Example: 3840 x 2160 with 960 x 540 asked for and a limit of 3 steps gives k 1 (1920 x
    // 1080), then k 2 (960 x 540), and stops because 480 is below 960. With needW or needH at 0
    // this loop is skipped.
    if (needW > 0 && needH > 0)
        while (k < most && (w >> (k + 1)) >= needW && (h >> (k + 1)) >= needH) ++k;
    // Rounds up as the decoder's output does: a width of 1921 at step 1 counts as 961.
    auto pixels = [&](int s) { return static_cast<long long>(AV_CEIL_RSHIFT(w, s)) * AV_CEIL_RSHIFT(h, s); };
    while (k < most && pixels(k) > kSourceMaxPixels) ++k;
    // Example: 32768 x 16384 with no reduction asked is 536 million pixels, over the limit, so k
    // becomes 1 (16384 x 8192, exactly the limit); a decoder with no steps returns -1.
    return pixels(k) > kSourceMaxPixels ? -1 : k;
}

// The limit is printed in whole millions, so 134217728 pixels reads as 134.
std::string tooLarge(const char* path, int w, int h) {
    return std::string(path) + ": pictures of " + std::to_string(w) + " x " + std::to_string(h) +
           " are beyond what an export decodes (" + std::to_string(kSourceMaxPixels / 1000000) + " million pixels)";
}

}  // namespace

// The decoder's pictures, one pool per plane, in big buffers: a decoder fills a few dozen
// pictures of megabytes before it reuses them.
struct DecoderPool {
    // Held by getDecoderBuffer while it checks, rebuilds or draws from the pools.
    std::mutex mutex;  // the decoder's threads ask for pictures at the same time
    // Null entries past the format's plane count; all null when no pool is built.
    AVBufferPool* planes[4] = {};
    // format -1 means no pool is built, so the next picture request builds one.
    int format = -1, width = 0, height = 0;
    // Row lengths shared by every picture drawn from these pools.
    int linesize[4] = {};
};

struct SourceReader {
    // Owns every libav object it points to; freeAll releases them from any partially built state.
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    int videoIndex = -1, audioIndex = -1;
    SourceInfo info;
    AVPacket* pkt = nullptr;
    AVFrame* decoded = nullptr;
    // draining is set once the flush packet is sent; decoderDone makes every later call return the
    // end.
    bool draining = false, decoderDone = false;
    // Conversion of pictures not in the 4:2:0 BT.709 limited-range layout.
    SwsContext* toRgb = nullptr;
    // Used alone for a direct conversion, or after toRgb when the matrix or range must change.
    SwsContext* toYuv = nullptr;
    AVFrame* rgb = nullptr;
    // The key the conversion contexts were built for; -1 forces a build on the first picture that
    // needs one.
    int swsFormat = -1, swsW = 0, swsH = 0, swsCs = -1, swsRange = -1;
    DecoderPool pool;
};

// Resetting format makes the next picture request rebuild the pools.
static void releasePool(DecoderPool& pool) {
    // Pictures still out keep their pool until they come back.
    for (AVBufferPool*& p : pool.planes) av_buffer_pool_uninit(&p);
    pool.format = -1;
}

// Free callback for av_buffer_create, pairing each plane with the allocator it came from.
static void freeBigBuffer(void*, uint8_t* data) { bigBuffer_free(data); }

// Pool allocator: the size already includes the padding added when the pool was made.
static AVBufferRef* allocPlane(void*, size_t size) {
    auto* data = static_cast<uint8_t*>(bigBuffer_alloc(size));
    if (!data) return nullptr;
    std::memset(data, 0, size);  // as the decoder's own pool hands them out
    AVBufferRef* b = av_buffer_create(data, size, freeBigBuffer, nullptr, 0);
    // av_buffer_create did not take ownership, so the memory is returned here.
    if (!b) bigBuffer_free(data);
    return b;
}

// The decoder's own picture layout (its alignment of sizes and rows), with the planes from
// big buffers; anything but plain planar pictures goes to the decoder's own pool.
static int getDecoderBuffer(AVCodecContext* ctx, AVFrame* f, int flags) {
    // opaque is set to the reader in sourceReader_open; a null reader falls back to the default
    // allocator.
    auto* r = static_cast<SourceReader*>(ctx->opaque);
    const auto format = static_cast<AVPixelFormat>(f->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    if (!r || !desc || ctx->codec_type != AVMEDIA_TYPE_VIDEO || f->width <= 0 || f->height <= 0 ||
        (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM)))
        return avcodec_default_get_buffer2(ctx, f, flags);
    DecoderPool& pool = r->pool;
    std::lock_guard<std::mutex> lock(pool.mutex);
    // Pools are built on the first picture and whenever the decoder's format or size changes;
    // pictures of the same layout reuse them.
    if (pool.format != format || pool.width != f->width || pool.height != f->height) {
        releasePool(pool);
        int w = f->width, h = f->height;
        int align[AV_NUM_DATA_POINTERS];
        // The codec's own padded dimensions and per-plane row alignment.
        avcodec_align_dimensions2(ctx, &w, &h, align);
        int linesize[4] = {};
        bool unaligned;
        do {
            // Wider until every row length is a multiple of its plane's alignment.
            if (av_image_fill_linesizes(linesize, format, w) < 0) return AVERROR(EINVAL);
            // Widens by the lowest set bit of w. Example with 64 asked for each plane of yuv420p:
            // a width of 1000 gives rows of 1000, then 1008, then 1024 bytes, where luma 1024 and
            // chroma 512 both divide by 64.
            w += w & ~(w - 1);
            unaligned = false;
            for (int i = 0; i < 4; ++i) unaligned |= align[i] > 0 && linesize[i] % align[i] != 0;
        } while (unaligned);
        const ptrdiff_t strides[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
        size_t sizes[4] = {};
        if (av_image_fill_plane_sizes(sizes, format, h, strides) < 0) return AVERROR(EINVAL);
        // Stops at the first plane of size 0, so formats with fewer planes leave the rest of
        // planes null.
        for (int i = 0; i < 4 && sizes[i]; ++i) {
            // Room for the decoder's reads of whole words past the last row.
            pool.planes[i] = av_buffer_pool_init2(sizes[i] + 16 + 64 - 1, nullptr, allocPlane, nullptr);
            // A partial set of pools is torn down, so later requests see format -1 and try again.
            if (!pool.planes[i]) {
                releasePool(pool);
                return AVERROR(ENOMEM);
            }
        }
        std::copy(linesize, linesize + 4, pool.linesize);
        pool.format = format;
        pool.width = f->width;
        pool.height = f->height;
    }
    // Each plane gets its own reference from its pool; on failure av_frame_unref returns those
    // already taken.
    for (int i = 0; i < 4 && pool.planes[i]; ++i) {
        f->buf[i] = av_buffer_pool_get(pool.planes[i]);
        if (!f->buf[i]) {
            av_frame_unref(f);
            return AVERROR(ENOMEM);
        }
        f->data[i] = f->buf[i]->data;
        f->linesize[i] = pool.linesize[i];
    }
    // Video frames keep extended_data pointing at data.
    f->extended_data = f->data;
    return 0;
}

// The libav free calls accept null pointers, so this works from any point of a failed open.
static void freeAll(SourceReader* r) {
    if (!r) return;
    av_packet_free(&r->pkt);
    av_frame_free(&r->decoded);
    av_frame_free(&r->rgb);
    sws_freeContext(r->toRgb);
    sws_freeContext(r->toYuv);
    avcodec_free_context(&r->dec);
    avformat_close_input(&r->fmt);
    // Released after the decoder context that drew pictures from it.
    releasePool(r->pool);
    delete r;
}

SourceReader* sourceReader_open(const char* path, const std::atomic<bool>* abort, std::string* err, int needW,
                                int needH) {
    // Lets every failure path write a message even when the caller passed no err.
    std::string dummy;
    std::string& e = err ? *err : dummy;
    if (!path || !*path) {
        e = "no source file";
        return nullptr;
    }
    auto* r = new SourceReader();
    r->fmt = avformat_alloc_context();
    if (!r->fmt) {
        e = "out of memory";
        freeAll(r);
        return nullptr;
    }
    // Set before opening so that the open and the stream probe can be interrupted too.
    r->fmt->interrupt_callback.callback = interruptCb;
    r->fmt->interrupt_callback.opaque = const_cast<std::atomic<bool>*>(abort);
    // The source is a local file by contract: as a "file:" URL no part of its name is read as
    // a protocol ("concat:", "a:b.mp4").
    int rc = avformat_open_input(&r->fmt, cliText_fileUrl(path).c_str(), nullptr, nullptr);
    if (rc < 0) {
        e = std::string("cannot open ") + path + ": " + avErr(rc);
        // avformat_open_input frees a context it fails with, so it is cleared before freeAll.
        r->fmt = nullptr;
        freeAll(r);
        return nullptr;
    }
    // Sizes the header names are checked before the stream probe decodes anything, and the
    // probe decodes at the reduced size the export will use.
    std::vector<AVDictionary*> probeOptions(r->fmt->nb_streams, nullptr);
    auto freeOptions = [&] {
        for (AVDictionary*& d : probeOptions) av_dict_free(&d);
    };
    for (unsigned i = 0; i < r->fmt->nb_streams; ++i) {
        const AVCodecParameters* par = r->fmt->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO || par->width <= 0 || par->height <= 0) continue;
        // Attached pictures such as cover art are neither size-checked nor decoded at a reduced
        // size.
        if (r->fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
        const int k = lowresFor(avcodec_find_decoder(par->codec_id), par->width, par->height, needW, needH);
        if (k < 0) {
            e = tooLarge(path, par->width, par->height);
            freeOptions();
            freeAll(r);
            return nullptr;
        }
        if (k > 0) av_dict_set_int(&probeOptions[i], "lowres", k, 0);
    }
    // A file with no streams passes null instead of an empty array.
    rc = avformat_find_stream_info(r->fmt, probeOptions.empty() ? nullptr : probeOptions.data());
    freeOptions();
    if (rc < 0) {
        e = std::string("cannot read ") + path + ": " + avErr(rc);
        freeAll(r);
        return nullptr;
    }
    const AVCodec* codec = nullptr;
    // Also gives the decoder for the chosen stream.
    r->videoIndex = av_find_best_stream(r->fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (r->videoIndex < 0 || !codec) {
        e = std::string(path) + " has no picture that can be decoded";
        freeAll(r);
        return nullptr;
    }
    AVStream* vs = r->fmt->streams[r->videoIndex];
    r->dec = avcodec_alloc_context3(codec);
    if (!r->dec || avcodec_parameters_to_context(r->dec, vs->codecpar) < 0) {
        e = "cannot set up the video decoder";
        freeAll(r);
        return nullptr;
    }
    // 0 lets libavcodec choose the thread count.
    r->dec->thread_count = 0;  // frame threads: decoding keeps up with the rest of the pipeline
    r->dec->opaque = r;
    // The custom allocator is installed only for decoders that accept caller-provided buffers.
    if (codec->capabilities & AV_CODEC_CAP_DR1) r->dec->get_buffer2 = getDecoderBuffer;
    r->dec->pkt_timebase = vs->time_base;
    // Recomputed for the chosen stream so the decoder opens at the same step its probe used.
    const int lowres = lowresFor(codec, vs->codecpar->width, vs->codecpar->height, needW, needH);
    if (vs->codecpar->width <= 0 || vs->codecpar->height <= 0 || lowres < 0) {
        e = vs->codecpar->width <= 0 ? std::string(path) + " names no picture size"
                                     : tooLarge(path, vs->codecpar->width, vs->codecpar->height);
        freeAll(r);
        return nullptr;
    }
    r->dec->lowres = lowres;
    if ((rc = avcodec_open2(r->dec, codec, nullptr)) < 0) {
        e = "cannot open the video decoder: " + avErr(rc);
        freeAll(r);
        return nullptr;
    }
    // Picks the audio stream related to the chosen video stream.
    r->audioIndex = av_find_best_stream(r->fmt, AVMEDIA_TYPE_AUDIO, -1, r->videoIndex, nullptr, 0);
    // Any negative error becomes -1, the value the rest of the code tests for.
    if (r->audioIndex < 0) r->audioIndex = -1;

    SourceInfo& in = r->info;
    // The size the decoder yields at this lowres step; sourceReader_next refuses pictures of any
    // other size.
    in.width = AV_CEIL_RSHIFT(vs->codecpar->width, lowres);
    in.height = AV_CEIL_RSHIFT(vs->codecpar->height, lowres);
    in.colorPrimaries = vs->codecpar->color_primaries;
    in.colorTrc = vs->codecpar->color_trc;
    in.timeBase = vs->time_base;
    // Average rate first, then the real base rate, else {0,1}.
    in.frameRate = vs->avg_frame_rate.num > 0 && vs->avg_frame_rate.den > 0 ? vs->avg_frame_rate
                   : vs->r_frame_rate.num > 0 && vs->r_frame_rate.den > 0 ? vs->r_frame_rate
                                                                          : AVRational{0, 1};
    // Everything starts at the earliest start of the file, like ffmpeg does, so sound and
    // pictures keep their distance.
    const int64_t start = r->fmt->start_time != AV_NOPTS_VALUE ? r->fmt->start_time : 0;
    // Example: a start of 1,000,000 microseconds in a 1/90000 time base is 90000.
    in.startPts = av_rescale_q(start, AV_TIME_BASE_Q, vs->time_base);
    // The stream's duration is preferred over the container's.
    if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0)
        in.durationUs = av_rescale_q(vs->duration, vs->time_base, AV_TIME_BASE_Q);
    else if (r->fmt->duration != AV_NOPTS_VALUE && r->fmt->duration > 0)
        in.durationUs = r->fmt->duration;
    // Example without a frame count: 10,000,000 microseconds at 30/1 rescaled to a 1/30 time base
    // gives 300.
    if (vs->nb_frames > 0)
        in.expectedFrames = vs->nb_frames;
    else if (in.durationUs > 0 && in.frameRate.num > 0)
        in.expectedFrames = av_rescale_q(in.durationUs, AV_TIME_BASE_Q, av_inv_q(in.frameRate));
    if (r->audioIndex >= 0) {
        AVStream* as = r->fmt->streams[r->audioIndex];
        in.audio = as->codecpar;
        in.audioTimeBase = as->time_base;
        // The same instant in the audio time base, so audio and video shift together.
        in.audioStartPts = av_rescale_q(start, AV_TIME_BASE_Q, as->time_base);
    }
    r->pkt = av_packet_alloc();
    r->decoded = av_frame_alloc();
    if (!r->pkt || !r->decoded) {
        e = "out of memory";
        freeAll(r);
        return nullptr;
    }
    return r;
}

const SourceInfo* sourceReader_info(const SourceReader* reader) { return reader ? &reader->info : nullptr; }

// The decoded picture as yuv420p BT.709 limited range: a new reference when it already is,
// else a converted copy.
static AVFrame* normalise(SourceReader* r, AVFrame* in, std::string& e) {
    const auto fmt = static_cast<AVPixelFormat>(in->format);
    // Full range comes from the tag or from the yuvj formats, which imply it.
    const bool fullRange = in->color_range == AVCOL_RANGE_JPEG || fmt == AV_PIX_FMT_YUVJ420P ||
                           fmt == AV_PIX_FMT_YUVJ422P || fmt == AV_PIX_FMT_YUVJ444P;
    // Unmarked pictures are read with the matrix the player reads them with.
    const bool matrix601 = colourRule_isBt601(colourRule_yuvMatrix(in->colorspace, in->width, in->height));
    AVFrame* out = av_frame_alloc();
    if (!out) {
        e = "out of memory";
        return nullptr;
    }
    // Passes through only 4:2:0 at limited range, a BT.709 matrix and an even size, since chroma
    // halves both sides.
    if (fmt == AV_PIX_FMT_YUV420P && !fullRange && !matrix601 && !(in->width & 1) && !(in->height & 1)) {
        av_frame_ref(out, in);
        return out;
    }
    out->format = AV_PIX_FMT_YUV420P;
    // An odd side loses its last row or column: 1921 x 1081 becomes 1920 x 1080.
    out->width = in->width & ~1;
    out->height = in->height & ~1;
    if (av_frame_get_buffer(out, 64) < 0) {
        av_frame_free(&out);
        e = "out of memory";
        return nullptr;
    }
    const bool viaRgb = fullRange || matrix601;
    // Contexts are cached and rebuilt only when a part of the key changes; the matrix follows from
    // colour space and size, both in the key.
    if (r->swsFormat != fmt || r->swsW != in->width || r->swsH != in->height || r->swsCs != in->colorspace ||
        r->swsRange != (fullRange ? 1 : 0)) {
        sws_freeContext(r->toRgb);
        sws_freeContext(r->toYuv);
        av_frame_free(&r->rgb);
        r->toRgb = r->toYuv = nullptr;
        const int flags = SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
        if (viaRgb) {
            // The matrix of the source in, BT.709 out: swscale converts matrices only through RGB.
            r->toRgb = sws_getContext(in->width, in->height, fmt, in->width, in->height, AV_PIX_FMT_RGB48,
                                      flags, nullptr, nullptr, nullptr);
            r->toYuv = sws_getContext(in->width, in->height, AV_PIX_FMT_RGB48, out->width, out->height,
                                      AV_PIX_FMT_YUV420P, flags, nullptr, nullptr, nullptr);
            r->rgb = av_frame_alloc();
            if (r->toRgb && r->toYuv && r->rgb) {
                r->rgb->format = AV_PIX_FMT_RGB48;
                r->rgb->width = in->width;
                r->rgb->height = in->height;
                if (av_frame_get_buffer(r->rgb, 64) < 0) av_frame_free(&r->rgb);
            }
            if (r->toRgb && r->toYuv) {
                const int* srcCoef = sws_getCoefficients(matrix601 ? SWS_CS_ITU601 : SWS_CS_ITU709);
                const int* dstCoef = sws_getCoefficients(SWS_CS_ITU709);
                // toRgb reads the source matrix and range and writes full-range RGB; brightness 0
                // with contrast and saturation 1<<16 (1.0 in 16.16 fixed point) leave levels as
                // they are.
                sws_setColorspaceDetails(r->toRgb, srcCoef, fullRange ? 1 : 0, dstCoef, 1, 0, 1 << 16, 1 << 16);
                // toYuv reads full-range RGB and writes BT.709 limited range.
                sws_setColorspaceDetails(r->toYuv, dstCoef, 1, dstCoef, 0, 0, 1 << 16, 1 << 16);
            }
        } else {
            r->toYuv = sws_getContext(in->width, in->height, fmt, out->width, out->height, AV_PIX_FMT_YUV420P,
                                      flags, nullptr, nullptr, nullptr);
        }
        r->swsFormat = fmt;
        r->swsW = in->width;
        r->swsH = in->height;
        r->swsCs = in->colorspace;
        r->swsRange = fullRange ? 1 : 0;
    }
    bool ok;
    if (viaRgb) {
        // sws_scale returns the height it wrote, so 0 counts as failure; a missing context or
        // buffer also fails here.
        ok = r->toRgb && r->toYuv && r->rgb &&
             sws_scale(r->toRgb, in->data, in->linesize, 0, in->height, r->rgb->data, r->rgb->linesize) > 0 &&
             sws_scale(r->toYuv, r->rgb->data, r->rgb->linesize, 0, in->height, out->data, out->linesize) > 0;
    } else {
        ok = r->toYuv && sws_scale(r->toYuv, in->data, in->linesize, 0, in->height, out->data, out->linesize) > 0;
    }
    if (!ok) {
        const char* name = av_get_pix_fmt_name(fmt);
        e = std::string("cannot convert pictures of format ") + (name ? name : "?");
        av_frame_free(&out);
        return nullptr;
    }
    // The properties are copied first, then the range and matrix are overwritten to describe the
    // converted picture.
    av_frame_copy_props(out, in);
    out->color_range = AVCOL_RANGE_MPEG;
    out->colorspace = AVCOL_SPC_BT709;
    return out;
}

// Loops until one item is ready: it first asks the decoder for a picture and reads a packet only
// when the decoder answers EAGAIN.
int sourceReader_next(SourceReader* r, AVFrame** frame, AVPacket** packet, std::string* err) {
    std::string dummy;
    std::string& e = err ? *err : dummy;
    if (!r || !frame || !packet) {
        e = "no source";
        return -1;
    }
    *frame = nullptr;
    *packet = nullptr;
    for (;;) {
        // Once the end is reached, every later call returns it without touching the decoder.
        if (r->decoderDone) return SOURCE_ITEM_END;
        int rc = avcodec_receive_frame(r->dec, r->decoded);
        if (rc == 0) {
            // Pictures must keep the size SourceInfo announced.
            if (r->decoded->width != r->info.width || r->decoded->height != r->info.height) {
                av_frame_unref(r->decoded);
                e = "the picture size changes within the movie";
                return -1;
            }
            AVFrame* out = normalise(r, r->decoded, e);
            // Read before the unref below clears it.
            const int64_t ts = r->decoded->best_effort_timestamp;
            av_frame_unref(r->decoded);
            if (!out) return -1;
            // Example: a timestamp of 90000 with startPts 90000 becomes 0.
            out->pts = ts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : ts - r->info.startPts;
            *frame = out;
            return SOURCE_ITEM_VIDEO;
        }
        if (rc == AVERROR_EOF) {
            r->decoderDone = true;
            return SOURCE_ITEM_END;
        }
        if (rc != AVERROR(EAGAIN)) {
            e = "the video cannot be decoded: " + avErr(rc);
            return -1;
        }
        // After the flush packet, EAGAIN means nothing more will come.
        if (r->draining) {
            r->decoderDone = true;
            return SOURCE_ITEM_END;
        }
        rc = av_read_frame(r->fmt, r->pkt);
        // A read error at the end of the file counts as the end, except an interruption, which is
        // reported as a stop.
        if (rc == AVERROR_EOF || (rc < 0 && avio_feof(r->fmt->pb) && rc != AVERROR_EXIT)) {
            r->draining = true;
            // A null packet flushes the decoder so its delayed pictures come out on the next
            // passes.
            avcodec_send_packet(r->dec, nullptr);
            continue;
        }
        if (rc < 0) {
            e = rc == AVERROR_EXIT ? std::string("reading was stopped") : "the source cannot be read: " + avErr(rc);
            return -1;
        }
        if (r->pkt->stream_index == r->videoIndex) {
            rc = avcodec_send_packet(r->dec, r->pkt);
            av_packet_unref(r->pkt);
            // EAGAIN is tolerated: the loop receives pictures before the next packet is sent.
            if (rc < 0 && rc != AVERROR(EAGAIN)) {
                e = "the video cannot be decoded: " + avErr(rc);
                return -1;
            }
            continue;
        }
        if (r->pkt->stream_index == r->audioIndex) {
            // The caller owns the clone, while r->pkt is reused for the next read.
            AVPacket* out = av_packet_clone(r->pkt);
            av_packet_unref(r->pkt);
            if (!out) {
                e = "out of memory";
                return -1;
            }
            if (out->pts != AV_NOPTS_VALUE) out->pts -= r->info.audioStartPts;
            if (out->dts != AV_NOPTS_VALUE) out->dts -= r->info.audioStartPts;
            *packet = out;
            return SOURCE_ITEM_AUDIO;
        }
        // Packets of other streams are dropped.
        av_packet_unref(r->pkt);
    }
}

void sourceReader_close(SourceReader* reader) { freeAll(reader); }
