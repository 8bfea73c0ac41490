#include "export/video_stitch.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "export/big_buffer.h"
#include "export/gl_remap.h"
#include "export/lens_remap.h"
#include "export/movie_writer.h"
#include "export/picture_io.h"
#include "export/pipe_queue.h"
#include "export/source_reader.h"
#include "render/model/calibration.h"

extern "C" {
#include <libavutil/common.h>
#include <libavutil/frame.h>
}

namespace {

struct Item {
    int kind = SOURCE_ITEM_END;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

void freeItem(Item& it) {
    av_frame_free(&it.frame);
    av_packet_free(&it.packet);
}

constexpr size_t kQueueDepth = 3;
constexpr int64_t kDefaultBitRate = 20000000;

int workerThreads() { return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u)); }

// The layout the job works with: the source's for a flat source, plain for a fisheye one.
MediaLayout sourceLayout(const Re_VideoStitchInterface_Config& c) {
    MediaLayout l = c.layout;
    if (c.deivceid != STITCH_SOURCE_FLAT) mediaLayout_init(&l);
    return l;
}

bool isStereo(const MediaLayout& l) { return l.stereo != MEDIA_STEREO_MONO; }

MediaLayout outputLayout(const Re_VideoStitchInterface_Config& c) {
    return videoStitch_outputLayout(&c.layout, c.deivceid);
}

// Output size: the configured one, else one eye as wide as the source's (at most
// kStitchMaxOutputSide) and as high as its tile's share of the sphere asks (half the width for
// the whole sphere), both eyes stacked for stereo. One side given: the other follows the same
// shape.
bool outputSize(const Re_VideoStitchInterface_Config& c, int srcW, int* w, int* h) {
    const MediaLayout l = sourceLayout(c);
    const int eyes = isStereo(l) ? 2 : 1;
    const int srcEyeW = l.stereo == MEDIA_STEREO_LEFT_RIGHT ? srcW / 2 : srcW;
    // Eye height over eye width at the same pixels per degree.
    const double shape = (1 - l.cropTop - l.cropBottom) / (2 * (1 - l.cropLeft - l.cropRight));
    *w = c.panoSize_w;
    *h = c.panoSize_h;
    if (*w <= 0 && *h <= 0) {
        *w = std::min(srcEyeW, kStitchMaxOutputSide) & ~3;
        // Too high for the limit: narrower.
        if (std::lround(*w * shape) * eyes > kStitchMaxOutputSide)
            *w = static_cast<int>(kStitchMaxOutputSide / eyes / shape) & ~3;
        *h = (static_cast<int>(std::lround(*w * shape)) & ~1) * eyes;
    } else if (*w <= 0) {
        *w = static_cast<int>(std::lround(*h / eyes / shape)) & ~1;
    } else if (*h <= 0) {
        *h = (static_cast<int>(std::lround(*w * shape)) & ~1) * eyes;
    }
    return *w >= 2 && *h >= 2 * eyes && *w <= kStitchMaxOutputSide && *h <= kStitchMaxOutputSide && !(*w & 1) &&
           !(*h & 1);
}

// A source layout the job cannot re-project: an empty string when it can.
std::string layoutProblem(const Re_VideoStitchInterface_Config& c) {
    const MediaLayout l = sourceLayout(c);
    if (l.projection != MEDIA_PROJECTION_EQUIRECT)
        return std::string("a ") + mediaLayout_projectionName(l.projection) + " source cannot be exported";
    return {};
}

}  // namespace

MediaLayout videoStitch_outputLayout(const MediaLayout* source, int kind) {
    MediaLayout l;
    mediaLayout_init(&l);
    if (!source || kind != STITCH_SOURCE_FLAT) return l;
    l = *source;
    if (l.stereo != MEDIA_STEREO_MONO) l.stereo = MEDIA_STEREO_TOP_BOTTOM;
    l.padding = 0;
    return l;
}

struct Re_VideoStitch {
    Re_VideoStitchInterface_Config config;
    std::mutex mutex;            // thread handle, queues, first error
    std::thread runner;
    std::thread::id runnerId;
    std::atomic<bool> running{false};
    std::atomic<bool> abort{false};     // every stage ends as soon as it sees this
    std::atomic<bool> stopped{false};   // abort came from Stop()
    PipeQueue<Item>* decoded = nullptr;   // source -> reprojection
    PipeQueue<Item>* remapped = nullptr;  // reprojection -> writer
    int errorCode = 0;
    std::string errorMessage;
    // Output pictures come back here once the encoder has taken them.
    std::mutex poolMutex;
    std::vector<AVFrame*> pool;
};

static void fail(Re_VideoStitch* job, int code, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        if (job->errorCode == 0) {
            job->errorCode = code;
            job->errorMessage = message;
        }
        if (job->decoded) job->decoded->abort();
        if (job->remapped) job->remapped->abort();
    }
    job->abort = true;
}

static void freeBigBuffer(void*, uint8_t* data) { bigBuffer_free(data); }

// An output picture in one big buffer, rows 64-byte aligned like av_frame_get_buffer's.
static AVFrame* newOutputFrame(int w, int h) {
    AVFrame* f = av_frame_alloc();
    if (!f) return nullptr;
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    const int lumaStride = FFALIGN(w, 64), chromaStride = FFALIGN((w + 1) / 2, 64);
    const size_t lumaSize = static_cast<size_t>(lumaStride) * h;
    const size_t chromaSize = static_cast<size_t>(chromaStride) * ((h + 1) / 2);
    // The padding readers of whole 64-byte words may touch past the last row.
    const size_t size = lumaSize + 2 * chromaSize + 64;
    auto* data = static_cast<uint8_t*>(bigBuffer_alloc(size));
    f->buf[0] = data ? av_buffer_create(data, size, freeBigBuffer, nullptr, 0) : nullptr;
    if (!f->buf[0]) {
        bigBuffer_free(data);
        av_frame_free(&f);
        return nullptr;
    }
    f->data[0] = data;
    f->data[1] = data + lumaSize;
    f->data[2] = data + lumaSize + chromaSize;
    f->linesize[0] = lumaStride;
    f->linesize[1] = f->linesize[2] = chromaStride;
    f->extended_data = f->data;
    return f;
}

static AVFrame* takeFrame(Re_VideoStitch* job, int w, int h) {
    {
        std::lock_guard<std::mutex> lock(job->poolMutex);
        if (!job->pool.empty()) {
            AVFrame* f = job->pool.back();
            job->pool.pop_back();
            if (av_frame_make_writable(f) >= 0) return f;
            av_frame_free(&f);
        }
    }
    return newOutputFrame(w, h);
}

static void giveFrame(Re_VideoStitch* job, AVFrame* f) {
    if (!f) return;
    std::lock_guard<std::mutex> lock(job->poolMutex);
    if (job->pool.size() < kQueueDepth * 2 + 2)
        job->pool.push_back(f);
    else
        av_frame_free(&f);
}

static void clearPool(Re_VideoStitch* job) {
    std::lock_guard<std::mutex> lock(job->poolMutex);
    for (AVFrame*& f : job->pool) av_frame_free(&f);
    job->pool.clear();
}

static void readStage(Re_VideoStitch* job, SourceReader* reader, PipeQueue<Item>* out) {
    for (;;) {
        if (job->abort) break;
        Item it;
        std::string err;
        const int kind = sourceReader_next(reader, &it.frame, &it.packet, &err);
        if (kind < 0) {
            if (!job->abort) fail(job, STITCH_ERROR_DECODE, err);
            break;
        }
        it.kind = kind;
        if (kind == SOURCE_ITEM_END) break;
        if (!out->push(it)) {
            freeItem(it);
            break;
        }
    }
    out->close();
}

static bool hasRenderNode() {
    for (int i = 128; i < 136; ++i) {
        const std::string node = "/dev/dri/renderD" + std::to_string(i);
        if (::access(node.c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

// The GL pass when the machine renders OpenGL on a GPU (or HALVION_EXPORT_RENDERER=gl asks
// for it), else the CPU tables (HALVION_EXPORT_RENDERER=cpu, or no render node, skips the
// probe). The pass is created on this thread, which then owns its context for the whole job.
static GlRemap* chooseGl(const LensRemap* remap) {
    if (remap->flatStereo != 0) return nullptr;  // the pass knows one picture per output only
    const char* env = std::getenv("HALVION_EXPORT_RENDERER");
    const std::string choice = env ? env : "auto";
    if (choice == "cpu") return nullptr;
    // Without a render node there is no GPU to find: a context would only be a software one,
    // and making it costs a tenth of a second of CPU.
    if (choice != "gl" && !hasRenderNode()) return nullptr;
    std::string err;
    // A software renderer is given up before the pass is built: the CPU tables are faster.
    GlRemap* gl = glRemap_create(remap, &err, choice == "gl");
    if (!gl) {
        if (choice == "gl") std::fprintf(stderr, "export: no GL pass (%s); using the CPU tables\n", err.c_str());
        return nullptr;
    }
    return gl;
}

static void remapStage(Re_VideoStitch* job, const LensRemap* remap, int outW, int outH, PipeQueue<Item>* in,
                       PipeQueue<Item>* out) {
    const int threads = workerThreads();
    GlRemap* gl = chooseGl(remap);
    Item it;
    while (!job->abort && in->pop(it)) {
        if (it.kind == SOURCE_ITEM_VIDEO) {
            AVFrame* dst = takeFrame(job, outW, outH);
            if (!dst) {
                freeItem(it);
                fail(job, STITCH_ERROR_WRITE, "out of memory");
                break;
            }
            const uint8_t* srcPlanes[3] = {it.frame->data[0], it.frame->data[1], it.frame->data[2]};
            const int srcStride[3] = {it.frame->linesize[0], it.frame->linesize[1], it.frame->linesize[2]};
            uint8_t* dstPlanes[3] = {dst->data[0], dst->data[1], dst->data[2]};
            const int dstStride[3] = {dst->linesize[0], dst->linesize[1], dst->linesize[2]};
            if (!gl || !glRemap_applyYuv420(gl, srcPlanes, srcStride, dstPlanes, dstStride))
                lensRemap_applyYuv420(remap, srcPlanes, srcStride, dstPlanes, dstStride, threads);
            dst->pts = it.frame->pts;
            av_frame_free(&it.frame);
            it.frame = dst;
        }
        if (!out->push(it)) {
            freeItem(it);
            break;
        }
    }
    glRemap_delete(gl);
    out->close();
}

static void callEnd(const Re_VideoStitchInterface_Config& c) {
    if (c.videoStitchEnd) c.videoStitchEnd();
}

static void callError(const Re_VideoStitchInterface_Config& c, int code, const std::string& message) {
    std::fprintf(stderr, "VideoStitchError %s\n", message.c_str());
    if (c.videoStitchError) c.videoStitchError(code, message);
}

// The job's thread: sets the stages up, writes, and reports the one outcome.
static void runMovie(Re_VideoStitch* job) {
    const Re_VideoStitchInterface_Config config = job->config;
    int code = 0;
    std::string message;
    // Decoded no larger than the output needs (the default output is at most
    // kStitchMaxOutputSide wide, as large as the source allows).
    // Two eyes or a tile: the decoded picture is not the output's shape, so it is not reduced.
    const bool sized = (config.panoSize_w > 0 || config.panoSize_h > 0) && [&] {
        const MediaLayout l = sourceLayout(config);
        return mediaLayout_isPlain(&l) != 0;
    }();
    const int needW = !sized ? kStitchMaxOutputSide : config.panoSize_w > 0 ? config.panoSize_w : config.panoSize_h * 2;
    const int needH = !sized ? kStitchMaxOutputSide / 2 : config.panoSize_h > 0 ? config.panoSize_h : config.panoSize_w / 2;
    SourceReader* reader = sourceReader_open(config.path.c_str(), &job->abort, &message, needW, needH);
    LensRemap* remap = nullptr;
    MovieWriter* writer = nullptr;
    const SourceInfo* info = reader ? sourceReader_info(reader) : nullptr;
    int outW = 0, outH = 0;
    if (!reader) {
        code = STITCH_ERROR_OPEN;
        message = "open file fail: " + message;
    } else if (!layoutProblem(config).empty()) {
        code = STITCH_ERROR_ARGUMENT;
        message = layoutProblem(config);
    } else if (!outputSize(config, info->width, &outW, &outH)) {
        code = STITCH_ERROR_ARGUMENT;
        message = "the output size must be even, 2 x 2 to 16384 x 16384";
    } else if (config.deivceid != STITCH_SOURCE_FLAT) {
        // The calibration is checked before the encoder opens, the (costly) table built after.
        char why[200] = "";
        if (calibration_parseExplained(config.offset.c_str(), config.deivceid == STITCH_SOURCE_TWIN ? 2 : 1, nullptr,
                                       why, sizeof why) != CALIBRATION_OK) {
            code = STITCH_ERROR_ARGUMENT;
            message = std::string("unusable lens calibration: ") + why;
        }
    }
    if (code == 0 && job->abort) code = STITCH_ERROR_STOPPED;
    if (code == 0) {
        MovieWriterParams p;
        p.path = config.savepath;
        p.width = outW;
        p.height = outH;
        p.timeBase = info->timeBase;
        p.frameRate = info->frameRate.num > 0 ? info->frameRate
                      : config.fps > 0        ? AVRational{config.fps, 1}
                                              : AVRational{30, 1};
        p.colorPrimaries = info->colorPrimaries;
        p.colorTrc = info->colorTrc;
        p.bitRate = config.bitrate > 0 ? static_cast<int64_t>(config.bitrate) * 1000 : kDefaultBitRate;
        p.audio = info->audio;
        p.audioTimeBase = info->audioTimeBase;
        p.replace = config.replaceOutput;
        p.layout = outputLayout(config);
        writer = movieWriter_create(p, &message);
        if (!writer) code = STITCH_ERROR_WRITE;
    }
    if (code == 0) {
        int rc = 0;
        remap = lensRemap_create(config.deivceid, config.offset.c_str(), info->width & ~1, info->height & ~1,
                                 outW, outH, &rc, &message, &job->abort, sourceLayout(config).stereo);
        if (!remap) code = STITCH_ERROR_ARGUMENT;
    }
    if (code == 0) {
        PipeQueue<Item> decoded(kQueueDepth), remapped(kQueueDepth);
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->decoded = &decoded;
            job->remapped = &remapped;
        }
        if (job->abort) {
            decoded.abort();
            remapped.abort();
        }
        std::thread readThread(readStage, job, reader, &decoded);
        std::thread remapThread(remapStage, job, remap, outW, outH, &decoded, &remapped);
        const int32_t total = static_cast<int32_t>(std::clamp<int64_t>(info->expectedFrames, 0, INT32_MAX));
        Item it;
        while (!job->abort && remapped.pop(it)) {
            std::string err;
            int rc = 0;
            if (it.kind == SOURCE_ITEM_VIDEO) {
                rc = movieWriter_writeVideo(writer, it.frame, &err);
                giveFrame(job, it.frame);
                it.frame = nullptr;
                if (rc >= 0 && config.videoStitchState) config.videoStitchState(movieWriter_frames(writer), total);
            } else if (it.kind == SOURCE_ITEM_AUDIO) {
                rc = movieWriter_writeAudio(writer, it.packet, &err);
            }
            freeItem(it);
            if (rc < 0) fail(job, STITCH_ERROR_WRITE, err);
        }
        // Both stages end: their queues are closed or aborted.
        if (job->abort) {
            decoded.abort();
            remapped.abort();
        }
        readThread.join();
        remapThread.join();
        for (Item& left : decoded.drain()) freeItem(left);
        for (Item& left : remapped.drain()) freeItem(left);
        {
            std::lock_guard<std::mutex> lock(job->mutex);
            job->decoded = job->remapped = nullptr;
            code = job->errorCode;
            message = job->errorMessage;
        }
        if (code == 0 && job->abort) code = STITCH_ERROR_STOPPED;
        if (code == 0) {
            if (movieWriter_finish(writer, &message) < 0) code = STITCH_ERROR_WRITE;
            writer = nullptr;
        }
    }
    if (code == STITCH_ERROR_STOPPED || (job->stopped && code != 0)) {
        code = STITCH_ERROR_STOPPED;
        message = "export stopped";
    }
    movieWriter_discard(writer);
    lensRemap_delete(remap);
    sourceReader_close(reader);
    clearPool(job);
    job->running = false;
    if (code == 0)
        callEnd(config);
    else
        callError(config, code, message);
}

Re_VideoStitch* videoStitch_create() { return new Re_VideoStitch(); }

void videoStitch_init(Re_VideoStitch* job, const Re_VideoStitchInterface_Config& config) {
    if (!job || job->running) return;
    job->config = config;
    if (job->config.deivceid == STITCH_SOURCE_FLAT) job->config.offset = "flat";
}

static void joinRunner(Re_VideoStitch* job) {
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        if (!job->runner.joinable() || job->runnerId == std::this_thread::get_id()) return;
        t = std::move(job->runner);
    }
    t.join();
}

bool videoStitch_prepare(Re_VideoStitch* job) {
    if (!job || job->running) return false;
    joinRunner(job);
    job->abort = false;
    job->stopped = false;
    job->errorCode = 0;
    job->errorMessage.clear();
    return true;
}

bool videoStitch_start(Re_VideoStitch* job) {
    if (!job) return false;
    if (job->running) {
        callError(job->config, STITCH_ERROR_BUSY, "an export is already running");
        return false;
    }
    joinRunner(job);
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        if (job->runner.joinable()) {  // called from the last run's own callback
            callError(job->config, STITCH_ERROR_BUSY, "an export is still ending");
            return false;
        }
        job->abort = false;
        job->stopped = false;
        job->errorCode = 0;
        job->errorMessage.clear();
        job->running = true;
        job->runner = std::thread(runMovie, job);
        job->runnerId = job->runner.get_id();
    }
    return true;
}

void videoStitch_stop(Re_VideoStitch* job) {
    if (!job) return;
    // A picture being re-projected on another thread sees this between its steps; one about to
    // start sees it too (only a prepare or a movie start clears it).
    job->abort = true;
    if (job->running) {
        job->stopped = true;
        fail(job, STITCH_ERROR_STOPPED, "export stopped");
    }
    joinRunner(job);
}

bool videoStitch_running(const Re_VideoStitch* job) { return job && job->running; }

void videoStitch_delete(Re_VideoStitch* job) {
    if (!job) return;
    videoStitch_stop(job);
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        // Deleted from the job's own callback: the thread ends right after it returns.
        if (job->runner.joinable()) job->runner.detach();
    }
    clearPool(job);
    delete job;
}

static bool pictureStopped(Re_VideoStitch* job) {
    if (!job->abort) return false;
    callError(job->config, STITCH_ERROR_STOPPED, "export stopped");
    return true;
}

// Re-projects a picture into an output of outW x outH and writes it.
// A Stop() from another thread is honoured between its steps.
static bool stitchPicture(Re_VideoStitch* job, const QImage& picture, int outW, int outH) {
    const Re_VideoStitchInterface_Config& c = job->config;
    if (pictureStopped(job)) return false;
    // The tables want even sizes: an odd last column or row is left out.
    const int srcW = picture.width() & ~1, srcH = picture.height() & ~1;
    int rc = 0;
    std::string why;
    LensRemap* remap = lensRemap_create(c.deivceid, c.offset.c_str(), srcW, srcH, outW, outH, &rc, &why, &job->abort,
                                        sourceLayout(c).stereo);
    if (!remap && rc == REMAP_ERR_STOPPED && pictureStopped(job)) return false;
    if (!remap) {
        callError(c, STITCH_ERROR_ARGUMENT, why);
        return false;
    }
    QImage out(outW, outH, QImage::Format_RGB888);
    if (out.isNull()) {
        lensRemap_delete(remap);
        callError(c, STITCH_ERROR_WRITE, "out of memory");
        return false;
    }
    lensRemap_applyBgr(remap, picture.constBits(), static_cast<int>(picture.bytesPerLine()), out.bits(),
                       static_cast<int>(out.bytesPerLine()), workerThreads());
    lensRemap_delete(remap);
    if (pictureStopped(job)) return false;
    std::string err;
    const MediaLayout written = outputLayout(c);
    if (!pictureWriter_writeJpeg(c.savepath, out, 95, &err, c.replaceOutput, &written)) {
        callError(c, STITCH_ERROR_WRITE, err);
        return false;
    }
    callEnd(c);
    return true;
}

static bool stitchImage(Re_VideoStitch* job, const QImage& picture) {
    const Re_VideoStitchInterface_Config& c = job->config;
    if (picture.isNull() || picture.format() != QImage::Format_RGB888) {
        callError(c, STITCH_ERROR_OPEN, "open file fail: no colour picture");
        return false;
    }
    int outW = 0, outH = 0;
    if (!layoutProblem(c).empty()) {
        callError(c, STITCH_ERROR_ARGUMENT, layoutProblem(c));
        return false;
    }
    if (!outputSize(c, picture.width(), &outW, &outH)) {
        callError(c, STITCH_ERROR_ARGUMENT, "the output size must be even, 2 x 2 to 16384 x 16384");
        return false;
    }
    return stitchPicture(job, picture, outW, outH);
}

static bool stitchImageFile(Re_VideoStitch* job) {
    const Re_VideoStitchInterface_Config& c = job->config;
    std::string err;
    int srcW = 0, srcH = 0, outW = 0, outH = 0;
    if (!pictureSource_size(c.path, &srcW, &srcH, &err)) {
        callError(c, STITCH_ERROR_OPEN, "open file fail: " + err);
        return false;
    }
    if (!layoutProblem(c).empty()) {
        callError(c, STITCH_ERROR_ARGUMENT, layoutProblem(c));
        return false;
    }
    if (!outputSize(c, srcW, &outW, &outH)) {
        callError(c, STITCH_ERROR_ARGUMENT, "the output size must be even, 2 x 2 to 16384 x 16384");
        return false;
    }
    QImage picture;
    // Two eyes or a tile: decoded whole, as its shape is not the output's.
    const MediaLayout source = sourceLayout(c);
    const bool plain = mediaLayout_isPlain(&source);
    if (!pictureSource_read(c.path, picture, &err, plain ? outW : 0, plain ? outH : 0)) {
        callError(c, STITCH_ERROR_OPEN, "open file fail: " + err);
        return false;
    }
    // The output size stays the one worked out from the picture's own size.
    return stitchPicture(job, picture, outW, outH);
}

// A picture export runs on the caller's thread, one at a time per job.
static bool runPicture(Re_VideoStitch* job, bool (*body)(Re_VideoStitch*, const QImage*), const QImage* picture) {
    if (!job) return false;
    bool idle = false;
    if (!job->running.compare_exchange_strong(idle, true)) {
        callError(job->config, STITCH_ERROR_BUSY, "an export is already running");
        return false;
    }
    const bool ok = body(job, picture);
    job->running = false;
    return ok;
}

bool videoStitch_stitchImage(Re_VideoStitch* job, const QImage& picture) {
    return runPicture(job, [](Re_VideoStitch* j, const QImage* p) { return stitchImage(j, *p); }, &picture);
}

bool videoStitch_stitchImageFile(Re_VideoStitch* job) {
    return runPicture(job, [](Re_VideoStitch* j, const QImage*) { return stitchImageFile(j); }, nullptr);
}

Re_VideoStitchInterface::Re_VideoStitchInterface() : job_(videoStitch_create()) {}
Re_VideoStitchInterface::~Re_VideoStitchInterface() { videoStitch_delete(job_); }
void Re_VideoStitchInterface::init(Re_VideoStitchInterface_Config config) { videoStitch_init(job_, config); }
bool Re_VideoStitchInterface::InitGLES2() { return videoStitch_prepare(job_); }
bool Re_VideoStitchInterface::Stitch() { return videoStitch_start(job_); }
bool Re_VideoStitchInterface::StitchImage(const QImage& rgb) { return videoStitch_stitchImage(job_, rgb); }
bool Re_VideoStitchInterface::StitchImageFile() { return videoStitch_stitchImageFile(job_); }
void Re_VideoStitchInterface::Stop() { videoStitch_stop(job_); }
