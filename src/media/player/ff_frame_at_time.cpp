/*
 * Captures PNG thumbnails of decoded video at evenly spaced times. ffp_set_frame_at_time stores a
 * request (directory, time span, count, size class) in ffp->fat. ffp_frame_at_time_feed checks
 * each decoded picture against the next due time and writes matching ones through write_png.
 * ffp_frame_at_time_reset ends the request and frees the cached scaler. All three share ffp->fat
 * and ffp->fat_sws under frame_at_time_mutex, and progress and failure are reported as
 * FFP_MSG_FRAME_AT_TIME_STATE messages.
 */
#include "media/player/ff_frame_at_time.h"

#include <cinttypes>
#include <cstdio>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/imgutils.h>
}

#include "media/player/ff_engine.h"

void ffp_set_frame_at_time(FFEngine* ffp, const char* path, int64_t start_time, int64_t end_time, int num,
                           int definition) {
    if (!ffp) return;
    // Invalid requests are reported with arg2 -1 and leave any pending request untouched.
    if (!path || start_time < 0 || num < 1 || end_time < 0 || end_time < start_time) {
        ffp_notify_msg3(ffp, FFP_MSG_FRAME_AT_TIME_STATE, 0, -1);
        return;
    }
    SDL_LockMutex(ffp->frame_at_time_mutex);
    av_freep(&ffp->fat.path);
    ffp->fat.path = av_strdup(path);
    ffp->fat.start_ms = start_time;
    ffp->fat.end_ms = end_time;
    ffp->fat.count = num;
    ffp->fat.definition = definition;
    // A new request replaces any pending one and restarts counting from start_time.
    ffp->fat.done = 0;
    ffp->fat.captured = 0;
    ffp->fat.next_due_ms = start_time;
    SDL_UnlockMutex(ffp->frame_at_time_mutex);
}

void ffp_frame_at_time_reset(FFEngine* ffp) {
    if (!ffp) return;
    // The mutex may not exist yet or any more; then the fields are touched without locking.
    if (ffp->frame_at_time_mutex) SDL_LockMutex(ffp->frame_at_time_mutex);
    av_freep(&ffp->fat.path);
    ffp->fat.done = 1;
    // Setting done stops feeding; the scaler goes too, so the next capture builds a fresh one.
    sws_freeContext(ffp->fat_sws);
    ffp->fat_sws = nullptr;
    if (ffp->frame_at_time_mutex) SDL_UnlockMutex(ffp->frame_at_time_mutex);
}

// Scales frame to w x h RGB24 and writes it as PNG. 0 or a negative error.
static int write_png(FFEngine* ffp, const AVFrame* frame, int w, int h, const char* file) {
    int ret = 0;
    AVFrame* rgb = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    AVCodecContext* enc = nullptr;
    FILE* f = nullptr;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!rgb || !pkt || !codec) {
        ret = AVERROR(ENOMEM);
        goto end;
    }
    rgb->format = AV_PIX_FMT_RGB24;
    rgb->width = w;
    rgb->height = h;
    if ((ret = av_frame_get_buffer(rgb, 0)) < 0) goto end;
    // The scaler is cached in ffp->fat_sws and rebuilt only when source size, format or target
    // change; the caller holds frame_at_time_mutex, which guards it.
    ffp->fat_sws = sws_getCachedContext(ffp->fat_sws, frame->width, frame->height, (AVPixelFormat)frame->format, w, h,
                                        AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ffp->fat_sws) {
        ret = AVERROR(EINVAL);
        goto end;
    }
    sws_scale(ffp->fat_sws, frame->data, frame->linesize, 0, frame->height, rgb->data, rgb->linesize);
    enc = avcodec_alloc_context3(codec);
    if (!enc) {
        ret = AVERROR(ENOMEM);
        goto end;
    }
    enc->width = w;
    enc->height = h;
    enc->pix_fmt = AV_PIX_FMT_RGB24;
    enc->time_base = AVRational{1, 25};
    if ((ret = avcodec_open2(enc, codec, nullptr)) < 0) goto end;
    // One frame in, one packet out: PNG encodes each picture on its own, so a single send and
    // receive gives the whole file.
    if ((ret = avcodec_send_frame(enc, rgb)) < 0) goto end;
    if ((ret = avcodec_receive_packet(enc, pkt)) < 0) goto end;
    f = fopen(file, "wb");
    if (!f) {
        ret = AVERROR(errno);
        goto end;
    }
    if (fwrite(pkt->data, 1, pkt->size, f) != (size_t)pkt->size) ret = AVERROR(EIO);
    // A close failure also counts as an error, but does not override an earlier one.
    if (fclose(f) != 0 && ret >= 0) ret = AVERROR(EIO);
end:
    avcodec_free_context(&enc);
    av_packet_free(&pkt);
    av_frame_free(&rgb);
    return ret;
}

void ffp_frame_at_time_feed(FFEngine* ffp, FFStreamState* is, const AVFrame* frame) {
    SDL_LockMutex(ffp->frame_at_time_mutex);
    FFFrameAtTime* fat = &ffp->fat;
    // No request, a finished request, or a picture without a pts: the frame is ignored.
    if (!fat->path || fat->done || frame->pts == AV_NOPTS_VALUE) {
        SDL_UnlockMutex(ffp->frame_at_time_mutex);
        return;
    }
    // Picture time in milliseconds from the video stream time base, e.g. pts 90000 at 1/90000
    // gives 1000 ms.
    int64_t ms = av_rescale_q(frame->pts, is->video_st.load()->time_base, AVRational{1, 1000});
    // Pictures before the due time are skipped, so the first capture is the first picture at or
    // after start_ms.
    if (ms < fat->next_due_ms) {
        SDL_UnlockMutex(ffp->frame_at_time_mutex);
        return;
    }
    // definition picks the size: 2 gives 640x360, 1 gives 320x180, anything else 160x90, whatever
    // the source aspect.
    int w = 160, h = 90;
    if (fat->definition == 2) {
        w = 640;
        h = 360;
    } else if (fat->definition == 1) {
        w = 320;
        h = 180;
    }
    char name[64];
    // The file is named after the picture time, e.g. 1000.png, inside the request directory; the
    // same name is sent with the message.
    snprintf(name, sizeof(name), "%" PRId64 ".png", ms);
    char* file = av_asprintf("%s/%s", fat->path, name);
    int ret = -1;
    // Up to four tries; if av_asprintf fails, no try runs and ret stays -1.
    for (int attempt = 1; attempt <= 4 && file; attempt++) {
        ret = write_png(ffp, frame, w, h, file);
        if (ret >= 0) break;
        av_log(nullptr, AV_LOG_WARNING, "convert image error retry_convert_image = %d\n", attempt);
    }
    av_free(file);
    // A failure ends the whole request and reports the error code as arg2, sent after unlocking so
    // the mutex is not held during notification.
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "convert image abort ret = %d\n", ret);
        fat->done = 1;
        SDL_UnlockMutex(ffp->frame_at_time_mutex);
        ffp_notify_msg3(ffp, FFP_MSG_FRAME_AT_TIME_STATE, 0, ret);
        return;
    }
    fat->captured++;
    // One capture asks for no step at all (no division by count - 1).
    int64_t step = fat->count > 1 ? (fat->end_ms - fat->start_ms) / (fat->count - 1) : 0;
    fat->next_due_ms = fat->start_ms + step * fat->captured;
    int last = fat->captured >= fat->count;
    if (last) fat->done = 1;
    SDL_UnlockMutex(ffp->frame_at_time_mutex);
    // arg1 is the picture time, arg2 is 1 on the last capture; the name is passed with its
    // terminating zero.
    ffp_notify_msg4(ffp, FFP_MSG_FRAME_AT_TIME_STATE, (int)ms, last ? 1 : 0, name, (int)strlen(name) + 1);
}
