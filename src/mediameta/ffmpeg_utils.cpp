// Movie thumbnails, cuts and metadata rewrites on libavformat/libavcodec.
#include "mediameta/ffmpeg_utils.h"

#include "base/atomic_file.h"
#include "base/cli_text.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Stop switch polled by ffmpegUtils_videoGetThumbByTimes between packets and pictures. That
// function sets it to 1 when it starts, and setIsRunning(0) from another thread ends its loops
// early. g_over is cleared when that function starts and set when it ends.
std::atomic<int> g_running{0};
std::atomic<int> g_over{0};

// Time budget for one Input. start and limit share the microsecond clock of av_gettime_relative,
// and reported keeps the message to a single print.
struct Deadline {
    int64_t start;
    int64_t limit;  // microseconds
    const char* message;
    bool reported;
};

// FFmpeg interrupt callback: a nonzero return makes the blocked read or open abort. Once start +
// limit has passed, it returns 1 on this call and on every later call. With limit 3000000, reads
// fail from 3 s after open onward.
int deadlineInterrupt(void* opaque) {
    Deadline* d = static_cast<Deadline*>(opaque);
    if (av_gettime_relative() - d->start < d->limit) return 0;
    if (!d->reported) {
        std::printf("%s\n", d->message);
        d->reported = true;
    }
    return 1;
}

// An opened input with the decoder of its video stream.
struct Input {
    AVFormatContext* fmt = nullptr;
    AVCodecContext* dec = nullptr;
    int video = -1;
    // fmt->interrupt_callback.opaque keeps the address of this member, so an opened Input must
    // stay where it is and must not be copied or moved.
    Deadline deadline{0, 0, "", false};

    // Both calls accept null contexts, so a failed open at any step can end here.
    ~Input() {
        avcodec_free_context(&dec);
        avformat_close_input(&fmt);
    }

    // The video stream is the last one of video type (cover pictures only
    // when there is nothing else).
    static int findVideo(AVFormatContext* fmt) {
        // A later stream replaces an earlier one of the same kind. For streams [video, audio,
        // attached picture] the result is 0; for [attached picture, audio] it is 0; with no video
        // stream at all it is -1.
        int found = -1, cover = -1;
        for (unsigned i = 0; i < fmt->nb_streams; ++i) {
            const AVStream* st = fmt->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
            if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) cover = int(i);
            else found = int(i);
        }
        return found >= 0 ? found : cover;
    }

    bool open(const char* path, int64_t timeoutUs) {
        fmt = avformat_alloc_context();
        if (!fmt) return false;
        // A zero or negative timeoutUs installs no callback. Otherwise the same deadline goes on
        // covering probing and every later read through fmt, not only the open.
        if (timeoutUs > 0) {
            deadline = Deadline{av_gettime_relative(), timeoutUs, "find circle get bitmap read timeout", false};
            fmt->interrupt_callback.callback = deadlineInterrupt;
            fmt->interrupt_callback.opaque = &deadline;
        }
        // On failure *fmt is left null, so the destructor has nothing to close.
        if (ffmpegUtils_openInput(&fmt, path, nullptr) < 0) return false;  // frees fmt
        // Probing fills codecpar width and height, which callers use as the default picture size.
        if (avformat_find_stream_info(fmt, nullptr) < 0) return false;
        video = findVideo(fmt);
        if (video < 0) return false;
        const AVCodecParameters* par = fmt->streams[video]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) return false;
        dec = avcodec_alloc_context3(codec);
        if (!dec || avcodec_parameters_to_context(dec, par) < 0) return false;
        // With this, the decoded frames' best_effort_timestamp is in the stream time base, the
        // same unit target() in ffmpegUtils_videoGetThumbByTimes produces.
        dec->pkt_timebase = fmt->streams[video]->time_base;
        return avcodec_open2(dec, codec, nullptr) >= 0;
    }
    // Only valid after open returned true, because video is -1 before that.
    AVStream* stream() const { return fmt->streams[video]; }

    // Reads one packet and hands it to the decoder when it is video; at the end (or on a
    // read error) sends the drain request once and sets `flushing`. Returns the read result.
    int feed(AVPacket* pkt, bool& flushing) {
        // Callers test flushing before calling, so the null (drain) packet reaches the decoder
        // once. Packets of other streams are dropped unread.
        const int rc = av_read_frame(fmt, pkt);
        if (rc < 0) {
            flushing = true;
            avcodec_send_packet(dec, nullptr);
        } else {
            if (pkt->stream_index == video) avcodec_send_packet(dec, pkt);
            av_packet_unref(pkt);
        }
        return rc;
    }
};

// Scales decoded pictures into one reused buffer.
struct Converter {
    // Holds one picture of width x height in format, packed with alignment 1. size is its byte
    // count, for example 320 x 240 RGBA gives 307200. dst and dstStride point into buffer, and sws
    // is created on the first convert.
    SwsContext* sws = nullptr;
    uint8_t* buffer = nullptr;
    int size = 0;
    int width = 0, height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    uint8_t* dst[4] = {};
    int dstStride[4] = {};

    ~Converter() {
        sws_freeContext(sws);
        av_free(buffer);
    }
    // Must run before convert; width, height and format fix the output of every later convert.
    bool init(int w, int h, AVPixelFormat f) {
        width = w;
        height = h;
        format = f;
        size = av_image_get_buffer_size(f, w, h, 1);
        if (size <= 0) return false;
        buffer = static_cast<uint8_t*>(av_malloc(size_t(size)));
        if (!buffer) return false;
        return av_image_fill_arrays(dst, dstStride, buffer, f, w, h, 1) >= 0;
    }
    bool convert(const AVFrame* frame) {
        // A frame with no format (-1) is scaled as YUV420P.
        AVPixelFormat src = frame->format < 0 ? AV_PIX_FMT_YUV420P : AVPixelFormat(frame->format);
        // The cached context is reused while the source size and format stay the same, and is
        // rebuilt when they change, for example at a resolution switch mid-stream.
        sws = sws_getCachedContext(sws, frame->width, frame->height, src, width, height, format, SWS_BICUBIC,
                                   nullptr, nullptr, nullptr);
        if (!sws) return false;
        // sws_scale returns the number of output rows written, so 0 or less means nothing was
        // produced. Each call overwrites the same buffer.
        return sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride) > 0;
    }
};

// Decodes from the current read position until the first key frame that converts, then hands the
// RGBA buffer to the caller. Each pass feeds one packet and drains every frame it made available.
// If packet or frame allocation fails, the loop never runs and the result is false.
bool thumbFromInput(Input& in, uint8_t** pixels, int* width, int* height) {
    const AVCodecParameters* par = in.stream()->codecpar;
    // -1 picks the stream's own size, and any other value is used as given. The chosen size is
    // written back before decoding starts.
    int w = *width == -1 ? par->width : *width;
    int h = *height == -1 ? par->height : *height;
    if (w <= 0 || h <= 0) return false;
    *width = w;
    *height = h;
    Converter conv;
    if (!conv.init(w, h, AV_PIX_FMT_RGBA)) return false;

    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool done = false, flushing = false;
    while (!done && pkt && frame) {
        if (!flushing) in.feed(pkt, flushing);
        int rc;
        while ((rc = avcodec_receive_frame(in.dec, frame)) >= 0) {
            if (frame->key_frame && conv.convert(frame)) done = true;
            av_frame_unref(frame);
            if (done) break;
        }
        // Once drained, the decoder returns AVERROR_EOF after its last frame, which ends the
        // search without a picture.
        if (flushing && rc != AVERROR(EAGAIN)) break;
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    if (!done) return false;
    *pixels = conv.buffer;
    // Clearing the field keeps the Converter destructor from freeing the buffer now owned by the
    // caller.
    conv.buffer = nullptr;
    return true;
}

// ---- Remuxing ---------------------------------------------------------------

// Container tags the muxer writes itself.
bool isMuxerOwnedTag(const char* key) {
    // Container tags copied in remux skip these keys, so the output holds only the values the
    // muxer writes for its own format.
    return !std::strcmp(key, "major_brand") || !std::strcmp(key, "minor_version") ||
           !std::strcmp(key, "compatible_brands") || !std::strcmp(key, "encoder");
}

// One copy-without-re-encoding job. cut enables trimming to [startMs, endMs]. keys and values are
// parallel arrays of count entries; a null or empty key is skipped and a null value is written as
// empty.
struct RemuxJob {
    const char* in;
    const char* out;
    bool cut;
    int startMs;
    int endMs;
    const char** keys;
    const char** values;
    int count;
};

// Copies the kept streams' packets from in to out without decoding, optionally trimmed, with
// container tags merged. Every failure jumps to end, which frees everything and either commits or
// discards the output file. Returns 0 or a negative AVERROR code.
int remux(const RemuxJob& job) {
    AVFormatContext* ifmt = nullptr;
    AVFormatContext* ofmt = nullptr;
    AVPacket* pkt = nullptr;
    // map gives each input stream its output index, or -1 for a dropped stream. passed marks the
    // streams already read past the end of a cut.
    int* map = nullptr;
    int64_t* zero = nullptr;
    bool* passed = nullptr;
    AtomicFile* out = nullptr;
    // True only after the header is written; the output file is committed only in that case.
    bool opened = false;
    int ret = ffmpegUtils_openInput(&ifmt, job.in, nullptr);
    if (ret < 0) {
        std::fprintf(stderr, "Could not open input file '%s'\n", job.in);
        goto end;
    }
    if ((ret = avformat_find_stream_info(ifmt, nullptr)) < 0) {
        std::fprintf(stderr, "Failed to retrieve input stream information\n");
        goto end;
    }
    // No format is given, so the muxer is chosen from the output name's extension. A name with no
    // known extension leaves ofmt null.
    ret = avformat_alloc_output_context2(&ofmt, nullptr, nullptr, job.out);
    if (!ofmt) {
        std::fprintf(stderr, "Could not create output context\n");
        if (ret >= 0) ret = AVERROR_UNKNOWN;
        goto end;
    }
    map = static_cast<int*>(av_calloc(ifmt->nb_streams, sizeof(int)));
    zero = static_cast<int64_t*>(av_calloc(ifmt->nb_streams, sizeof(int64_t)));
    passed = static_cast<bool*>(av_calloc(ifmt->nb_streams, sizeof(bool)));
    pkt = av_packet_alloc();
    if (!map || !zero || !passed || !pkt) {
        ret = AVERROR(ENOMEM);
        goto end;
    }
    for (unsigned i = 0; i < ifmt->nb_streams; ++i) {
        AVStream* ist = ifmt->streams[i];
        AVMediaType type = ist->codecpar->codec_type;
        map[i] = -1;
        // Data streams (time codes, camera telemetry) most muxers cannot take.
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
        AVStream* ost = avformat_new_stream(ofmt, nullptr);
        if (!ost) {
            std::fprintf(stderr, "Failed allocating output stream\n");
            ret = AVERROR_UNKNOWN;
            goto end;
        }
        if ((ret = avcodec_parameters_copy(ost->codecpar, ist->codecpar)) < 0) {
            std::fprintf(stderr, "Failed to copy context from input to output stream codec context\n");
            goto end;
        }
        // A zero tag lets the muxer choose its own tag for the codec. An input tag from another
        // container could otherwise be refused by avformat_write_header.
        ost->codecpar->codec_tag = 0;
        // Only a hint: the muxer may change time_base in avformat_write_header. Packets are
        // therefore rescaled to ost->time_base read at write time.
        ost->time_base = ist->time_base;
        ost->disposition = ist->disposition;
        av_dict_copy(&ost->metadata, ist->metadata, 0);
        map[i] = ost->index;
    }
    {
        const AVDictionaryEntry* e = nullptr;
        // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry in turn.
        while ((e = av_dict_get(ifmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
            if (!isMuxerOwnedTag(e->key)) av_dict_set(&ofmt->metadata, e->key, e->value, 0);
        // Set after the copy with flags 0, so a given key replaces a copied tag of the same name.
        for (int i = 0; i < job.count; ++i)
            if (job.keys && job.values && job.keys[i] && job.keys[i][0])
                av_dict_set(&ofmt->metadata, job.keys[i], job.values[i] ? job.values[i] : "", 0);
    }
    // AVFMT_NOFILE muxers do their own I/O. out then stays null and nothing is committed or
    // discarded at end.
    if (!(ofmt->oformat->flags & AVFMT_NOFILE)) {
        // The muxer writes (and seeks) in the unnamed file through its /proc name.
        int err = 0;
        // err is set to ATOMIC_FILE_NOT_REGULAR for a destination that is not a regular file;
        // other failures are read from errno.
        out = atomicFile_create(job.out, 0666, &err);
        if (!out || (ret = avio_open(&ofmt->pb, ("file:/proc/self/fd/" + std::to_string(atomicFile_fd(out))).c_str(),
                                     AVIO_FLAG_WRITE)) < 0) {
            std::fprintf(stderr, "Could not open output file '%s': %s\n", cliText_escape(job.out).c_str(),
                         err == ATOMIC_FILE_NOT_REGULAR ? "not a regular file" : std::strerror(errno));
            ret = err == ATOMIC_FILE_NOT_REGULAR ? AVERROR(EINVAL) : AVERROR(errno ? errno : EIO);
            goto end;
        }
    }
    {
        AVDictionary* opts = nullptr;
        // Without this the QuickTime muxers drop every tag outside their fixed list.
        const char* name = ofmt->oformat->name;
        // A substring test on the muxer name, so every muxer whose name contains "mp4" or "mov"
        // gets the option.
        if (std::strstr(name, "mp4") || std::strstr(name, "mov")) av_dict_set(&opts, "movflags", "use_metadata_tags", 0);
        // The header call removes the options it used from opts; anything left is freed right
        // after.
        ret = avformat_write_header(ofmt, &opts);
        av_dict_free(&opts);
        if (ret < 0) {
            std::fprintf(stderr, "Error occurred when opening output file\n");
            goto end;
        }
        opened = true;
    }
    // Seeks backward to the video key frame at or before startMs, so the cut starts on a key frame
    // and may begin slightly early. startMs 1500 in time base 1/90000 gives 135000. A failed seek
    // is ignored, and copying then starts at the beginning.
    if (job.cut && job.startMs != 0) {
        int v = Input::findVideo(ifmt);
        if (v >= 0) {
            int64_t ts = av_rescale_q(job.startMs, AVRational{1, 1000}, ifmt->streams[v]->time_base);
            av_seek_frame(ifmt, v, ts, AVSEEK_FLAG_BACKWARD);
        }
    }
    {
        // Integer division: endMs 2500 gives 2, so packets later than 2.0 s are dropped.
        const int64_t endSec = job.endMs / 1000;
        int64_t zeroVideo = AV_NOPTS_VALUE, zeroOther = AV_NOPTS_VALUE;
        unsigned mapped = 0, done = 0;
        // Reading stops early once all mapped streams, and not just one, have passed the end.
        for (unsigned i = 0; i < ifmt->nb_streams; ++i) mapped += map[i] >= 0;
        while (true) {
            ret = av_read_frame(ifmt, pkt);
            if (ret < 0) break;
            const int si = pkt->stream_index;
            // Packets of streams that were not mapped are dropped here.
            if (si < 0 || unsigned(si) >= ifmt->nb_streams || map[si] < 0) {
                av_packet_unref(pkt);
                continue;
            }
            AVStream* ist = ifmt->streams[si];
            AVStream* ost = ofmt->streams[map[si]];
            if (job.cut) {
                const int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                // A late packet is dropped but reading goes on, since interleaved packets of other
                // streams may still be inside the range.
                if (t != AV_NOPTS_VALUE && double(t) * av_q2d(ist->time_base) > double(endSec)) {
                    // Decoding order is monotonic: once every stream is past the end, stop reading.
                    if (pkt->dts != AV_NOPTS_VALUE && double(pkt->dts) * av_q2d(ist->time_base) > double(endSec) &&
                        !passed[si]) {
                        passed[si] = true;
                        ++done;
                    }
                    av_packet_unref(pkt);
                    // Reaching this counts as a normal end: AVERROR_EOF becomes 0 below.
                    if (done == mapped) {
                        ret = AVERROR_EOF;
                        break;
                    }
                    continue;
                }
                const bool isVideo = ist->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
                // One time origin for video and one shared by all other streams, each taken from
                // the first packet kept. A first video pts of 90000 becomes 0, and every later
                // video packet is shifted by the same 90000.
                int64_t& z = isVideo ? zeroVideo : zeroOther;
                if (z == AV_NOPTS_VALUE) z = t != AV_NOPTS_VALUE ? t : 0;
                zero[si] = z;
                if (pkt->pts != AV_NOPTS_VALUE) pkt->pts -= zero[si];
                if (pkt->dts != AV_NOPTS_VALUE) pkt->dts -= zero[si];
            }
            // AV_ROUND_PASS_MINMAX leaves AV_NOPTS_VALUE unchanged instead of rescaling it into a
            // bogus time.
            const AVRounding rnd = AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX);
            pkt->pts = av_rescale_q_rnd(pkt->pts, ist->time_base, ost->time_base, rnd);
            pkt->dts = av_rescale_q_rnd(pkt->dts, ist->time_base, ost->time_base, rnd);
            pkt->duration = av_rescale_q(pkt->duration, ist->time_base, ost->time_base);
            // The input byte offset means nothing in the output file.
            pkt->pos = -1;
            pkt->stream_index = map[si];
            // The muxer takes the packet's data and leaves pkt empty for the next read.
            ret = av_interleaved_write_frame(ofmt, pkt);
            if (ret < 0) {
                std::fprintf(stderr, "Error muxing packet\n");
                break;
            }
        }
    }
    // End of input is success; any other negative read result stays an error.
    if (ret == AVERROR_EOF) ret = 0;
    // Reached with ret >= 0 only after the header was written, since every earlier failure jumps
    // to end.
    if (ret >= 0) ret = av_write_trailer(ofmt);

end:
    av_packet_free(&pkt);
    avformat_close_input(&ifmt);
    // pb is set only when the output file was opened above.
    if (ofmt && !(ofmt->oformat->flags & AVFMT_NOFILE) && ofmt->pb) {
        // The trailer is written; a failed final flush is a failed write.
        avio_flush(ofmt->pb);
        if (ofmt->pb->error < 0 && ret >= 0) ret = ofmt->pb->error;
        if (avio_closep(&ofmt->pb) < 0 && ret >= 0) ret = AVERROR(EIO);
    }
    avformat_free_context(ofmt);
    av_free(map);
    av_free(zero);
    av_free(passed);
    // A failed or incomplete run discards the unnamed file, so the destination is left as it was.
    if (out) {
        if (ret >= 0 && opened) {
            if (atomicFile_commit(out) != ATOMIC_FILE_OK) ret = AVERROR(errno ? errno : EIO);
        } else {
            atomicFile_discard(out);
        }
    }
    // Every failure path, including a failed commit, prints FFmpeg's text for ret.
    if (ret < 0) {
        char msg[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(ret, msg, sizeof msg);
        std::fprintf(stderr, "Error occurred: %s\n", msg);
    }
    return ret;
}

}  // namespace

// Opens nameOrUrl with FFmpeg, keeping the avformat_open_input contract. On any failure *fmt is
// freed and nulled, including a context the caller prepared, so the caller never frees it
// afterwards.
int ffmpegUtils_openInput(AVFormatContext** fmt, const char* nameOrUrl, AVDictionary** options) {
    if (!fmt || !nameOrUrl || !*nameOrUrl) {
        if (fmt) avformat_close_input(fmt);
        return AVERROR(EINVAL);
    }
    const std::string url = cliText_ffmpegUrl(nameOrUrl);
    AVDictionary* opts = nullptr;
    // The caller's options are copied so the extra pattern_type entry can be added. On return
    // *options is replaced by the entries the demuxer did not use.
    if (options) av_dict_copy(&opts, *options, 0);
    // A local file is one picture, whatever its name looks like.
    if (!cliText_isUrl(nameOrUrl) || !strncasecmp(nameOrUrl, "file:", 5)) av_dict_set(&opts, "pattern_type", "none", 0);
    const int ret = avformat_open_input(fmt, url.c_str(), nullptr, &opts);
    if (options) {
        av_dict_free(options);
        *options = opts;
    } else {
        av_dict_free(&opts);
    }
    return ret;
}

// Any nonzero value is stored as 1. Storing 0 while ffmpegUtils_videoGetThumbByTimes runs makes it
// stop at its next check.
void setIsRunning(int running) { g_running.store(running ? 1 : 0); }
int getIsRunning(void) { return g_running.load(); }
int getIsOver(void) { return g_over.load(); }

int ffmpegUtils_executeCmd(void) {
    std::printf("ffmpegUtils_executeCmd\n");
    return 0;
}

// Applies a 3000000 µs (3 s) deadline to the open, the probe and the decoding of the first key
// frame. *pixels stays null on any failure.
bool ffmpegUtils_videoGetThumb(const char* path, uint8_t** pixels, void*, int* width, int* height) {
    if (!path || !*path || !pixels || !width || !height) return false;
    *pixels = nullptr;
    Input in;
    if (!in.open(path, 3000000)) return false;
    return thumbFromInput(in, pixels, width, height);
}

bool ffmpegUtils_videoGetThumbByFileDescriptor(int fd, uint8_t** pixels, void* ignored, int* width, int* height) {
    if (fd < 0) return false;
    char path[64];
    // 64 bytes holds the prefix plus any int.
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return ffmpegUtils_videoGetThumb(path, pixels, ignored, width, height);
}

// Opens the movie without a deadline and builds the list of target times in microseconds. It
// estimates the key-frame distance, rewinds, then either seeks to each target or decodes straight
// through. Pictures go to callback from a single reused buffer. All early failures break out of
// do/while(false), so the end state (g_over 1, g_running 0) is always set.
bool ffmpegUtils_videoGetThumbByTimes(const char* path, int width, int height, int pixelFormat,
                                      FFmpegUtilsTimes* times, void** items, int maxCount, void* userData,
                                      FFmpegUtilsThumbCallback callback) {
    g_running.store(1);
    g_over.store(0);
    bool ok = false;
    int lastRead = 0;
    do {
        if (!path || !*path || !times || !times->times || !callback) break;
        if (pixelFormat < 0 || pixelFormat >= AV_PIX_FMT_NB) break;
        Input in;
        if (!in.open(path, 0)) break;
        AVStream* st = in.stream();
        // Sizes above the movie's are clamped, each axis on its own: width 4000 on a 1920-wide
        // movie gives 1920.
        int w = (width == -1 || width > st->codecpar->width) ? st->codecpar->width : width;
        int h = (height == -1 || height > st->codecpar->height) ? st->codecpar->height : height;
        if (w <= 0 || h <= 0) break;

        int64_t intervalMs = 0;
        if (times->mode == FFMPEG_UTILS_TIMES_INTERVAL) {
            intervalMs = times->times[0];
            // Container duration is in AV_TIME_BASE units (microseconds); the stream duration is
            // rescaled to the same unit.
            int64_t duration = in.fmt->duration;
            if (duration == AV_NOPTS_VALUE && st->duration != AV_NOPTS_VALUE)
                duration = av_rescale_q(st->duration, st->time_base, AV_TIME_BASE_Q);
            if (intervalMs <= 0 || duration == AV_NOPTS_VALUE || duration < 0) break;
            const int64_t step = intervalMs * 1000;
            // A duration of 10500000 µs with a 2000 ms interval gives step 2000000 and n 6, so the
            // times are 0, 2, 4, 6, 8 and 10 s in microseconds.
            const int64_t n = duration / step + 1;
            if (n > INT32_MAX) break;
            int64_t* list = static_cast<int64_t*>(std::malloc(size_t(n) * sizeof(int64_t)));
            if (!list) break;
            for (int64_t i = 0; i < n; ++i) list[i] = step * i;
            // The caller's pointer is overwritten with the new list; the header assigns freeing it
            // to the caller.
            times->times = list;
            times->count = int32_t(n);
        } else {
            if (times->count < 0) break;
            // The caller's array is changed in place: 1500 ms becomes 1500000 µs.
            for (int32_t i = 0; i < times->count; ++i) times->times[i] *= 1000;
        }

        Converter conv;
        if (!conv.init(w, h, AVPixelFormat(pixelFormat))) break;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        if (!pkt || !frame) {
            av_packet_free(&pkt);
            av_frame_free(&frame);
            break;
        }

        // Key-frame distance, in seconds at an assumed 30 pictures a second.
        int64_t distance = INT64_MAX;
        {
            int64_t counted = -1;
            while (g_running.load() && av_read_frame(in.fmt, pkt) >= 0) {
                const bool key = pkt->stream_index == in.video && (pkt->flags & AV_PKT_FLAG_KEY);
                const bool isVideo = pkt->stream_index == in.video;
                av_packet_unref(pkt);
                if (!isVideo) continue;
                if (counted >= 0) {
                    ++counted;
                    if (key) {
                        distance = counted / 30;
                        break;
                    }
                } else if (key) {
                    counted = 0;
                }
            }
        }
        // Seeking only pays when targets are at least one key-frame distance apart. A 5000 ms
        // interval with distance 2 seeks per picture; list mode never seeks.
        const bool seekEach = times->mode == FFMPEG_UTILS_TIMES_INTERVAL && intervalMs / 1000 >= distance;
        // The distance scan consumed packets, so reading restarts at the stream start with an
        // empty decoder.
        int rc = av_seek_frame(in.fmt, in.video, st->start_time != AV_NOPTS_VALUE ? st->start_time : 0,
                               AVSEEK_FLAG_BACKWARD);
        if (rc < 0) std::printf("av_seek_frame resert failed : %d\n", rc);
        avcodec_flush_buffers(in.dec);

        const int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        const int total = maxCount < times->count ? maxCount : times->count;
        // Converts a microsecond offset into the stream time base from start_time. With start 0
        // and time base 1/90000, 2000000 µs gives 180000.
        auto target = [&](int i) { return start + av_rescale_q(times->times[i], AV_TIME_BASE_Q, st->time_base); };
        // A stop request or a failed conversion skips the callback, but callers still count the
        // target as done. timeMs is the microsecond time divided by 1000.
        auto deliver = [&](int i) {
            if (!g_running.load() || !conv.convert(frame)) return;
            callback(userData, items ? items[i] : nullptr, times->times[i] / 1000, w, h, conv.buffer, conv.size);
        };

        int i = 0;
        bool flushing = false;
        lastRead = 0;
        while (i < total && g_running.load()) {
            if (seekEach) {
                const int64_t ts = target(i);
                // A zero time needs no seek right after the rewind. The picture delivered is the
                // first frame decoded after a backward seek, which is at or before the target.
                if (times->times[i] != 0) {
                    if (av_seek_frame(in.fmt, in.video, ts, AVSEEK_FLAG_BACKWARD) < 0) break;
                    avcodec_flush_buffers(in.dec);
                    flushing = false;
                }
                bool got = false;
                while (!got && g_running.load()) {
                    if (!flushing) lastRead = in.feed(pkt, flushing);
                    int r = avcodec_receive_frame(in.dec, frame);
                    if (r >= 0) {
                        deliver(i);
                        av_frame_unref(frame);
                        got = true;
                    } else if (flushing) {
                        break;
                    }
                }
                // A seek target that yields no frame ends the extraction.
                if (!got) break;
                ++i;
                continue;
            }
            if (!flushing) lastRead = in.feed(pkt, flushing);
            int r;
            while (i < total && (r = avcodec_receive_frame(in.dec, frame)) >= 0) {
                int64_t ts = frame->best_effort_timestamp;
                if (ts == AV_NOPTS_VALUE) ts = frame->pkt_dts;
                // One frame can satisfy several targets. Targets 0 and 10 ms with the first frame
                // at 33 ms both get that frame.
                while (i < total && ts != AV_NOPTS_VALUE && ts >= target(i) && g_running.load()) {
                    deliver(i);
                    ++i;
                }
                av_frame_unref(frame);
            }
            // Targets beyond the last decoded frame get no picture.
            if (flushing) break;  // drained
        }
        av_frame_free(&frame);
        av_packet_free(&pkt);
        // Judged only by the last read: a normal end or a stop request gives true even when fewer
        // than total pictures were delivered.
        ok = lastRead >= 0 || lastRead == AVERROR_EOF;
    } while (false);
    std::printf("ffmpegUtils_videoGetThumbByTimes end\n");
    g_over.store(1);
    g_running.store(0);
    return ok;
}

bool ffmpegUtils_cutVideo(const char* in, const char* out, int startMilliseconds, int endMilliseconds) {
    if (!in || !out || !*in || !*out) return false;
    // The cut passes no tags, so only the input's own tags are carried over.
    RemuxJob job{in, out, true, startMilliseconds, endMilliseconds, nullptr, nullptr, 0};
    return remux(job) >= 0;
}

int ffmpegUtils_setVideoMetas(const char* in, const char* out, const char** keys, const char** values, int count) {
    // count > 0 needs both arrays; invalid arguments return 1 without touching any file.
    if (!in || !out || !*in || !*out || count < 0 || (count > 0 && (!keys || !values))) return 1;
    RemuxJob job{in, out, false, 0, 0, keys, values, count};
    return remux(job) >= 0 ? 0 : 1;
}
