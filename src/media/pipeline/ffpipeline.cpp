/*
 * Builds the Linux decoding pipeline, a table of callbacks that chooses between software video
 * decoding and FFmpeg's VA-API hardware path and also opens the sound output. Before the video
 * codec opens, the engine calls ffpipeline_setup_video_codec, which attaches a VA-API device to
 * the codec context when hardware decoding is asked for and possible.
 * ffpipeline_release_video_codec detaches it again, and ffpipeline_open_video_decoder builds the
 * decoder node according to whether a device is still attached. Both kinds of node run
 * ffp_video_thread; the VA-API node also passes a hook that copies each surface into an NV12 frame
 * in memory. The choice is mirrored in ffp->hw_decoder_open, the decoder statistic and
 * FFP_MSG_VIDEO_DECODER_OPEN, and vaapi_get_format switches all three back to software.
 */
#include "media/pipeline/ffpipeline.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "media/player/ff_engine.h"

// ---------------------------------------------------------------- nodes

FFPipenode* ffpipenode_alloc(size_t opaque_size) {
    // calloc zeroes the callbacks, so any that are unset fall back to the defaults: run_sync gives
    // -1, flush gives 0, and destroy is skipped.
    FFPipenode* node = static_cast<FFPipenode*>(calloc(1, sizeof(FFPipenode)));
    if (!node) return nullptr;
    // With opaque_size 0 the node has no opaque block.
    node->opaque = opaque_size ? calloc(1, opaque_size) : nullptr;
    node->mutex = SDL_CreateMutex();
    // Cleans up whatever was created, since free and destroy of a missing part do nothing.
    if ((opaque_size && !node->opaque) || !node->mutex) {
        free(node->opaque);
        SDL_DestroyMutexP(&node->mutex);
        free(node);
        return nullptr;
    }
    return node;
}

void ffpipenode_free(FFPipenode* node) {
    if (!node) return;
    // destroy runs first, while opaque is still allocated, because it reads node->opaque.
    if (node->func_destroy) node->func_destroy(node);
    SDL_DestroyMutexP(&node->mutex);
    free(node->opaque);
    free(node);
}

void ffpipenode_free_p(FFPipenode** node) {
    if (!node) return;
    ffpipenode_free(*node);
    *node = nullptr;
}

int ffpipenode_run_sync(FFPipenode* node) {
    if (!node || !node->func_run_sync) return -1;
    return node->func_run_sync(node);
}

int ffpipenode_flush(FFPipenode* node) {
    // A missing flush callback counts as success. Neither node kind built here sets one.
    if (!node || !node->func_flush) return 0;
    return node->func_flush(node);
}

namespace {

struct SoftNode {
    FFEngine* ffp;
    FFStreamState* is;
};

int soft_run_sync(FFPipenode* node) {
    SoftNode* o = static_cast<SoftNode*>(node->opaque);
    // A null hook and null opaque make the video thread use frames exactly as the decoder returns
    // them.
    return ffp_video_thread(o->ffp, o->is, nullptr, nullptr);
}

struct VaapiNode {
    FFEngine* ffp;
    FFStreamState* is;
    // sw is the reusable frame that receives each download. logged counts failed downloads so that
    // only the first one is logged.
    AVFrame* sw;
    int logged;
};

// Downloads a VA-API surface into system memory as NV12 (the layout the surfaces have).
int vaapi_download(void* opaque, AVFrame* frame) {
    VaapiNode* o = static_cast<VaapiNode*>(opaque);
    // Returning 0 leaves the frame untouched, for example after vaapi_get_format picked a software
    // format.
    if (frame->format != AV_PIX_FMT_VAAPI) return 0;  // the codec fell back to software itself
    // Clears anything a failed download left in sw. After a successful one, move_ref has already
    // emptied it.
    av_frame_unref(o->sw);
    // The format set before the transfer picks the target layout of av_hwframe_transfer_data.
    o->sw->format = AV_PIX_FMT_NV12;
    int ret = av_hwframe_transfer_data(o->sw, frame, 0);
    if (ret < 0) {
        // The post-increment logs only while logged is still 0.
        if (!o->logged++) av_log(nullptr, AV_LOG_ERROR, "vaapi: surface download failed: %s\n", ffp_err2str(ret).c_str());
        return ret;
    }
    // Copies timestamps and other properties, which the transfer does not carry over.
    if ((ret = av_frame_copy_props(o->sw, frame)) < 0) return ret;
    av_frame_unref(frame);
    // frame now refers to the NV12 data, and sw is left empty for the next surface.
    av_frame_move_ref(frame, o->sw);
    return 0;
}

int vaapi_run_sync(FFPipenode* node) {
    VaapiNode* o = static_cast<VaapiNode*>(node->opaque);
    return ffp_video_thread(o->ffp, o->is, vaapi_download, o);
}

void vaapi_destroy(FFPipenode* node) {
    VaapiNode* o = static_cast<VaapiNode*>(node->opaque);
    // Only sw needs freeing here. ffpipenode_free releases the opaque block after this returns.
    if (o) av_frame_free(&o->sw);
}

}  // namespace

FFPipenode* ffpipenode_create_video_decoder_from_ffp(FFEngine* ffp, FFStreamState* is) {
    FFPipenode* node = ffpipenode_alloc(sizeof(SoftNode));
    if (!node) return nullptr;
    SoftNode* o = static_cast<SoftNode*>(node->opaque);
    o->ffp = ffp;
    o->is = is;
    node->func_run_sync = soft_run_sync;
    // Without a codec context or codec, the recorded name is empty.
    const AVCodec* codec = is->viddec.avctx ? is->viddec.avctx->codec : nullptr;
    ffp_set_video_codec_info(ffp, "avcodec", codec ? codec->name : "");
    ffp->stat.vdec_type = FFP_PROPV_DECODER_AVCODEC;
    return node;
}

FFPipenode* ffpipenode_create_video_decoder_vaapi(FFEngine* ffp, FFStreamState* is) {
    FFPipenode* node = ffpipenode_alloc(sizeof(VaapiNode));
    if (!node) return nullptr;
    VaapiNode* o = static_cast<VaapiNode*>(node->opaque);
    o->ffp = ffp;
    o->is = is;
    o->sw = av_frame_alloc();
    // destroy is set before the check below, so ffpipenode_free also handles a failed
    // av_frame_alloc.
    node->func_destroy = vaapi_destroy;
    node->func_run_sync = vaapi_run_sync;
    if (!o->sw) {
        ffpipenode_free(node);
        return nullptr;
    }
    const AVCodec* codec = is->viddec.avctx ? is->viddec.avctx->codec : nullptr;
    ffp_set_video_codec_info(ffp, "vaapi", codec ? codec->name : "");
    ffp->stat.vdec_type = FFP_PROPV_DECODER_HWACCEL;
    return node;
}

// ---------------------------------------------------------------- pipeline

struct FFPipeline_Opaque {
    FFEngine* ffp;
    int hw_attached;  // the video codec context was opened with the VA-API device
};

static SDL_Class g_pipeline_class = {"ffpipeline_linux"};

namespace {

AVPixelFormat vaapi_get_format(AVCodecContext* avctx, const AVPixelFormat* fmts) {
    // Any offered VA-API format is taken at once.
    for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; p++)
        if (*p == AV_PIX_FMT_VAAPI) return *p;
    // This stream cannot be decoded on the device: the codec's first software format, and the
    // decoder is reported as software from here on (messages and statistics alike).
    av_log(avctx, AV_LOG_WARNING, "vaapi: no hardware format offered, decoding in software\n");
    if (FFEngine* ffp = static_cast<FFEngine*>(avctx->opaque)) {
        // Acts only on the first fallback. Once both values already say software, later calls send
        // no message and change nothing.
        if (ffp->hw_decoder_open || ffp->stat.vdec_type != FFP_PROPV_DECODER_AVCODEC) {
            ffp->hw_decoder_open = 0;
            ffp->stat.vdec_type = FFP_PROPV_DECODER_AVCODEC;
            ffp_set_video_codec_info(ffp, "avcodec", avctx->codec ? avctx->codec->name : "");
            // Argument 0 tells the application that the decoder is now the software one.
            ffp_notify_msg2(ffp, FFP_MSG_VIDEO_DECODER_OPEN, 0);
        }
    }
    for (const AVPixelFormat* p = fmts; *p != AV_PIX_FMT_NONE; p++) {
        const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(*p);
        // Takes the first software format in the order the codec offers them. Returns NONE when
        // every offered format is a hardware one.
        if (d && !(d->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
    }
    return AV_PIX_FMT_NONE;
}

int linux_setup_video_codec(FFPipeline* pipeline, FFEngine* ffp, AVCodecContext* avctx, const AVCodec* codec) {
    FFPipeline_Opaque* o = pipeline->opaque;
    // Both values are reset so the hardware state of an earlier codec does not carry over.
    o->hw_attached = 0;
    ffp->hw_decoder_open = 0;
    // A nonzero ffp->videotoolbox is what asks for hardware decoding here.
    if (!ffp->videotoolbox) return 0;
    bool supported = false;
    // avcodec_get_hw_config returns null past the last configuration, which ends the loop.
    for (int i = 0;; i++) {
        const AVCodecHWConfig* cfg = avcodec_get_hw_config(codec, i);
        if (!cfg) break;
        if ((cfg->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) && cfg->device_type == AV_HWDEVICE_TYPE_VAAPI) {
            supported = true;
            break;
        }
    }
    if (!supported) {
        av_log(nullptr, AV_LOG_WARNING, "vaapi: codec %s has no VA-API path, using software\n", codec->name);
        return 0;
    }
    // When the variable is unset or empty, av_hwdevice_ctx_create is given no device name.
    const char* device = getenv("HALVION_VAAPI_DEVICE");
    AVBufferRef* dev = nullptr;
    int ret = av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, device && *device ? device : nullptr, nullptr, 0);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_WARNING, "vaapi: no device (%s), using software\n", ffp_err2str(ret).c_str());
        return 0;
    }
    avctx->hw_device_ctx = dev;  // the codec context owns the one device of this decoder
    avctx->get_format = vaapi_get_format;
    // Lets vaapi_get_format find the engine from the codec context.
    avctx->opaque = ffp;
    o->hw_attached = 1;
    // hw_decoder_open stays 0 here. linux_open_video_decoder sets it once a node exists.
    return 1;
}

void linux_release_video_codec(FFPipeline* pipeline, AVCodecContext* avctx) {
    FFPipeline_Opaque* o = pipeline->opaque;
    if (avctx) {
        // Drops the device reference and nulls the field.
        av_buffer_unref(&avctx->hw_device_ctx);
        avctx->get_format = avcodec_default_get_format;
        avctx->opaque = nullptr;
    }
    o->hw_attached = 0;
}

FFPipenode* linux_open_video_decoder(FFPipeline* pipeline, FFEngine* ffp, FFStreamState* is) {
    FFPipeline_Opaque* o = pipeline->opaque;
    FFPipenode* node = nullptr;
    // hw_attached comes from setup, and release clears it, so a codec opened after detaching gets
    // the software node.
    if (o->hw_attached) {
        node = ffpipenode_create_video_decoder_vaapi(ffp, is);
        if (!node) av_log(nullptr, AV_LOG_WARNING, "vaapi fail!!! switch to ffmpeg decode!!!! \n");
    }
    // hw is 1 only when the VA-API node was actually built.
    int hw = node != nullptr;
    if (!node) node = ffpipenode_create_video_decoder_from_ffp(ffp, is);
    ffp->hw_decoder_open = hw;
    // The message is sent for either outcome, 1 for hardware and 0 for software.
    ffp_notify_msg2(ffp, FFP_MSG_VIDEO_DECODER_OPEN, hw);
    return node;
}

SDL_Aout* linux_open_audio_output(FFPipeline*, FFEngine*) { return SDL_AoutLinux_Create(); }

// There is nothing of its own to release. ffpipeline_free frees the opaque block.
void linux_destroy(FFPipeline*) {}

}  // namespace

FFPipeline* ffpipeline_create_linux(FFEngine* ffp) {
    FFPipeline* p = static_cast<FFPipeline*>(calloc(1, sizeof(FFPipeline)));
    if (!p) return nullptr;
    // calloc makes hw_attached start at 0.
    p->opaque = static_cast<FFPipeline_Opaque*>(calloc(1, sizeof(FFPipeline_Opaque)));
    if (!p->opaque) {
        free(p);
        return nullptr;
    }
    p->opaque->ffp = ffp;
    p->opaque_class = &g_pipeline_class;
    p->func_destroy = linux_destroy;
    p->func_setup_video_codec = linux_setup_video_codec;
    p->func_release_video_codec = linux_release_video_codec;
    p->func_open_video_decoder = linux_open_video_decoder;
    p->func_open_audio_output = linux_open_audio_output;
    return p;
}

void ffpipeline_free(FFPipeline* pipeline) {
    if (!pipeline) return;
    if (pipeline->func_destroy) pipeline->func_destroy(pipeline);
    free(pipeline->opaque);
    free(pipeline);
}

void ffpipeline_free_p(FFPipeline** pipeline) {
    if (!pipeline) return;
    ffpipeline_free(*pipeline);
    *pipeline = nullptr;
}

int ffpipeline_setup_video_codec(FFPipeline* pipeline, FFEngine* ffp, AVCodecContext* avctx, const AVCodec* codec) {
    // With no pipeline or no setup callback, the result is 0: software decoding.
    if (!pipeline || !pipeline->func_setup_video_codec) return 0;
    return pipeline->func_setup_video_codec(pipeline, ffp, avctx, codec);
}

void ffpipeline_release_video_codec(FFPipeline* pipeline, AVCodecContext* avctx) {
    if (pipeline && pipeline->func_release_video_codec) pipeline->func_release_video_codec(pipeline, avctx);
}

FFPipenode* ffpipeline_open_video_decoder(FFPipeline* pipeline, FFEngine* ffp, FFStreamState* is) {
    if (!pipeline || !pipeline->func_open_video_decoder) {
        // No pipeline: plain software decoding.
        FFPipenode* node = ffpipenode_create_video_decoder_from_ffp(ffp, is);
        // The message is sent even if the node could not be allocated.
        ffp_notify_msg2(ffp, FFP_MSG_VIDEO_DECODER_OPEN, 0);
        return node;
    }
    return pipeline->func_open_video_decoder(pipeline, ffp, is);
}

SDL_Aout* ffpipeline_open_audio_output(FFPipeline* pipeline, FFEngine* ffp) {
    // Without a pipeline callback, the Linux sound output is opened directly.
    if (!pipeline || !pipeline->func_open_audio_output) return SDL_AoutLinux_Create();
    return pipeline->func_open_audio_output(pipeline, ffp);
}
