// Engine core: opening, the read loop, decoders, clocks, A/V sync and output.
#include "media/player/ff_engine.h"

#include <cassert>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

#include "media/io/hvio_engine.h"
#include "media/pipeline/ffpipeline.h"
#include "media/player/ff_engine_options.h"
#include "media/player/ff_frame_at_time.h"
#include "media/player/ff_queues.h"

// Video more than this far behind the master clock is dropped even with "framedrop" 0, so
// that a slow machine shows fewer pictures instead of drifting ever further behind.
#define FFP_MAX_VIDEO_LAG 0.5
#define FFP_DEFAULT_NET_TIMEOUT_US (10LL * 1000 * 1000)

static const char* ffp_context_to_name(void*) { return "FFEngine"; }
static const AVClass ffp_context_class = {"FFEngine", ffp_context_to_name, nullptr, LIBAVUTIL_VERSION_INT};

static int g_global_inited = 0;
static void* g_inject_callback = nullptr;
static int g_log_report = 0;

static inline int64_t ms_from_us(int64_t us) { return us == AV_NOPTS_VALUE ? 0 : av_rescale(us, 1, 1000); }

// ---------------------------------------------------------------- messages

void ffp_notify_msg1(FFEngine* ffp, int what) { msg_queue_put_simple3(&ffp->msg_queue, what, 0, 0); }
void ffp_notify_msg2(FFEngine* ffp, int what, int arg1) { msg_queue_put_simple3(&ffp->msg_queue, what, arg1, 0); }
void ffp_notify_msg3(FFEngine* ffp, int what, int arg1, int arg2) {
    msg_queue_put_simple3(&ffp->msg_queue, what, arg1, arg2);
}
void ffp_notify_msg4(FFEngine* ffp, int what, int arg1, int arg2, const void* obj, int obj_len) {
    msg_queue_put_simple4(&ffp->msg_queue, what, arg1, arg2, obj, obj_len);
}
void ffp_remove_msg(FFEngine* ffp, int what) { msg_queue_remove(&ffp->msg_queue, what); }

const char* ffp_get_version(void) { return FFP_VERSION_STRING; }

// ---------------------------------------------------------------- global

static void ffp_log_callback_brief(void* ptr, int level, const char* fmt, va_list vl) {
    if (level > av_log_get_level()) return;
    if (g_log_report) {
        av_log_default_callback(ptr, level, fmt, vl);
        return;
    }
    char line[1024];
    vsnprintf(line, sizeof(line), fmt, vl);
    fprintf(stderr, "%s", line);
}

void ffp_global_init(void) {
    if (g_global_inited) return;
    avformat_network_init();
    av_log_set_callback(ffp_log_callback_brief);
    hvav_register_all();
    g_global_inited = 1;
}

void ffp_global_uninit(void) {
    if (!g_global_inited) return;
    avformat_network_deinit();
    g_global_inited = 0;
}

void ffp_global_set_log_report(int use_report) { g_log_report = use_report; }

void ffp_global_set_log_level(int log_level) {
    int av_level;
    if (log_level >= 8)
        av_level = AV_LOG_QUIET;
    else if (log_level == 7)
        av_level = AV_LOG_FATAL;
    else if (log_level == 6)
        av_level = AV_LOG_ERROR;
    else if (log_level == 5)
        av_level = AV_LOG_WARNING;
    else if (log_level == 4)
        av_level = AV_LOG_INFO;
    else if (log_level == 3)
        av_level = AV_LOG_DEBUG;
    else
        av_level = AV_LOG_TRACE;
    av_log_set_level(av_level);
}

void ffp_global_set_inject_callback(void* cb) {
    g_inject_callback = cb;
    hvio_global_set_inject_callback(reinterpret_cast<HvInjectCallback>(cb));
}

// ---------------------------------------------------------------- clocks & sync

int ffp_get_master_sync_type(FFStreamState* is) {
    if (is->av_sync_type == AV_SYNC_VIDEO_MASTER) return is->video_st ? AV_SYNC_VIDEO_MASTER : AV_SYNC_AUDIO_MASTER;
    if (is->av_sync_type == AV_SYNC_AUDIO_MASTER) return is->audio_st ? AV_SYNC_AUDIO_MASTER : AV_SYNC_EXTERNAL_CLOCK;
    return AV_SYNC_EXTERNAL_CLOCK;
}

double ffp_get_master_clock(FFStreamState* is) {
    switch (ffp_get_master_sync_type(is)) {
        case AV_SYNC_VIDEO_MASTER: return get_clock(&is->vidclk);
        case AV_SYNC_AUDIO_MASTER: return get_clock(&is->audclk);
        default: return get_clock(&is->extclk);
    }
}

static void check_external_clock_speed(FFStreamState* is) {
    if ((is->video_stream >= 0 && is->videoq.nb_packets <= 2) ||
        (is->audio_stream >= 0 && is->audioq.nb_packets <= 2)) {
        set_clock_speed(&is->extclk, FFMAX(FFP_EXTERNAL_CLOCK_SPEED_MIN, get_clock_speed(&is->extclk) - FFP_EXTERNAL_CLOCK_SPEED_STEP));
    } else if ((is->video_stream < 0 || is->videoq.nb_packets > 10) &&
               (is->audio_stream < 0 || is->audioq.nb_packets > 10)) {
        set_clock_speed(&is->extclk, FFMIN(FFP_EXTERNAL_CLOCK_SPEED_MAX, get_clock_speed(&is->extclk) + FFP_EXTERNAL_CLOCK_SPEED_STEP));
    } else {
        double speed = get_clock_speed(&is->extclk);
        if (speed != 1.0)
            set_clock_speed(&is->extclk, speed + FFP_EXTERNAL_CLOCK_SPEED_STEP * (1.0 - speed) / fabs(1.0 - speed));
    }
}

// ---------------------------------------------------------------- pause & buffering

// frame_timer is advanced by the refresh thread and shifted by a resume on the caller's thread.
static void atomic_add_double(std::atomic<double>* v, double d) {
    double cur = v->load();
    while (!v->compare_exchange_weak(cur, cur + d)) {
    }
}

static void stream_toggle_pause_l(FFEngine* ffp, FFStreamState* is, int pause_on) {
    if (is->paused && !pause_on) {
        atomic_add_double(&is->frame_timer, ffp_clock_now() - get_clock_last_updated(&is->vidclk));
        sync_clock_now(&is->vidclk);
        sync_clock_now(&is->audclk);
    } else if (!is->paused && pause_on) {
        // Once the sound has ended the audio clock runs on wall time: freeze it where it is
        // now, not at the last sample written.
        sync_clock_now(&is->audclk);
    }
    sync_clock_now(&is->extclk);
    set_clock_paused(&is->audclk, pause_on);
    set_clock_paused(&is->vidclk, pause_on);
    set_clock_paused(&is->extclk, pause_on);
    is->paused = pause_on;
    SDL_AoutPauseAudio(ffp->aout, pause_on);
}

static void stream_update_pause_l(FFEngine* ffp, FFStreamState* is) {
    if (!is->step && (is->pause_req || is->buffering_on))
        stream_toggle_pause_l(ffp, is, 1);
    else
        stream_toggle_pause_l(ffp, is, 0);
}

static void toggle_pause_l(FFEngine* ffp, FFStreamState* is, int pause_on) {
    is->pause_req = pause_on;
    ffp->auto_resume = !pause_on;
    stream_update_pause_l(ffp, is);
    is->step = 0;
}

static void toggle_pause(FFEngine* ffp, FFStreamState* is, int pause_on) {
    SDL_LockMutex(is->play_mutex);
    toggle_pause_l(ffp, is, pause_on);
    SDL_UnlockMutex(is->play_mutex);
}

static void step_to_next_frame_l(FFEngine* ffp, FFStreamState* is) {
    is->step = 1;
    stream_update_pause_l(ffp, is);
}

static void toggle_buffering_is_l(FFEngine* ffp, FFStreamState* is, int on) {
    if (!ffp->packet_buffering) return;
    if (on && !is->buffering_on) {
        av_log(ffp, AV_LOG_DEBUG, "ffp_toggle_buffering_l: start\n");
        is->buffering_on = 1;
        stream_update_pause_l(ffp, is);
        ffp_notify_msg1(ffp, FFP_MSG_BUFFERING_START);
    } else if (!on && is->buffering_on) {
        av_log(ffp, AV_LOG_DEBUG, "ffp_toggle_buffering_l: end\n");
        is->buffering_on = 0;
        stream_update_pause_l(ffp, is);
        ffp_notify_msg1(ffp, FFP_MSG_BUFFERING_END);
    }
}

static void toggle_buffering_is(FFEngine* ffp, FFStreamState* is, int on) {
    SDL_LockMutex(is->play_mutex);
    toggle_buffering_is_l(ffp, is, on);
    SDL_UnlockMutex(is->play_mutex);
}

void ffp_toggle_buffering_l(FFEngine* ffp, int on) {
    if (ffp && ffp->is) toggle_buffering_is_l(ffp, ffp->is, on);
}
void ffp_toggle_buffering(FFEngine* ffp, int on) {
    if (ffp && ffp->is) toggle_buffering_is(ffp, ffp->is, on);
}

// ---------------------------------------------------------------- statistics

static int64_t queue_cached_ms(FFPacketQueue* q, AVStream* st) {
    if (!st || st->time_base.num <= 0 || st->time_base.den <= 0) return -1;
    return av_rescale_q(q->duration, st->time_base, AVRational{1, 1000});
}

static void update_statistic(FFEngine* ffp, FFStreamState* is) {
    ffp->stat.video_cache_duration = is->video_st ? queue_cached_ms(&is->videoq, is->video_st) : 0;
    ffp->stat.audio_cache_duration = is->audio_st ? queue_cached_ms(&is->audioq, is->audio_st) : 0;
    ffp->stat.video_cache_bytes = is->videoq.size;
    ffp->stat.audio_cache_bytes = is->audioq.size;
    ffp->stat.video_cache_packets = is->videoq.nb_packets;
    ffp->stat.audio_cache_packets = is->audioq.nb_packets;
}

static long position_of(FFEngine* ffp, FFStreamState* is) {
    if (!is || !is->ic) return 0;
    int64_t start_time = is->ic->start_time;
    int64_t start_diff = (start_time > 0 && start_time != AV_NOPTS_VALUE) ? av_rescale(start_time, 1000, AV_TIME_BASE) : 0;
    double clock = ffp_get_master_clock(is);
    int64_t pos = std::isnan(clock) ? ms_from_us(is->seek_pos) : (int64_t)(clock * 1000);
    if (ffp->no_time_adjust) return (long)pos;
    if (pos < 0 || pos < start_diff) return 0;
    return (long)(pos - start_diff);
}

static void check_buffering(FFEngine* ffp, FFStreamState* is) {
    int hwm_in_ms = ffp->dcc.current_high_water_mark_in_ms;
    int64_t buf_time_position = -1;
    int buf_time_percent = -1;
    int buf_size_percent = -1;
    update_statistic(ffp, is);
    if (hwm_in_ms > 0) {
        int64_t a = is->audio_st ? queue_cached_ms(&is->audioq, is->audio_st) : -1;
        int64_t v = is->video_st ? queue_cached_ms(&is->videoq, is->video_st) : -1;
        int64_t cached = -1;
        if (a > 0 && v > 0)
            cached = FFMIN(a, v);
        else if (v > 0)
            cached = v;
        else if (a > 0)
            cached = a;
        if (cached >= 0) {
            buf_time_position = position_of(ffp, is) + cached;
            ffp->playable_duration_ms = buf_time_position;
            buf_time_percent = (int)av_rescale(cached, 1005, hwm_in_ms * 10);
        }
    }
    int64_t cached_size = (int64_t)is->audioq.size + is->videoq.size;
    if (ffp->dcc.high_water_mark_in_bytes > 0)
        buf_size_percent = (int)av_rescale(cached_size, 1005, (int64_t)ffp->dcc.high_water_mark_in_bytes * 10);

    int deciding = buf_time_percent >= 0 ? buf_time_percent : buf_size_percent;
    int buf_percent = deciding;
    if (buf_time_percent >= 0 && buf_size_percent >= 0) buf_percent = FFMIN(buf_time_percent, buf_size_percent);
    if (buf_percent > 0)
        ffp_notify_msg3(ffp, FFP_MSG_BUFFERING_PROGRESS, (int)buf_time_position, buf_percent);

    if (deciding >= 100) {
        int hwm = hwm_in_ms < ffp->dcc.next_high_water_mark_in_ms ? ffp->dcc.next_high_water_mark_in_ms : hwm_in_ms * 2;
        if (hwm > ffp->dcc.last_high_water_mark_in_ms) hwm = ffp->dcc.last_high_water_mark_in_ms;
        ffp->dcc.current_high_water_mark_in_ms = hwm;
        if (is->buffer_indicator_queue && is->buffer_indicator_queue->nb_packets > 0) {
            if ((is->audioq.nb_packets > 2 || is->audio_stream < 0 || is->audioq.abort_request) &&
                (is->videoq.nb_packets > 2 || is->video_stream < 0 || is->videoq.abort_request))
                toggle_buffering_is(ffp, is, 0);
        }
    }
}

void ffp_check_buffering_l(FFEngine* ffp) {
    if (ffp && ffp->is) check_buffering(ffp, ffp->is);
}

// ---------------------------------------------------------------- decoder

static int decoder_init(FFDecoder* d, AVCodecContext* avctx, FFPacketQueue* queue, SDL_cond* empty_queue_cond) {
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    d->pkt = av_packet_alloc();
    if (!d->pkt) return AVERROR(ENOMEM);
    d->avctx = avctx;
    d->queue = queue;
    d->empty_queue_cond = empty_queue_cond;
    d->start_pts = AV_NOPTS_VALUE;
    d->next_pts = AV_NOPTS_VALUE;
    d->pkt_serial = -1;
    d->first_frame_decoded_time = (int64_t)SDL_GetTickHR();
    SDL_SpeedSamplerReset(&d->decode_sampler);
    return 0;
}

static int decoder_start(FFDecoder* d, int (*fn)(void*), void* arg, const char* name) {
    packet_queue_start(d->queue);
    d->start_time_ms = (int64_t)SDL_GetTickHR();
    d->decoder_tid = SDL_CreateThreadEx(&d->_decoder_tid, fn, arg, name);
    if (!d->decoder_tid) {
        av_log(nullptr, AV_LOG_ERROR, "SDL_CreateThread(): %s failed\n", name);
        return AVERROR(ENOMEM);
    }
    return 0;
}

static void decoder_abort(FFDecoder* d, FFFrameQueue* fq) {
    packet_queue_abort(d->queue);
    frame_queue_signal(fq);
    if (d->decoder_tid) SDL_WaitThread(d->decoder_tid, nullptr);
    d->decoder_tid = nullptr;
    packet_queue_flush(d->queue);
}

static void decoder_destroy(FFDecoder* d) {
    av_packet_free(&d->pkt);
    avcodec_free_context(&d->avctx);
}

static int packet_queue_get_or_buffering(FFEngine* ffp, FFStreamState* is, FFPacketQueue* q, AVPacket* pkt,
                                         int* serial, int* is_flush, std::atomic<int>* finished) {
    for (;;) {
        int r;
        if (!ffp->packet_buffering) {
            r = packet_queue_get(q, pkt, 1, serial, is_flush);
        } else {
            r = packet_queue_get(q, pkt, 0, serial, is_flush);
            if (r == 0) {
                if (q->is_buffer_indicator && !*finished) toggle_buffering_is(ffp, is, 1);
                r = packet_queue_get(q, pkt, 1, serial, is_flush);
            }
        }
        if (r < 0) return -1;
        if (!*is_flush && *finished == *serial) {
            av_packet_unref(pkt);
            continue;
        }
        return 1;
    }
}

static int decoder_decode_frame(FFEngine* ffp, FFStreamState* is, FFDecoder* d, AVFrame* frame, AVSubtitle* sub) {
    int ret = AVERROR(EAGAIN);
    for (;;) {
        if (d->queue->serial == d->pkt_serial) {
            do {
                if (d->queue->abort_request) return -1;
                switch (d->avctx->codec_type) {
                    case AVMEDIA_TYPE_VIDEO:
                        ret = avcodec_receive_frame(d->avctx, frame);
                        if (ret >= 0) {
                            ffp->stat.vdps = SDL_SpeedSamplerAdd(&d->decode_sampler, 0, "vdps");
                            if (ffp->decoder_reorder_pts == -1)
                                frame->pts = frame->best_effort_timestamp;
                            else if (!ffp->decoder_reorder_pts)
                                frame->pts = frame->pkt_dts;
                        }
                        break;
                    case AVMEDIA_TYPE_AUDIO:
                        ret = avcodec_receive_frame(d->avctx, frame);
                        if (ret >= 0) {
                            AVRational tb = AVRational{1, frame->sample_rate};
                            if (frame->pts != AV_NOPTS_VALUE)
                                frame->pts = av_rescale_q(frame->pts, d->avctx->pkt_timebase, tb);
                            else if (d->next_pts != AV_NOPTS_VALUE)
                                frame->pts = av_rescale_q(d->next_pts, d->next_pts_tb, tb);
                            if (frame->pts != AV_NOPTS_VALUE) {
                                d->next_pts = frame->pts + frame->nb_samples;
                                d->next_pts_tb = tb;
                            }
                        }
                        break;
                    default: break;
                }
                if (ret == AVERROR_EOF) {
                    d->finished = d->pkt_serial.load();
                    avcodec_flush_buffers(d->avctx);
                    return 0;
                }
                if (ret >= 0) return 1;
            } while (ret != AVERROR(EAGAIN));
        }

        for (;;) {
            if (d->queue->nb_packets == 0) SDL_CondSignal(d->empty_queue_cond);
            if (d->packet_pending) {
                d->packet_pending = 0;
            } else {
                int is_flush = 0;
                int pkt_serial = d->pkt_serial;
                int r = packet_queue_get_or_buffering(ffp, is, d->queue, d->pkt, &pkt_serial, &is_flush, &d->finished);
                d->pkt_serial = pkt_serial;
                if (r < 0) return -1;
                if (is_flush) {
                    avcodec_flush_buffers(d->avctx);
                    d->finished = 0;
                    d->next_pts = d->start_pts;
                    d->next_pts_tb = d->start_pts_tb;
                    continue;
                }
            }
            if (d->queue->serial == d->pkt_serial) break;
            av_packet_unref(d->pkt);
        }

        if (d->avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            int got_frame = 0;
            ret = avcodec_decode_subtitle2(d->avctx, sub, &got_frame, d->pkt);
            if (ret < 0) {
                ret = AVERROR(EAGAIN);
            } else {
                if (got_frame && !d->pkt->data) d->packet_pending = 1;
                ret = got_frame ? 0 : (d->pkt->data ? AVERROR(EAGAIN) : AVERROR_EOF);
            }
            av_packet_unref(d->pkt);
            if (ret == 0) return 1;
            if (ret == AVERROR_EOF) {
                d->finished = d->pkt_serial.load();
                return 0;
            }
        } else {
            int sret = avcodec_send_packet(d->avctx, d->pkt);
            if (sret == AVERROR(EAGAIN)) {
                av_log(d->avctx, AV_LOG_ERROR,
                       "Receive_frame and send_packet both returned EAGAIN, which is an API violation.\n");
                d->packet_pending = 1;
            } else {
                av_packet_unref(d->pkt);
            }
        }
    }
}

// ---------------------------------------------------------------- video

// The decoder threads pass their own stream state: ffp->is changes under the handle lock.
static int video_rotate_degrees_of(FFStreamState* is) {
    if (!is || !is->video_st) return 0;
    AVStream* st = is->video_st;
    int theta = 0;
    const uint8_t* dm = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (dm) {
        theta = (int)llround(-av_display_rotation_get((const int32_t*)dm));
    } else {
        AVDictionaryEntry* t = av_dict_get(st->metadata, "rotate", nullptr, 0);
        if (t) theta = atoi(t->value);
    }
    theta = abs(theta) % 360;
    switch (theta) {
        case 0:
        case 90:
        case 180:
        case 270: return theta;
        default:
            av_log(is->ffp, AV_LOG_WARNING, "Unknown rotate degress: %d\n", theta);
            return 0;
    }
}

int ffp_get_video_rotate_degrees(FFEngine* ffp) { return ffp ? video_rotate_degrees_of(ffp->is) : 0; }

static int video_lag_drop_allowed(FFEngine* ffp, FFStreamState* is) {
    return ffp->framedrop > 0 || (ffp->framedrop != 0 && ffp_get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER);
}

// Decoding slower than real time: skip work in the codec until the video catches up.
static void adapt_lag_skip(FFStreamState* is, double diff) {
    AVCodecContext* avctx = is->viddec.avctx;
    int level = is->lag_skip_level;
    if (diff < -2.0)
        level = 2;
    else if (diff < -FFP_MAX_VIDEO_LAG)
        level = FFMAX(level, 1);
    else if (diff > -0.1)
        level = 0;
    if (level == is->lag_skip_level) return;
    is->lag_skip_level = level;
    if (is->video_high_rate) {
        avctx->skip_frame = level == 2 ? AVDISCARD_NONKEY : AVDISCARD_NONREF;
    } else {
        avctx->skip_frame = level == 2 ? AVDISCARD_NONKEY : (level == 1 ? AVDISCARD_NONREF : AVDISCARD_DEFAULT);
    }
    av_log(nullptr, AV_LOG_INFO, "video lag %.3f s: skip level %d\n", diff, level);
}

int ffp_get_video_frame(FFEngine* ffp, FFStreamState* is, AVFrame* frame) {
    int got = decoder_decode_frame(ffp, is, &is->viddec, frame, nullptr);
    if (got < 0) return -1;
    if (!got) return 0;
    double dpts = NAN;
    if (frame->pts != AV_NOPTS_VALUE) dpts = av_q2d(is->video_st.load()->time_base) * frame->pts;
    frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(is->ic, is->video_st, frame);
    ffp->stat.decoded_frames++;

    int master = ffp_get_master_sync_type(is);
    if (master != AV_SYNC_VIDEO_MASTER && frame->pts != AV_NOPTS_VALUE && !ffp->get_frame_mode) {
        double diff = dpts - ffp_get_master_clock(is);
        int comparable = !std::isnan(diff) && fabs(diff) < FFP_AV_NOSYNC_THRESHOLD &&
                         is->viddec.pkt_serial == is->vidclk.serial && is->videoq.nb_packets;
        if (comparable && !(ffp->enable_accurate_seek && is->video_accurate_seek_req)) adapt_lag_skip(is, diff);
        int limit = video_lag_drop_allowed(ffp, is) ? ffp->framedrop : 0;
        int lagging = diff - is->frame_last_filter_delay < (limit > 0 || ffp->framedrop < 0 ? 0 : -FFP_MAX_VIDEO_LAG);
        if (limit <= 0 && ffp->framedrop >= 0) limit = 4;
        if (limit < 0) limit = 120;
        if (comparable && lagging && !(ffp->enable_accurate_seek && is->video_accurate_seek_req)) {
            is->frame_drops_early++;
            is->continuous_frame_drops_early++;
            if (is->continuous_frame_drops_early > limit) {
                is->continuous_frame_drops_early = 0;
            } else {
                ffp->stat.dropped_frames++;
                av_frame_unref(frame);
                return 0;
            }
        }
    }
    return 1;
}

static void alloc_picture(FFEngine* ffp, FFFrame* vp, uint32_t overlay_format) {
    ffp_vout_free_overlay(&vp->bmp);
    SDL_VoutSetOverlayFormat(ffp->vout, overlay_format);
    vp->bmp = SDL_Vout_CreateOverlay(vp->width, vp->height, vp->format, ffp->vout);
    if (!vp->bmp)
        av_log(nullptr, AV_LOG_FATAL,
               "Error: the video system does not support an image\n"
               "size of %dx%d pixels. Try using -lowres or -vf \"scale=w:h\"\n"
               "to reduce the image size.\n",
               vp->width, vp->height);
    vp->allocated = 1;
}

static uint32_t overlay_format_for(FFEngine* ffp, const AVFrame* frame) {
#ifdef SDL_FCC_NV12
    if (frame->format == AV_PIX_FMT_NV12 && ffp->hw_decoder_open) return SDL_FCC_NV12;
#else
    (void)frame;
#endif
    return ffp->overlay_format;
}

// Accurate seek, video side: 1 drop this picture, 0 keep it.
static int accurate_seek_video(FFEngine* ffp, FFStreamState* is, double pts) {
    if (!(ffp->enable_accurate_seek && is->video_accurate_seek_req && !is->seek_req)) return 0;
    int64_t now = av_gettime_relative() / 1000;
    int64_t target = is->accurate_seek_target_us;
    int64_t vpts = std::isnan(pts) ? AV_NOPTS_VALUE : (int64_t)(pts * 1000000.0);
    SDL_LockMutex(is->accurate_seek_mutex);
    if (is->drop_vframe_count == 0 && is->accurate_seek_start_time <= 0) is->accurate_seek_start_time = now;
    int timed_out = now - is->accurate_seek_start_time > ffp->accurate_seek_timeout;
    if (vpts != AV_NOPTS_VALUE && vpts < target && !timed_out) {
        is->drop_vframe_count++;
        is->accurate_seek_vframe_pts = vpts;
        SDL_UnlockMutex(is->accurate_seek_mutex);
        av_log(nullptr, AV_LOG_DEBUG, "video accurate_seek drop, target=%" PRId64 ", pts=%lf\n", target, pts);
        return 1;
    }
    if (timed_out)
        av_log(nullptr, AV_LOG_WARNING, "video accurate_seek failed: timeout after %" PRId64 " ms\n",
               now - is->accurate_seek_start_time);
    else
        av_log(nullptr, AV_LOG_INFO, "video accurate_seek done, target=%" PRId64 ", pts=%lf, dropped=%d\n", target, pts,
               is->drop_vframe_count);
    is->video_accurate_seek_req = 0;
    SDL_CondSignal(is->audio_accurate_seek_cond);
    int64_t deadline = now + ffp->accurate_seek_timeout;
    while (is->audio_accurate_seek_req && !is->abort_request && !is->seek_req && av_gettime_relative() / 1000 < deadline)
        SDL_CondWaitTimeout(is->video_accurate_seek_cond, is->accurate_seek_mutex, 20);
    int audio_pending = is->audio_accurate_seek_req;
    int notify = 0;
    if (!audio_pending) {
        is->accurate_seek_start_time = 0;
        is->drop_vframe_count = 0;
        is->drop_aframe_count = 0;
        notify = !is->accurate_seek_notified;
        is->accurate_seek_notified = 1;
    }
    SDL_UnlockMutex(is->accurate_seek_mutex);
    if (!is->abort_request && notify)
        ffp_notify_msg2(ffp, FFP_MSG_ACCURATE_SEEK_DONE, vpts == AV_NOPTS_VALUE ? 0 : (int)(vpts / 1000));
    return 0;
}

int ffp_queue_picture(FFEngine* ffp, FFStreamState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                      int serial) {
    if (accurate_seek_video(ffp, is, pts)) return 0;

    FFFrame* vp = frame_queue_peek_writable(&is->pictq);
    if (!vp) return -1;
    vp->sar = src_frame->sample_aspect_ratio;
    uint32_t fmt = overlay_format_for(ffp, src_frame);
    if (!vp->bmp || !vp->allocated || vp->width != src_frame->width || vp->height != src_frame->height ||
        vp->format != src_frame->format || (vp->bmp && vp->bmp->format != SDL_VoutFFmpeg_ResolveFormat(fmt, src_frame->format))) {
        if (is->last_picture_width != src_frame->width || is->last_picture_height != src_frame->height) {
            // Only a change of the picture size is news; filling another slot is not.
            if (is->last_picture_width || is->last_picture_height)
                ffp_notify_msg3(ffp, FFP_MSG_VIDEO_SIZE_CHANGED, src_frame->width, src_frame->height);
            is->last_picture_width = src_frame->width;
            is->last_picture_height = src_frame->height;
        }
        vp->allocated = 0;
        vp->width = src_frame->width;
        vp->height = src_frame->height;
        vp->format = src_frame->format;
        alloc_picture(ffp, vp, fmt);
    }
    if (vp->bmp) {
        SDL_VoutLockYUVOverlay(vp->bmp);
        int fill = SDL_VoutFillFrameYUVOverlay(vp->bmp, src_frame);
        if (fill >= 0) {
            vp->bmp->sar_num = vp->sar.num;
            vp->bmp->sar_den = vp->sar.den;
        }
        SDL_VoutUnlockYUVOverlay(vp->bmp);
        if (fill < 0) {
            // The picture is dropped; the stream goes on.
            av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the conversion context\n");
            return 0;
        }
    }
    vp->pts = pts;
    vp->duration = duration;
    vp->pos = pos;
    vp->serial = serial;
    frame_queue_push(&is->pictq);
    if (!is->viddec.first_frame_decoded) {
        av_log(nullptr, AV_LOG_INFO, "Video: first frame decoded\n");
        is->viddec.first_frame_decoded_time = (int64_t)SDL_GetTickHR();
        is->viddec.first_frame_decoded = 1;
        ffp_notify_msg1(ffp, FFP_MSG_VIDEO_FIRST_DECODED);
    }
    return 0;
}

int ffp_video_thread(FFEngine* ffp, FFStreamState* is, int (*convert)(void* opaque, AVFrame* frame), void* opaque) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return AVERROR(ENOMEM);
    AVRational tb = is->video_st.load()->time_base;
    AVRational frame_rate = av_guess_frame_rate(is->ic, is->video_st, nullptr);
    ffp_notify_msg2(ffp, FFP_MSG_VIDEO_ROTATION, video_rotate_degrees_of(is));
    int ret = 0;
    for (;;) {
        ret = ffp_get_video_frame(ffp, is, frame);
        if (ret < 0) break;
        if (!ret) continue;
        if (convert && convert(opaque, frame) < 0) {
            av_frame_unref(frame);
            continue;
        }
        if (ffp->get_frame_mode) {
            ffp_frame_at_time_feed(ffp, is, frame);
            av_frame_unref(frame);
            continue;
        }
        double duration = (frame_rate.num && frame_rate.den) ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
        double pts = (frame->pts == AV_NOPTS_VALUE) ? NAN : frame->pts * av_q2d(tb);
        ret = ffp_queue_picture(ffp, is, frame, pts, duration, frame->pkt_pos, is->viddec.pkt_serial);
        av_frame_unref(frame);
        if (ret < 0) break;
    }
    av_frame_free(&frame);
    return 0;
}

static int video_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    return ffpipenode_run_sync(is->node_vdec);
}

static int subtitle_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    for (;;) {
        FFFrame* sp = frame_queue_peek_writable(&is->subpq);
        if (!sp) break;
        int got = decoder_decode_frame(ffp, is, &is->subdec, nullptr, &sp->sub);
        if (got < 0) break;
        if (got && sp->sub.format == 0) {
            sp->pts = sp->sub.pts != AV_NOPTS_VALUE ? sp->sub.pts / (double)AV_TIME_BASE : 0;
            sp->serial = is->subdec.pkt_serial;
            sp->width = is->subdec.avctx->width;
            sp->height = is->subdec.avctx->height;
            sp->uploaded = 0;
            frame_queue_push(&is->subpq);
        } else if (got) {
            avsubtitle_free(&sp->sub);
        }
    }
    return 0;
}

// ---------------------------------------------------------------- refresh / display

static double vp_duration(FFStreamState* is, FFFrame* vp, FFFrame* nextvp) {
    if (vp->serial == nextvp->serial) {
        double duration = nextvp->pts - vp->pts;
        if (std::isnan(duration) || duration <= 0 || duration > is->max_frame_duration) return vp->duration;
        return duration;
    }
    return 0.0;
}

static double compute_target_delay(FFEngine* ffp, double delay, FFStreamState* is) {
    double diff = 0;
    if (ffp_get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER) {
        diff = get_clock(&is->vidclk) - ffp_get_master_clock(is);
        double sync_threshold = FFMAX(FFP_AV_SYNC_THRESHOLD_MIN, FFMIN(FFP_AV_SYNC_THRESHOLD_MAX, delay));
        if (!std::isnan(diff) && fabs(diff) < FFP_AV_NOSYNC_THRESHOLD) {
            if (diff <= -sync_threshold)
                delay = FFMAX(0, delay + diff);
            else if (diff >= sync_threshold && delay > FFP_AV_SYNC_FRAMEDUP_THRESHOLD)
                delay = delay + diff;
            else if (diff >= sync_threshold)
                delay = 2 * delay;
        }
    }
    ffp->stat.avdelay = (float)delay;
    ffp->stat.avdiff = (float)diff;
    return delay;
}

static void update_video_pts(FFStreamState* is, double pts, int serial) {
    set_clock(&is->vidclk, pts, serial);
    sync_clock_to_slave(&is->extclk, &is->vidclk);
}

static void video_image_display(FFEngine* ffp, FFStreamState* is) {
    FFFrame* vp = frame_queue_peek_last(&is->pictq);
    int latest = __atomic_exchange_n(&is->latest_video_seek_load_serial, -1, __ATOMIC_SEQ_CST);
    if (latest == vp->serial) ffp->stat.latest_seek_load_duration = (av_gettime() - is->latest_seek_load_start_at) / 1000;
    if (!vp->bmp) return;
    if (is->subtitle_st && frame_queue_nb_remaining(&is->subpq) > 0) {
        FFFrame* sp = frame_queue_peek(&is->subpq);
        if (!sp->uploaded && vp->pts >= sp->pts + ((float)sp->sub.start_display_time / 1000)) {
            char text[4096] = {0};
            if (sp->sub.num_rects > 0) {
                const AVSubtitleRect* r = sp->sub.rects[0];
                if (r->text) {
                    av_strlcpy(text, r->text, sizeof(text));
                } else if (r->ass) {
                    // The text of an ASS dialogue line follows its eighth comma.
                    const char* p = r->ass;
                    for (int commas = 0; *p && commas < 8; p++)
                        if (*p == ',') commas++;
                    av_strlcpy(text, p, sizeof(text));
                }
            }
            ffp_notify_msg4(ffp, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, text, (int)strlen(text) + 1);
            sp->uploaded = 1;
        }
    }
    ffp->stat.displayed_pts = vp->pts;
    ffp->stat.displayed_serial = vp->serial;
    SDL_VoutDisplayYUVOverlay(ffp->vout, vp->bmp);
    ffp->stat.vfps = SDL_SpeedSamplerAdd(&ffp->stat.vfps_sampler, 0, "vfps");
    ffp->stat.shown_frames++;
    if (!is->first_video_frame_rendered) {
        is->first_video_frame_rendered = 1;
        ffp_notify_msg1(ffp, FFP_MSG_VIDEO_RENDERING_START);
    }
}

static void video_refresh(FFEngine* ffp, FFStreamState* is, double* remaining_time) {
    if (!is->paused && ffp_get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime)
        check_external_clock_speed(is);

    if (is->video_st) {
    retry:
        if (frame_queue_nb_remaining(&is->pictq) > 0) {
            FFFrame* lastvp = frame_queue_peek_last(&is->pictq);
            FFFrame* vp = frame_queue_peek(&is->pictq);
            if (vp->serial != is->videoq.serial) {
                frame_queue_next(&is->pictq);
                goto retry;
            }
            if (lastvp->serial != vp->serial) is->frame_timer = ffp_clock_now();
            if (is->paused) goto display;

            double last_duration = vp_duration(is, lastvp, vp);
            double delay = compute_target_delay(ffp, last_duration, is);
            double time = ffp_clock_now();
            if (std::isnan(is->frame_timer) || time < is->frame_timer) is->frame_timer = time;
            if (time < is->frame_timer + delay) {
                *remaining_time = FFMIN(is->frame_timer + delay - time, *remaining_time);
                goto display;
            }
            atomic_add_double(&is->frame_timer, delay);
            if (delay > 0 && time - is->frame_timer > FFP_AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;

            SDL_LockMutex(is->pictq.mutex);
            if (!std::isnan(vp->pts)) update_video_pts(is, vp->pts, vp->serial);
            SDL_UnlockMutex(is->pictq.mutex);

            if (frame_queue_nb_remaining(&is->pictq) > 1) {
                FFFrame* nextvp = frame_queue_peek_next(&is->pictq);
                double duration = vp_duration(is, vp, nextvp);
                int master_not_video = ffp_get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER;
                double lag = master_not_video ? get_clock(&is->vidclk) - ffp_get_master_clock(is) : 0;
                int allowed = video_lag_drop_allowed(ffp, is) ||
                              (ffp->framedrop == 0 && master_not_video && !std::isnan(lag) && lag < -FFP_MAX_VIDEO_LAG);
                if (!is->step && allowed && time > is->frame_timer + duration) {
                    is->frame_drops_late++;
                    ffp->stat.late_dropped++;
                    frame_queue_next(&is->pictq);
                    goto retry;
                }
            }

            if (is->subtitle_st) {
                while (frame_queue_nb_remaining(&is->subpq) > 0) {
                    FFFrame* sp = frame_queue_peek(&is->subpq);
                    FFFrame* sp2 = frame_queue_nb_remaining(&is->subpq) > 1 ? frame_queue_peek_next(&is->subpq) : nullptr;
                    if (sp->serial != is->subtitleq.serial ||
                        (get_clock_pts(&is->vidclk) > (sp->pts + ((float)sp->sub.end_display_time / 1000))) ||
                        (sp2 && get_clock_pts(&is->vidclk) > (sp2->pts + ((float)sp2->sub.start_display_time / 1000)))) {
                        if (sp->uploaded) ffp_notify_msg4(ffp, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, "", 1);
                        frame_queue_next(&is->subpq);
                    } else {
                        break;
                    }
                }
            }

            frame_queue_next(&is->pictq);
            is->force_refresh = 1;

            SDL_LockMutex(is->play_mutex);
            if (is->step) {
                is->step = 0;
                if (!is->paused) stream_update_pause_l(ffp, is);
            }
            SDL_UnlockMutex(is->play_mutex);
        }
    display:
        if (!ffp->display_disable && is->force_refresh && is->show_mode == SHOW_MODE_VIDEO && is->pictq.rindex_shown)
            video_image_display(ffp, is);
    }
    is->force_refresh = 0;
}

static int video_refresh_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    double remaining_time = 0.0;
    while (!is->abort_request) {
        if (remaining_time > 0.0) av_usleep((int64_t)(remaining_time * 1000000.0));
        remaining_time = FFP_REFRESH_RATE;
        if (is->show_mode != SHOW_MODE_NONE && (!is->paused || is->force_refresh))
            video_refresh(ffp, is, &remaining_time);
    }
    return 0;
}

// ---------------------------------------------------------------- audio

// Accurate seek, audio side: 1 drop this frame, 0 keep it.
static int accurate_seek_audio(FFEngine* ffp, FFStreamState* is, AVFrame* frame) {
    if (!(ffp->enable_accurate_seek && is->audio_accurate_seek_req && !is->seek_req)) return 0;
    if (frame->pts == AV_NOPTS_VALUE) return 0;
    int64_t now = av_gettime_relative() / 1000;
    int64_t target = is->accurate_seek_target_us;
    int64_t apts = av_rescale_q(frame->pts, AVRational{1, frame->sample_rate}, AV_TIME_BASE_Q);
    int64_t aend = apts + av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate);
    SDL_LockMutex(is->accurate_seek_mutex);
    if (is->drop_aframe_count == 0 && is->accurate_seek_start_time <= 0) is->accurate_seek_start_time = now;
    int timed_out = now - is->accurate_seek_start_time > ffp->accurate_seek_timeout;
    if (aend <= target && !timed_out) {
        is->drop_aframe_count++;
        is->accurate_seek_aframe_pts = apts;
        SDL_UnlockMutex(is->accurate_seek_mutex);
        av_log(nullptr, AV_LOG_DEBUG, "audio accurate_seek drop, target=%" PRId64 ", pts=%" PRId64 "\n", target, apts);
        return 1;
    }
    if (timed_out)
        av_log(nullptr, AV_LOG_WARNING, "audio accurate_seek failed: timeout\n");
    else
        av_log(nullptr, AV_LOG_INFO, "audio accurate_seek done, target=%" PRId64 ", pts=%" PRId64 "\n", target, apts);
    is->audio_accurate_seek_req = 0;
    SDL_CondSignal(is->video_accurate_seek_cond);
    int64_t deadline = now + ffp->accurate_seek_timeout;
    while (is->video_accurate_seek_req && !is->abort_request && !is->seek_req && av_gettime_relative() / 1000 < deadline)
        SDL_CondWaitTimeout(is->audio_accurate_seek_cond, is->accurate_seek_mutex, 20);
    int video_pending = is->video_accurate_seek_req;
    int notify = 0;
    if (!video_pending) {
        is->accurate_seek_start_time = 0;
        is->drop_vframe_count = 0;
        is->drop_aframe_count = 0;
        // Whichever side finishes last reports the seek, once.
        notify = !is->accurate_seek_notified;
        is->accurate_seek_notified = 1;
    }
    SDL_UnlockMutex(is->accurate_seek_mutex);
    if (!is->abort_request && notify) ffp_notify_msg2(ffp, FFP_MSG_ACCURATE_SEEK_DONE, (int)(apts / 1000));
    return 0;
}

static int audio_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return AVERROR(ENOMEM);
    for (;;) {
        int got = decoder_decode_frame(ffp, is, &is->auddec, frame, nullptr);
        if (got < 0) break;
        if (!got) continue;
        if (accurate_seek_audio(ffp, is, frame)) {
            av_frame_unref(frame);
            continue;
        }
        AVRational tb = AVRational{1, frame->sample_rate};
        FFFrame* af = frame_queue_peek_writable(&is->sampq);
        if (!af) break;
        af->pts = (frame->pts == AV_NOPTS_VALUE) ? NAN : frame->pts * av_q2d(tb);
        af->pos = frame->pkt_pos;
        af->serial = is->auddec.pkt_serial;
        af->duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
        av_frame_move_ref(af->frame, frame);
        frame_queue_push(&is->sampq);
    }
    av_frame_free(&frame);
    return 0;
}

static int synchronize_audio(FFStreamState* is, int nb_samples) {
    int wanted_nb_samples = nb_samples;
    if (ffp_get_master_sync_type(is) != AV_SYNC_AUDIO_MASTER) {
        double diff = get_clock(&is->audclk) - ffp_get_master_clock(is);
        if (!std::isnan(diff) && fabs(diff) < FFP_AV_NOSYNC_THRESHOLD) {
            is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
            if (is->audio_diff_avg_count < FFP_AUDIO_DIFF_AVG_NB) {
                is->audio_diff_avg_count++;
            } else {
                double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
                if (fabs(avg_diff) >= is->audio_diff_threshold) {
                    wanted_nb_samples = nb_samples + (int)(diff * is->audio_src.freq);
                    int min_nb = nb_samples * (100 - FFP_SAMPLE_CORRECTION_PERCENT_MAX) / 100;
                    int max_nb = nb_samples * (100 + FFP_SAMPLE_CORRECTION_PERCENT_MAX) / 100;
                    wanted_nb_samples = av_clip(wanted_nb_samples, min_nb, max_nb);
                }
            }
        } else {
            is->audio_diff_avg_count = 0;
            is->audio_diff_cum = 0;
        }
    }
    return wanted_nb_samples;
}

static int audio_decode_frame(FFEngine* ffp, FFStreamState* is) {
    if (is->paused || is->step) return -1;
    if (ffp->sync_av_start && is->video_st && !is->viddec.first_frame_decoded &&
        is->viddec.finished != is->videoq.serial) {
        if ((int64_t)SDL_GetTickHR() - is->viddec.start_time_ms < 2000) return -1;
    }
    FFFrame* af;
    do {
        while (frame_queue_nb_remaining(&is->sampq) == 0) {
            if ((av_gettime_relative() - is->audio_callback_time) >
                1000000LL * is->audio_hw_buf_size / is->audio_tgt.bytes_per_sec / 2)
                return -1;
            if (is->abort_request) return -1;
            av_usleep(1000);
        }
        if (!(af = frame_queue_peek_readable(&is->sampq))) return -1;
        frame_queue_next(&is->sampq);
    } while (af->serial != is->audioq.serial);

    AVFrame* f = af->frame;
    int data_size = av_samples_get_buffer_size(nullptr, f->ch_layout.nb_channels, f->nb_samples, (AVSampleFormat)f->format, 1);
    int wanted_nb_samples = synchronize_audio(is, f->nb_samples);

    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&f->ch_layout)) {
        int nb = f->ch_layout.nb_channels;
        av_channel_layout_uninit(&f->ch_layout);
        av_channel_layout_default(&f->ch_layout, nb);
    }

    if (f->format != is->audio_src.fmt || av_channel_layout_compare(&f->ch_layout, &is->audio_src.ch_layout) ||
        f->sample_rate != is->audio_src.freq || (wanted_nb_samples != f->nb_samples && !is->swr_ctx)) {
        swr_free(&is->swr_ctx);
        int ret = swr_alloc_set_opts2(&is->swr_ctx, &is->audio_tgt.ch_layout, is->audio_tgt.fmt, is->audio_tgt.freq,
                                      &f->ch_layout, (AVSampleFormat)f->format, f->sample_rate, 0, nullptr);
        if (ret >= 0 && is->swr_ctx) {
            AVDictionary* opts = nullptr;
            av_dict_copy(&opts, ffp->swr_opts, 0);
            av_opt_set_dict(is->swr_ctx, &opts);
            av_dict_free(&opts);
            AVChannelLayout l51 = AV_CHANNEL_LAYOUT_5POINT1_BACK;
            if (!av_channel_layout_compare(&f->ch_layout, &l51))
                av_opt_set_double(is->swr_ctx, "center_mix_level", ffp->preset_5_1_center_mix_level, 0);
        }
        if (ret < 0 || !is->swr_ctx || swr_init(is->swr_ctx) < 0) {
            char in_name[64] = "", out_name[64] = "";
            av_channel_layout_describe(&f->ch_layout, in_name, sizeof(in_name));
            av_channel_layout_describe(&is->audio_tgt.ch_layout, out_name, sizeof(out_name));
            av_log(nullptr, AV_LOG_ERROR,
                   "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d channels!\n",
                   f->sample_rate, av_get_sample_fmt_name((AVSampleFormat)f->format), f->ch_layout.nb_channels,
                   is->audio_tgt.freq, av_get_sample_fmt_name(is->audio_tgt.fmt), is->audio_tgt.ch_layout.nb_channels);
            (void)in_name;
            (void)out_name;
            swr_free(&is->swr_ctx);
            return -1;
        }
        av_channel_layout_uninit(&is->audio_src.ch_layout);
        av_channel_layout_copy(&is->audio_src.ch_layout, &f->ch_layout);
        is->audio_src.freq = f->sample_rate;
        is->audio_src.fmt = (AVSampleFormat)f->format;
    }

    int resampled_data_size;
    if (is->swr_ctx) {
        const uint8_t** in = (const uint8_t**)f->extended_data;
        int out_count = (int)((int64_t)wanted_nb_samples * is->audio_tgt.freq / f->sample_rate + 256);
        int out_size =
            av_samples_get_buffer_size(nullptr, is->audio_tgt.ch_layout.nb_channels, out_count, is->audio_tgt.fmt, 0);
        if (out_size < 0) return -1;
        if (wanted_nb_samples != f->nb_samples) {
            if (swr_set_compensation(is->swr_ctx,
                                     (wanted_nb_samples - f->nb_samples) * is->audio_tgt.freq / f->sample_rate,
                                     wanted_nb_samples * is->audio_tgt.freq / f->sample_rate) < 0)
                return -1;
        }
        av_fast_malloc(&is->audio_buf1, &is->audio_buf1_size, out_size);
        if (!is->audio_buf1) return AVERROR(ENOMEM);
        int len2 = swr_convert(is->swr_ctx, &is->audio_buf1, out_count, in, f->nb_samples);
        if (len2 < 0) return -1;
        if (len2 == out_count) {
            av_log(nullptr, AV_LOG_WARNING, "audio buffer is probably too small\n");
            if (swr_init(is->swr_ctx) < 0) swr_free(&is->swr_ctx);
        }
        is->audio_buf = is->audio_buf1;
        resampled_data_size = len2 * is->audio_tgt.ch_layout.nb_channels * av_get_bytes_per_sample(is->audio_tgt.fmt);
    } else {
        is->audio_buf = f->data[0];
        resampled_data_size = data_size;
    }

    if (!std::isnan(af->pts))
        is->audio_clock = af->pts + (double)f->nb_samples / f->sample_rate;
    else
        is->audio_clock = NAN;
    is->audio_clock_serial = af->serial;
    if (!is->auddec.first_frame_decoded) {
        av_log(nullptr, AV_LOG_INFO, "avcodec/Audio: first frame decoded\n");
        is->auddec.first_frame_decoded_time = (int64_t)SDL_GetTickHR();
        is->auddec.first_frame_decoded = 1;
        ffp_notify_msg1(ffp, FFP_MSG_AUDIO_FIRST_DECODED);
    }
    return resampled_data_size;
}

static void sdl_audio_callback(void* opaque, Uint8* stream, int len) {
    FFStreamState* is = static_cast<FFStreamState*>(opaque);
    FFEngine* ffp = is->ffp;
    if (!__atomic_load_n(&is->audio_ready, __ATOMIC_ACQUIRE)) {
        // The output may pull before the open call has returned the granted format.
        std::memset(stream, 0, len);
        return;
    }
    is->audio_callback_time = av_gettime_relative();

    if (ffp->pf_playback_rate_changed.exchange(0)) SDL_AoutSetPlaybackRate(ffp->aout, ffp->pf_playback_rate);
    if (ffp->pf_playback_volume_changed.exchange(0)) SDL_AoutSetPlaybackVolume(ffp->aout, ffp->pf_playback_volume);

    // Only decoded samples may move the audio clock: pinning it on filler silence would stop the
    // master clock once the audio ends before the video, and the remaining pictures would crawl.
    bool wrote_samples = false;
    while (len > 0) {
        if (is->audio_buf_index >= (int)is->audio_buf_size) {
            int audio_size = audio_decode_frame(ffp, is);
            if (audio_size < 0) {
                is->audio_buf = nullptr;
                is->audio_buf_size = FFP_AUDIO_MIN_BUFFER_SIZE / is->audio_tgt.frame_size * is->audio_tgt.frame_size;
            } else {
                is->audio_buf_size = audio_size;
                if (!is->first_audio_frame_rendered) {
                    is->first_audio_frame_rendered = 1;
                    ffp_notify_msg1(ffp, FFP_MSG_AUDIO_RENDERING_START);
                }
            }
            is->audio_buf_index = 0;
        }
        if (is->auddec.pkt_serial != is->audioq.serial) {
            // A seek flushed the queue: what is buffered belongs to the old position.
            is->audio_buf_index = is->audio_buf_size;
            std::memset(stream, 0, len);
            break;
        }
        int len1 = (int)is->audio_buf_size - is->audio_buf_index;
        if (len1 > len) len1 = len;
        if (!is->muted && is->audio_buf && is->audio_volume == SDL_MIX_MAXVOLUME) {
            std::memcpy(stream, is->audio_buf + is->audio_buf_index, len1);
        } else {
            std::memset(stream, 0, len1);
            if (!is->muted && is->audio_buf)
                SDL_MixAudio(stream, is->audio_buf + is->audio_buf_index, len1, is->audio_volume);
        }
        if (is->audio_buf) wrote_samples = true;
        len -= len1;
        stream += len1;
        is->audio_buf_index += len1;
    }
    // Filler silence left over is not ahead of the clock.
    is->audio_write_buf_size = is->audio_buf ? is->audio_buf_size - is->audio_buf_index : 0;
    if (wrote_samples && !std::isnan(is->audio_clock)) {
        set_clock_at(&is->audclk,
                     is->audio_clock - (double)is->audio_write_buf_size / is->audio_tgt.bytes_per_sec -
                         SDL_AoutGetLatencySeconds(ffp->aout),
                     is->audio_clock_serial, is->audio_callback_time / 1000000.0);
        sync_clock_to_slave(&is->extclk, &is->audclk);
    }
}

static int audio_open(FFEngine* ffp, FFStreamState* is, const AVChannelLayout* wanted_channel_layout,
                      int wanted_sample_rate, FFAudioParams* audio_hw_params) {
    static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
    static const int next_sample_rates[] = {0, 44100, 48000};
    int next_sample_rate_idx = FF_ARRAY_ELEMS(next_sample_rates) - 1;
    AVChannelLayout wanted = {};
    av_channel_layout_copy(&wanted, wanted_channel_layout);
    int wanted_nb_channels = wanted.nb_channels;
    const char* env = SDL_getenv("SDL_AUDIO_CHANNELS");
    if (env) {
        wanted_nb_channels = atoi(env);
        av_channel_layout_uninit(&wanted);
        av_channel_layout_default(&wanted, wanted_nb_channels);
    }
    if (wanted.order != AV_CHANNEL_ORDER_NATIVE) {
        av_channel_layout_uninit(&wanted);
        av_channel_layout_default(&wanted, wanted_nb_channels);
    }
    wanted_nb_channels = wanted.nb_channels;
    SDL_AudioSpec wanted_spec = {}, spec = {};
    wanted_spec.channels = (Uint8)wanted_nb_channels;
    wanted_spec.freq = wanted_sample_rate;
    if (wanted_spec.freq <= 0 || wanted_spec.channels <= 0) {
        av_log(nullptr, AV_LOG_ERROR, "Invalid sample rate or channel count!\n");
        av_channel_layout_uninit(&wanted);
        return -1;
    }
    while (next_sample_rate_idx && next_sample_rates[next_sample_rate_idx] >= wanted_spec.freq) next_sample_rate_idx--;
    wanted_spec.format = AUDIO_S16SYS;
    wanted_spec.silence = 0;
    wanted_spec.samples = (Uint16)FFMAX(FFP_AUDIO_MIN_BUFFER_SIZE,
                                        2 << av_log2(wanted_spec.freq / SDL_AoutGetAudioPerSecondCallBacks(ffp->aout)));
    wanted_spec.callback = sdl_audio_callback;
    wanted_spec.userdata = is;
    while (SDL_AoutOpenAudio(ffp->aout, &wanted_spec, &spec) < 0) {
        if (is->abort_request) {
            av_channel_layout_uninit(&wanted);
            return -1;
        }
        av_log(nullptr, AV_LOG_WARNING, "SDL_OpenAudio (%d channels, %d Hz): %s\n", wanted_spec.channels,
               wanted_spec.freq, "refused");
        wanted_spec.channels = (Uint8)next_nb_channels[FFMIN(7, wanted_spec.channels)];
        if (!wanted_spec.channels) {
            wanted_spec.freq = next_sample_rates[next_sample_rate_idx--];
            wanted_spec.channels = (Uint8)wanted_nb_channels;
            if (!wanted_spec.freq) {
                av_log(nullptr, AV_LOG_ERROR, "No more combinations to try, audio open failed\n");
                av_channel_layout_uninit(&wanted);
                return -1;
            }
        }
        av_channel_layout_uninit(&wanted);
        av_channel_layout_default(&wanted, wanted_spec.channels);
    }
    if (spec.format != AUDIO_S16SYS) {
        av_log(nullptr, AV_LOG_ERROR, "SDL advised audio format %d is not supported!\n", spec.format);
        av_channel_layout_uninit(&wanted);
        return -1;
    }
    if (spec.channels != wanted_spec.channels) {
        av_channel_layout_uninit(&wanted);
        av_channel_layout_default(&wanted, spec.channels);
        if (wanted.order != AV_CHANNEL_ORDER_NATIVE) {
            av_log(nullptr, AV_LOG_ERROR, "SDL advised channel count %d is not supported!\n", spec.channels);
            av_channel_layout_uninit(&wanted);
            return -1;
        }
    }
    audio_hw_params->fmt = AV_SAMPLE_FMT_S16;
    audio_hw_params->freq = spec.freq;
    av_channel_layout_uninit(&audio_hw_params->ch_layout);
    av_channel_layout_copy(&audio_hw_params->ch_layout, &wanted);
    av_channel_layout_uninit(&wanted);
    audio_hw_params->frame_size =
        av_samples_get_buffer_size(nullptr, audio_hw_params->ch_layout.nb_channels, 1, audio_hw_params->fmt, 1);
    audio_hw_params->bytes_per_sec = av_samples_get_buffer_size(nullptr, audio_hw_params->ch_layout.nb_channels,
                                                                audio_hw_params->freq, audio_hw_params->fmt, 1);
    if (audio_hw_params->bytes_per_sec <= 0 || audio_hw_params->frame_size <= 0) {
        av_log(nullptr, AV_LOG_ERROR, "av_samples_get_buffer_size failed\n");
        return -1;
    }
    SDL_AoutSetDefaultLatencySeconds(ffp->aout, ((double)(2 * spec.size)) / audio_hw_params->bytes_per_sec);
    return (int)spec.size;
}

// ---------------------------------------------------------------- components

static bool codec_option_applies(const char* key, const AVCodec* codec, int media_flag) {
    const AVClass* cc = avcodec_get_class();
    const AVOption* o = av_opt_find((void*)&cc, key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (o && (o->flags & AV_OPT_FLAG_DECODING_PARAM) && (o->flags & media_flag)) return true;
    if (codec->priv_class) {
        const AVOption* p = av_opt_find((void*)&codec->priv_class, key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        if (p) return true;
    }
    return false;
}

// Codec options of the codec category meant for this kind of stream; the engine's own keys
// (forced decoder names) and options of other stream kinds are left out.
static AVDictionary* filter_codec_opts(AVDictionary* opts, AVMediaType type, const AVCodec* codec) {
    AVDictionary* ret = nullptr;
    int flag = type == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM
               : type == AVMEDIA_TYPE_AUDIO ? AV_OPT_FLAG_AUDIO_PARAM
                                            : AV_OPT_FLAG_SUBTITLE_PARAM;
    const AVDictionaryEntry* t = nullptr;
    while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
        if (!strcmp(t->key, "video_forced_codec_name")) continue;
        if (codec_option_applies(t->key, codec, flag)) av_dict_set(&ret, t->key, t->value, 0);
    }
    return ret;
}

static AVCodecContext* make_codec_context(AVStream* st) {
    AVCodecContext* avctx = avcodec_alloc_context3(nullptr);
    if (!avctx) return nullptr;
    if (avcodec_parameters_to_context(avctx, st->codecpar) < 0) {
        avcodec_free_context(&avctx);
        return nullptr;
    }
    avctx->pkt_timebase = st->time_base;
    return avctx;
}

static int stream_component_open(FFEngine* ffp, FFStreamState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (stream_index < 0 || stream_index >= (int)ic->nb_streams) return -1;
    AVStream* st = ic->streams[stream_index];
    AVCodecContext* avctx = make_codec_context(st);
    if (!avctx) return AVERROR(ENOMEM);
    AVDictionary* opts = nullptr;
    int ret = 0;
    const char* forced_codec_name = nullptr;
    const AVCodec* codec = avcodec_find_decoder(avctx->codec_id);
    int hw = 0;
    switch (avctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            is->last_audio_stream = stream_index;
            forced_codec_name = ffp->audio_codec_name;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            is->last_subtitle_stream = stream_index;
            forced_codec_name = ffp->subtitle_codec_name;
            break;
        case AVMEDIA_TYPE_VIDEO:
            is->last_video_stream = stream_index;
            forced_codec_name = ffp->video_codec_name;
            break;
        default: break;
    }
    if (forced_codec_name) codec = avcodec_find_decoder_by_name(forced_codec_name);
    if (!codec) {
        if (forced_codec_name)
            av_log(nullptr, AV_LOG_WARNING, "No codec could be found with name '%s'\n", forced_codec_name);
        else
            av_log(nullptr, AV_LOG_WARNING, "No codec could be found with id %d\n", avctx->codec_id);
        ret = AVERROR(EINVAL);
        goto fail;
    }
    avctx->codec_id = codec->id;
    {
        int stream_lowres = ffp->lowres;
        if (stream_lowres > codec->max_lowres) {
            av_log(avctx, AV_LOG_WARNING, "The maximum value for lowres supported by the decoder is %d\n",
                   codec->max_lowres);
            stream_lowres = codec->max_lowres;
        }
        avctx->lowres = stream_lowres;
        if (ffp->fast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;
        opts = filter_codec_opts(ffp->codec_opts, avctx->codec_type, codec);
        if (!av_dict_get(opts, "threads", nullptr, 0)) av_dict_set(&opts, "threads", "auto", 0);
        if (stream_lowres) av_dict_set_int(&opts, "lowres", stream_lowres, 0);
    }
    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO) hw = ffpipeline_setup_video_codec(ffp->pipeline, ffp, avctx, codec) > 0;
    ret = avcodec_open2(avctx, codec, &opts);
    if (ret < 0 && hw) {
        av_log(nullptr, AV_LOG_WARNING, "hardware decoder could not be opened (%s), using software\n", ffp_err2str(ret).c_str());
        ffpipeline_release_video_codec(ffp->pipeline, avctx);
        avcodec_free_context(&avctx);
        av_dict_free(&opts);
        hw = 0;
        avctx = make_codec_context(st);
        if (!avctx) return AVERROR(ENOMEM);
        avctx->codec_id = codec->id;
        if (ffp->fast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;
        opts = filter_codec_opts(ffp->codec_opts, avctx->codec_type, codec);
        if (!av_dict_get(opts, "threads", nullptr, 0)) av_dict_set(&opts, "threads", "auto", 0);
        ret = avcodec_open2(avctx, codec, &opts);
    }
    if (ret < 0) goto fail;
    {
        const AVDictionaryEntry* t = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        if (t) av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
    }

    is->eof = 0;
    st->discard = AVDISCARD_DEFAULT;
    switch (avctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO: {
            AVChannelLayout ch_layout = {};
            ret = av_channel_layout_copy(&ch_layout, &avctx->ch_layout);
            if (ret < 0) goto fail;
            ret = audio_open(ffp, is, &ch_layout, avctx->sample_rate, &is->audio_tgt);
            av_channel_layout_uninit(&ch_layout);
            if (ret < 0) goto fail;
            is->audio_hw_buf_size = ret;
            is->audio_src.fmt = is->audio_tgt.fmt;
            is->audio_src.freq = is->audio_tgt.freq;
            is->audio_src.frame_size = is->audio_tgt.frame_size;
            is->audio_src.bytes_per_sec = is->audio_tgt.bytes_per_sec;
            av_channel_layout_uninit(&is->audio_src.ch_layout);
            av_channel_layout_copy(&is->audio_src.ch_layout, &is->audio_tgt.ch_layout);
            is->audio_buf_size = 0;
            is->audio_buf_index = 0;
            is->audio_diff_avg_coef = exp(log(0.01) / FFP_AUDIO_DIFF_AVG_NB);
            is->audio_diff_avg_count = 0;
            is->audio_diff_threshold = 2.0 * is->audio_hw_buf_size / is->audio_tgt.bytes_per_sec;
            is->audio_stream = stream_index;
            is->audio_st = st;
            if ((ret = decoder_init(&is->auddec, avctx, &is->audioq, is->continue_read_thread)) < 0) goto fail;
            __atomic_store_n(&is->audio_ready, 1, __ATOMIC_RELEASE);
            if ((ic->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
                !ic->iformat->read_seek) {
                is->auddec.start_pts = st->start_time;
                is->auddec.start_pts_tb = st->time_base;
            }
            ffp_set_audio_codec_info(ffp, "avcodec", codec->name);
            if ((ret = decoder_start(&is->auddec, audio_thread, is, "ff_audio_dec")) < 0) goto out;
            SDL_AoutPauseAudio(ffp->aout, 0);
            break;
        }
        case AVMEDIA_TYPE_VIDEO: {
            is->video_stream = stream_index;
            is->video_st = st;
            if ((ret = decoder_init(&is->viddec, avctx, &is->videoq, is->continue_read_thread)) < 0) goto fail;
            is->node_vdec = ffpipeline_open_video_decoder(ffp->pipeline, ffp, is);
            if (!is->node_vdec) {
                ret = -1;
                is->viddec.avctx = nullptr;
                av_packet_free(&is->viddec.pkt);
                is->video_stream = -1;
                is->video_st = nullptr;
                goto fail;
            }
            if ((ret = decoder_start(&is->viddec, video_thread, is, "ff_video_dec")) < 0) goto out;
            is->queue_attachments_req = 1;
            if (ffp->max_fps >= 0) {
                AVRational rates[2] = {st->avg_frame_rate, st->r_frame_rate};
                for (AVRational r : rates) {
                    if (r.den && r.num) {
                        double fps = av_q2d(r);
                        if (fps > ffp->max_fps && fps < 130.0) {
                            is->is_video_high_fps = 1;
                            av_log(ffp, AV_LOG_WARNING, "fps: %lf (too high)\n", fps);
                        } else {
                            av_log(ffp, AV_LOG_WARNING, "fps: %lf (normal)\n", fps);
                        }
                        break;
                    }
                }
            }
            if (is->is_video_high_fps) {
                is->video_high_rate = 1;
                avctx->skip_frame = FFMAX(avctx->skip_frame, AVDISCARD_NONREF);
                avctx->skip_loop_filter = FFMAX(avctx->skip_loop_filter, AVDISCARD_NONREF);
                avctx->skip_idct = FFMAX(avctx->skip_idct, AVDISCARD_NONREF);
            }
            break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
            if (!ffp->subtitle) {
                ret = -1;
                goto fail;
            }
            is->subtitle_stream = stream_index;
            is->subtitle_st = st;
            if ((ret = decoder_init(&is->subdec, avctx, &is->subtitleq, is->continue_read_thread)) < 0) goto fail;
            ffp_set_subtitle_codec_info(ffp, "avcodec", codec->name);
            if ((ret = decoder_start(&is->subdec, subtitle_thread, is, "ff_subtitle_dec")) < 0) goto out;
            break;
        default: break;
    }
    goto out;

fail:
    if (hw) ffpipeline_release_video_codec(ffp->pipeline, avctx);
    avcodec_free_context(&avctx);
out:
    av_dict_free(&opts);
    return ret;
}

static void stream_component_close(FFEngine* ffp, FFStreamState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (stream_index < 0 || stream_index >= (int)ic->nb_streams) return;
    AVCodecParameters* par = ic->streams[stream_index]->codecpar;
    switch (par->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            decoder_abort(&is->auddec, &is->sampq);
            SDL_AoutCloseAudio(ffp->aout);
            __atomic_store_n(&is->audio_ready, 0, __ATOMIC_RELEASE);
            decoder_destroy(&is->auddec);
            swr_free(&is->swr_ctx);
            av_freep(&is->audio_buf1);
            is->audio_buf1_size = 0;
            is->audio_buf = nullptr;
            break;
        case AVMEDIA_TYPE_VIDEO:
            decoder_abort(&is->viddec, &is->pictq);
            ffpipenode_free_p(&is->node_vdec);
            decoder_destroy(&is->viddec);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            decoder_abort(&is->subdec, &is->subpq);
            decoder_destroy(&is->subdec);
            break;
        default: break;
    }
    ic->streams[stream_index]->discard = AVDISCARD_ALL;
    switch (par->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            is->audio_st = nullptr;
            is->audio_stream = -1;
            break;
        case AVMEDIA_TYPE_VIDEO:
            is->video_st = nullptr;
            is->video_stream = -1;
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            is->subtitle_st = nullptr;
            is->subtitle_stream = -1;
            break;
        default: break;
    }
}

// ---------------------------------------------------------------- read thread

static int seek_to_is(FFEngine* ffp, FFStreamState* is, long msec);

static int decode_interrupt_cb(void* ctx) {
    FFStreamState* is = static_cast<FFStreamState*>(ctx);
    if (is->abort_request) return 1;
    int64_t deadline = __atomic_load_n(&is->io_deadline_us, __ATOMIC_RELAXED);
    if (deadline && av_gettime_relative() > deadline) {
        is->io_timed_out = 1;
        return 1;
    }
    return 0;
}

// Every blocking demuxer call gets a deadline, so that a server that stops answering ends
// in an error instead of a reader blocked for ever.
static void io_arm(FFEngine* ffp, FFStreamState* is, int factor) {
    int64_t d = ffp->rw_timeout_us > 0 ? av_gettime_relative() + ffp->rw_timeout_us * factor + 500000 : 0;
    __atomic_store_n(&is->io_deadline_us, d, __ATOMIC_RELAXED);
}
static void io_disarm(FFStreamState* is) { __atomic_store_n(&is->io_deadline_us, (int64_t)0, __ATOMIC_RELAXED); }

static int stream_has_enough_packets(AVStream* st, int stream_id, FFPacketQueue* queue, int min_frames) {
    return stream_id < 0 || queue->abort_request || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
           queue->nb_packets > min_frames;
}

static int is_realtime(AVFormatContext* s) {
    if (!strcmp(s->iformat->name, "rtp") || !strcmp(s->iformat->name, "rtsp") || !strcmp(s->iformat->name, "sdp"))
        return 1;
    if (s->pb && (!strncmp(s->url, "rtp:", 4) || !strncmp(s->url, "udp:", 4))) return 1;
    return 0;
}

static void stream_seek_l(FFStreamState* is, int64_t pos, int64_t rel, int by_bytes, long msec) {
    // A newer request replaces a pending one: the read thread always lands on the latest target.
    is->seek_pos = pos;
    is->seek_rel = rel;
    is->seek_flags &= ~AVSEEK_FLAG_BYTE;
    if (by_bytes) is->seek_flags |= AVSEEK_FLAG_BYTE;
    is->seek_msec = msec;
    is->seek_gen++;
    is->seek_req = 1;
}

static void stream_seek(FFStreamState* is, int64_t pos, int64_t rel, int by_bytes, long msec) {
    SDL_LockMutex(is->play_mutex);
    stream_seek_l(is, pos, rel, by_bytes, msec);
    SDL_UnlockMutex(is->play_mutex);
    SDL_CondSignal(is->continue_read_thread);
}

// Container tags a 360-degree player looks at (camera calibration and serial among them).
static const char* const kMetaContainerTags[] = {
    "description", "major_brand", "minor_version", "compatible_brands", "vexa_models", "vexa_model",
    "creation_time", "original_format", "original_format-eng", "comment", "comment-eng", "lens_param",
    "device_sn", "cdn_ip"};

static void meta_set_stream_int(AVDictionary** meta, int index, const char* key, int64_t value) {
    char k[64];
    snprintf(k, sizeof(k), "stream.%d.%s", index, key);
    av_dict_set_int(meta, k, value, 0);
}

static void meta_set_stream_str(AVDictionary** meta, int index, const char* key, const char* value) {
    if (!value || !*value) return;
    char k[64];
    snprintf(k, sizeof(k), "stream.%d.%s", index, key);
    av_dict_set(meta, k, value, 0);
}

// One flat dictionary: the container ("format", "duration_us", ..., its tags) and every stream
// under "stream.<index>.<key>". Values the container does not know are left out.
static void fill_meta(FFEngine* ffp, FFStreamState* is) {
    SDL_LockMutex(ffp->meta_mutex);
    av_dict_free(&ffp->meta);
    AVFormatContext* ic = is->ic;
    AVDictionary** meta = &ffp->meta;
    av_dict_set(meta, "format", ic->iformat ? ic->iformat->name : "", 0);
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) av_dict_set_int(meta, "duration_us", ic->duration, 0);
    if (ic->start_time != AV_NOPTS_VALUE) av_dict_set_int(meta, "start_us", ic->start_time, 0);
    if (ic->bit_rate > 0) av_dict_set_int(meta, "bitrate", ic->bit_rate, 0);
    av_dict_set_int(meta, "video", is->video_stream, 0);
    av_dict_set_int(meta, "audio", is->audio_stream, 0);
    av_dict_set_int(meta, "timedtext", is->subtitle_stream, 0);
    av_dict_set_int(meta, "streams", ic->nb_streams, 0);
    for (const char* key : kMetaContainerTags) {
        const AVDictionaryEntry* e = av_dict_get(ic->metadata, key, nullptr, 0);
        if (e && e->value) av_dict_set(meta, key, e->value, 0);
    }
    for (unsigned i = 0; i < ic->nb_streams; i++) {
        const AVStream* st = ic->streams[i];
        const AVCodecParameters* par = st->codecpar;
        const int n = (int)i;
        const char* type = par->codec_type == AVMEDIA_TYPE_VIDEO      ? "video"
                           : par->codec_type == AVMEDIA_TYPE_AUDIO    ? "audio"
                           : par->codec_type == AVMEDIA_TYPE_SUBTITLE ? "timedtext"
                                                                      : "unknown";
        meta_set_stream_str(meta, n, "type", type);
        const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
        meta_set_stream_str(meta, n, "codec_name", avcodec_get_name(par->codec_id));
        if (desc) meta_set_stream_str(meta, n, "codec_long_name", desc->long_name);
        if (par->profile != FF_PROFILE_UNKNOWN) {
            meta_set_stream_int(meta, n, "codec_profile_id", par->profile);
            meta_set_stream_str(meta, n, "codec_profile", avcodec_profile_name(par->codec_id, par->profile));
            if (par->level > 0) meta_set_stream_int(meta, n, "codec_level", par->level);
        }
        int64_t bitrate = par->bit_rate;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            int bps = av_get_bits_per_sample(par->codec_id);
            if (bps > 0) bitrate = (int64_t)bps * par->sample_rate * par->ch_layout.nb_channels;
            if (par->sample_rate > 0) meta_set_stream_int(meta, n, "sample_rate", par->sample_rate);
            if (par->ch_layout.nb_channels > 0) {
                meta_set_stream_int(meta, n, "channels", par->ch_layout.nb_channels);
                if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
                    meta_set_stream_int(meta, n, "channel_layout", (int64_t)par->ch_layout.u.mask);
                char name[64] = "";
                if (av_channel_layout_describe(&par->ch_layout, name, sizeof(name)) > 0)
                    meta_set_stream_str(meta, n, "channel_layout_name", name);
            }
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (par->width > 0) meta_set_stream_int(meta, n, "width", par->width);
            if (par->height > 0) meta_set_stream_int(meta, n, "height", par->height);
            const char* pix = av_get_pix_fmt_name((AVPixelFormat)par->format);
            meta_set_stream_str(meta, n, "codec_pixel_format", pix);
            AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : par->sample_aspect_ratio;
            if (sar.num > 0 && sar.den > 0) {
                meta_set_stream_int(meta, n, "sar_num", sar.num);
                meta_set_stream_int(meta, n, "sar_den", sar.den);
            }
            if (st->avg_frame_rate.num > 0 && st->avg_frame_rate.den > 0) {
                meta_set_stream_int(meta, n, "fps_num", st->avg_frame_rate.num);
                meta_set_stream_int(meta, n, "fps_den", st->avg_frame_rate.den);
            }
            if (st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0) {
                meta_set_stream_int(meta, n, "tbr_num", st->r_frame_rate.num);
                meta_set_stream_int(meta, n, "tbr_den", st->r_frame_rate.den);
            }
        }
        if (bitrate > 0) meta_set_stream_int(meta, n, "bitrate", bitrate);
        const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
        if (lang) meta_set_stream_str(meta, n, "language", lang->value);
    }
    SDL_UnlockMutex(ffp->meta_mutex);
    ffp->stat.bit_rate = ic->bit_rate;
}

// MPEG-TS has only the generic timestamp search, which indexes every packet as a
// key frame and leaves the demuxer just after the IDR, so the decoder would skip a
// whole GOP. Find the first video key packet at or before the target by probing
// further back, then restart reading exactly at that packet's byte position.
static int land_on_key_frame(FFStreamState* is, AVFormatContext* ic, int64_t target, int64_t seek_min, int ret) {
    if (is->video_stream < 0 || !ic->iformat || !(ic->iformat->flags & AVFMT_TS_DISCONT) ||
        ic->iformat->read_seek || ic->iformat->read_seek2 || !ic->pb || (ic->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0)
        return ret;
    AVStream* vst = ic->streams[is->video_stream];
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return ret;
    int64_t margin = AV_TIME_BASE;
    int64_t key_pos = -1;
    for (int attempt = 0; attempt < 4 && !is->abort_request; attempt++, margin *= 2) {
        int64_t ts = target - margin;
        if (avformat_seek_file(ic, -1, INT64_MIN, ts, target, 0) < 0) break;
        // The last key packet at or before the target wins; stop at the first one past it.
        int64_t found_pos = -1;
        int past = 0;
        for (int n = 0; n < 20000 && !is->abort_request; n++) {
            if (av_read_frame(ic, pkt) < 0) break;
            if (pkt->stream_index == is->video_stream && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pos >= 0) {
                int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                if (t != AV_NOPTS_VALUE && av_rescale_q(t, vst->time_base, AV_TIME_BASE_Q) > target) {
                    past = 1;
                    if (found_pos < 0 && key_pos < 0) key_pos = pkt->pos;  // fallback: nothing earlier exists
                    av_packet_unref(pkt);
                    break;
                }
                found_pos = pkt->pos;
            }
            av_packet_unref(pkt);
        }
        if (found_pos >= 0) {
            key_pos = found_pos;
            break;
        }
        if (!past || ts <= seek_min) break;
    }
    av_packet_free(&pkt);
    if (key_pos >= 0 && avformat_seek_file(ic, -1, INT64_MIN, key_pos, INT64_MAX, AVSEEK_FLAG_BYTE) >= 0) return 0;
    // Fall back to where the plain search put us.
    int r = avformat_seek_file(ic, -1, seek_min, target, target, 0);
    return r >= 0 ? r : ret;
}

static void handle_seek(FFEngine* ffp, FFStreamState* is, AVFormatContext* ic) {
    SDL_LockMutex(is->play_mutex);
    int64_t seek_target = is->seek_pos;
    int64_t seek_rel = is->seek_rel;
    int seek_flags = is->seek_flags;
    int gen = is->seek_gen;
    long seek_msec = is->seek_msec;
    SDL_UnlockMutex(is->play_mutex);
    int64_t seek_min = seek_rel > 0 ? seek_target - seek_rel + 2 : INT64_MIN;
    int64_t seek_max = seek_rel < 0 ? seek_target - seek_rel - 2 : INT64_MAX;
    // Accurate seek can only decode forward to its target: land at or before it.
    if (ffp->enable_accurate_seek && !(seek_flags & AVSEEK_FLAG_BYTE) && seek_max > seek_target) seek_max = seek_target;

    toggle_buffering_is(ffp, is, 1);
    ffp_notify_msg3(ffp, FFP_MSG_BUFFERING_PROGRESS, 0, 0);
    io_arm(ffp, is, 2);
    int ret = avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, seek_flags);
    if (ret >= 0 && !(seek_flags & AVSEEK_FLAG_BYTE)) ret = land_on_key_frame(is, ic, seek_target, seek_min, ret);
    io_disarm(is);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "%s: error while seeking\n", is->filename);
    } else {
        if (is->audio_stream >= 0) {
            packet_queue_flush(&is->audioq);
            packet_queue_put_flush(&is->audioq);
            // What the device still holds is the old position: drop it, or it is heard after
            // the seek and holds the audio clock (and the pictures) back while it plays out.
            SDL_AoutFlushAudio(ffp->aout);
        }
        if (is->subtitle_stream >= 0) {
            packet_queue_flush(&is->subtitleq);
            packet_queue_put_flush(&is->subtitleq);
        }
        if (is->video_stream >= 0) {
            if (is->node_vdec) ffpipenode_flush(is->node_vdec);
            packet_queue_flush(&is->videoq);
            packet_queue_put_flush(&is->videoq);
        }
        if (seek_flags & AVSEEK_FLAG_BYTE)
            set_clock(&is->extclk, NAN, 0);
        else
            set_clock(&is->extclk, seek_target / (double)AV_TIME_BASE, 0);
        __atomic_store_n(&is->latest_video_seek_load_serial, is->videoq.serial, __ATOMIC_SEQ_CST);
        is->latest_seek_load_start_at = av_gettime();
    }
    ffp->dcc.current_high_water_mark_in_ms = ffp->dcc.first_high_water_mark_in_ms;
    SDL_LockMutex(is->play_mutex);
    if (is->seek_gen == gen) is->seek_req = 0;
    is->queue_attachments_req = 1;
    is->eof = 0;
    is->completed = 0;
    ffp->error = 0;
    if (ffp->auto_resume) {
        is->pause_req = 0;
        if (ffp->packet_buffering) is->buffering_on = 1;
        ffp->auto_resume = 0;
        stream_update_pause_l(ffp, is);
    }
    if (is->pause_req) step_to_next_frame_l(ffp, is);
    SDL_UnlockMutex(is->play_mutex);

    if (ffp->enable_accurate_seek && ret >= 0) {
        SDL_LockMutex(is->accurate_seek_mutex);
        is->accurate_seek_target_us = seek_target;
        is->accurate_seek_start_time = 0;
        is->drop_aframe_count = 0;
        is->drop_vframe_count = 0;
        is->video_accurate_seek_req = is->video_stream >= 0;
        is->audio_accurate_seek_req = is->audio_stream >= 0;
        is->accurate_seek_notified = 0;
        SDL_CondSignal(is->audio_accurate_seek_cond);
        SDL_CondSignal(is->video_accurate_seek_cond);
        SDL_UnlockMutex(is->accurate_seek_mutex);
    }
    ffp_notify_msg3(ffp, FFP_MSG_SEEK_COMPLETE, (int)seek_msec, ret);
    toggle_buffering_is(ffp, is, 1);
}

static int read_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    AVFormatContext* ic = nullptr;
    int err, ret;
    int st_index[AVMEDIA_TYPE_NB];
    AVPacket* pkt = av_packet_alloc();
    int64_t stream_start_time;
    int pkt_in_play_range = 0;
    const AVDictionaryEntry* t;
    int scan_all_pmts_set = 0;
    int64_t pkt_ts;
    int last_error = 0;
    int video_stream_count = 0, h264_stream_count = 0, first_h264_stream = -1;
    AVDictionary* format_opts = nullptr;

    if (!pkt) {
        last_error = AVERROR(ENOMEM);
        goto fail;
    }
    std::memset(st_index, -1, sizeof(st_index));
    is->last_video_stream = is->video_stream = -1;
    is->last_audio_stream = is->audio_stream = -1;
    is->last_subtitle_stream = is->subtitle_stream = -1;
    is->eof = 0;

    ic = avformat_alloc_context();
    if (!ic) {
        av_log(nullptr, AV_LOG_FATAL, "Could not allocate context.\n");
        last_error = AVERROR(ENOMEM);
        goto fail;
    }
    ic->interrupt_callback.callback = decode_interrupt_cb;
    ic->interrupt_callback.opaque = is;
    // The opener consumes the entries it uses: it gets a copy, so that the stored options are
    // all there again for the next prepare.
    av_dict_copy(&format_opts, ffp->format_opts, 0);
    if (!av_dict_get(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE)) {
        av_dict_set(&format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
        scan_all_pmts_set = 1;
    }
    if (av_stristart(is->filename, "rtmp", nullptr) || av_stristart(is->filename, "rtsp", nullptr)) {
        // "timeout" would make the RTMP client listen; RTSP gets the socket time-out below.
        av_dict_set(&format_opts, "timeout", nullptr, 0);
        if (av_stristart(is->filename, "rtsp", nullptr) && ffp->rw_timeout_us > 0)
            av_dict_set_int(&format_opts, "timeout", ffp->rw_timeout_us, 0);
    }
    if (ffp->iformat_name) {
        is->iformat = av_find_input_format(ffp->iformat_name);
        if (!is->iformat) av_log(nullptr, AV_LOG_WARNING, "unknown input format '%s'\n", ffp->iformat_name);
    }

    io_arm(ffp, is, 2);
    err = hvio_engine_open_input(ffp, &is->io_source, &ic, is->filename, is->iformat, &format_opts);
    io_disarm(is);
    if (err < 0) {
        av_log(nullptr, AV_LOG_ERROR, "%s: %s\n", is->filename, ffp_err2str(err).c_str());
        last_error = err;
        goto fail;
    }
    ffp_notify_msg1(ffp, FFP_MSG_INPUT_OPENED);
    if (scan_all_pmts_set) av_dict_set(&format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
    if ((t = av_dict_get(format_opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)))
        av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
    av_dict_free(&format_opts);
    is->ic = ic;
    if (ffp->genpts) ic->flags |= AVFMT_FLAG_GENPTS;
    av_format_inject_global_side_data(ic);

    {
        int skip_probe = av_stristart(is->filename, "data:", nullptr) != 0 && ic->nb_streams > 0;
        for (unsigned i = 0; skip_probe && i < ic->nb_streams; i++)
            if (ic->streams[i]->codecpar->profile == FF_PROFILE_UNKNOWN) skip_probe = 0;
        if (!skip_probe) {
            io_arm(ffp, is, 3);
            err = avformat_find_stream_info(ic, nullptr);
            io_disarm(is);
            ffp_notify_msg1(ffp, FFP_MSG_STREAM_INFO_FOUND);
            if (err < 0) {
                av_log(nullptr, AV_LOG_WARNING, "%s: could not find codec parameters\n", is->filename);
                last_error = err;
                goto fail;
            }
        } else {
            ffp_notify_msg1(ffp, FFP_MSG_STREAM_INFO_FOUND);
        }
    }
    if (ic->pb) ic->pb->eof_reached = 0;
    // Time seeks only: a position in ms is never a byte offset (MPEG-TS and HLS included).
    ffp->seek_by_bytes = 0;
    is->max_frame_duration = 10.0;
    av_log(ffp, AV_LOG_INFO, "max_frame_duration: %.3f\n", is->max_frame_duration);

    if (ffp->start_time != AV_NOPTS_VALUE) {
        int64_t timestamp = ffp->start_time;
        if (ic->start_time != AV_NOPTS_VALUE) timestamp += ic->start_time;
        ret = avformat_seek_file(ic, -1, INT64_MIN, timestamp, INT64_MAX, 0);
        if (ret < 0)
            av_log(nullptr, AV_LOG_WARNING, "%s: could not seek to position %0.3f\n", is->filename,
                   (double)timestamp / AV_TIME_BASE);
    }
    is->realtime = is_realtime(ic);

    for (unsigned i = 0; i < ic->nb_streams; i++) {
        AVStream* st = ic->streams[i];
        AVMediaType type = st->codecpar->codec_type;
        st->discard = AVDISCARD_ALL;
        if (type >= 0 && ffp->wanted_stream_spec[type] && st_index[type] == -1)
            if (avformat_match_stream_specifier(ic, st, ffp->wanted_stream_spec[type]) > 0) st_index[type] = (int)i;
        if (type == AVMEDIA_TYPE_VIDEO) {
            video_stream_count++;
            if (st->codecpar->codec_id == AV_CODEC_ID_H264) {
                h264_stream_count++;
                if (first_h264_stream < 0) first_h264_stream = (int)i;
            }
        }
    }
    if (video_stream_count > 1 && st_index[AVMEDIA_TYPE_VIDEO] < 0 && first_h264_stream >= 0) {
        st_index[AVMEDIA_TYPE_VIDEO] = first_h264_stream;
        av_log(nullptr, AV_LOG_WARNING, "multiple video stream found, prefer first h264 stream: %d\n", first_h264_stream);
    }
    if (!ffp->video_disable)
        st_index[AVMEDIA_TYPE_VIDEO] =
            av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, st_index[AVMEDIA_TYPE_VIDEO], -1, nullptr, 0);
    if (!ffp->audio_disable)
        st_index[AVMEDIA_TYPE_AUDIO] = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, st_index[AVMEDIA_TYPE_AUDIO],
                                                           st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);
    if (!ffp->video_disable && !ffp->subtitle_disable && ffp->subtitle)
        st_index[AVMEDIA_TYPE_SUBTITLE] = av_find_best_stream(
            ic, AVMEDIA_TYPE_SUBTITLE, st_index[AVMEDIA_TYPE_SUBTITLE],
            st_index[AVMEDIA_TYPE_AUDIO] >= 0 ? st_index[AVMEDIA_TYPE_AUDIO] : st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);

    {
        AVDictionaryEntry* forced = av_dict_get(ffp->codec_opts, "video_forced_codec_name", nullptr, 0);
        if (forced && forced->value[0]) {
            av_freep(&ffp->video_codec_name);
            // Another platform's hardware decoder name means "hardware decoding, please".
            if (!strcmp(forced->value, "h264_vda") || !strcmp(forced->value, "h264_cuvid") ||
                !strcmp(forced->value, "h264_qsv") || !strcmp(forced->value, "h264_vaapi")) {
                ffp->videotoolbox = 1;
            } else {
                ffp->video_codec_name = av_strdup(forced->value);
            }
        }
    }

    if (st_index[AVMEDIA_TYPE_AUDIO] >= 0) stream_component_open(ffp, is, st_index[AVMEDIA_TYPE_AUDIO]);
    ret = -1;
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) ret = stream_component_open(ffp, is, st_index[AVMEDIA_TYPE_VIDEO]);
    is->show_mode = (is->video_stream >= 0) ? SHOW_MODE_VIDEO : SHOW_MODE_RDFT;
    if (st_index[AVMEDIA_TYPE_SUBTITLE] >= 0) stream_component_open(ffp, is, st_index[AVMEDIA_TYPE_SUBTITLE]);
    ffp_notify_msg1(ffp, FFP_MSG_COMPONENTS_OPENED);
    fill_meta(ffp, is);

    if (is->video_stream < 0 && is->audio_stream < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Failed to open file '%s' or configure filtergraph\n", is->filename);
        last_error = AVERROR_STREAM_NOT_FOUND;
        goto fail;
    }
    if (is->audio_stream >= 0) {
        is->audioq.is_buffer_indicator = 1;
        is->buffer_indicator_queue = &is->audioq;
    } else if (is->video_stream >= 0) {
        is->videoq.is_buffer_indicator = 1;
        is->buffer_indicator_queue = &is->videoq;
    }
    if (ffp->infinite_buffer < 0 && is->realtime) ffp->infinite_buffer = 1;

    if (!ffp->start_on_prepared) toggle_pause(ffp, is, 1);
    if (is->video_st && is->video_st.load()->codecpar->width) {
        is->last_picture_width = is->video_st.load()->codecpar->width;
        is->last_picture_height = is->video_st.load()->codecpar->height;
        ffp_notify_msg3(ffp, FFP_MSG_VIDEO_SIZE_CHANGED, is->video_st.load()->codecpar->width, is->video_st.load()->codecpar->height);
        ffp_notify_msg3(ffp, FFP_MSG_SAR_CHANGED, is->video_st.load()->codecpar->sample_aspect_ratio.num,
                        is->video_st.load()->codecpar->sample_aspect_ratio.den);
    }
    ffp->prepared = 1;
    ffp_notify_msg1(ffp, FFP_MSG_PREPARED);
    if (!ffp->start_on_prepared) {
        while (is->pause_req && !is->abort_request) SDL_Delay(20);
    }
    if (ffp->auto_resume) {
        ffp_notify_msg1(ffp, FFP_REQ_START);
        ffp->auto_resume = 0;
    }
    if (ffp->seek_at_start > 0) seek_to_is(ffp, is, ffp->seek_at_start);

    for (;;) {
        if (is->abort_request) break;
        if (is->pause_req != is->last_paused) {
            is->last_paused = is->pause_req.load();
            // RTSP has a pause of its own: the server stops sending while paused.
            if (is->pause_req)
                is->read_pause_return = av_read_pause(ic);
            else
                av_read_play(ic);
        }
        // A seek is taken even while an RTSP stream is paused: a restart after the end is a
        // seek, and a seek while paused is applied by the protocol when playing resumes.
        if (is->seek_req) {
            handle_seek(ffp, is, ic);
            continue;
        }
        if (is->pause_req && (!strcmp(ic->iformat->name, "rtsp") || (ic->pb && !strncmp(is->filename, "mmsh:", 5)))) {
            SDL_Delay(10);
            continue;
        }
        if (is->queue_attachments_req) {
            if (is->video_st && (is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                if ((ret = av_packet_ref(pkt, &is->video_st.load()->attached_pic)) < 0) goto fail;
                packet_queue_put(&is->videoq, pkt);
                packet_queue_put_nullpacket(&is->videoq, pkt, is->video_stream);
            }
            is->queue_attachments_req = 0;
        }

        if (ffp->infinite_buffer < 1 && !is->seek_req &&
            (is->audioq.size + is->videoq.size + is->subtitleq.size > ffp->dcc.max_buffer_size ||
             (stream_has_enough_packets(is->audio_st, is->audio_stream, &is->audioq, ffp->dcc.min_frames) &&
              stream_has_enough_packets(is->video_st, is->video_stream, &is->videoq, ffp->dcc.min_frames) &&
              stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, &is->subtitleq, ffp->dcc.min_frames)))) {
            if (!is->eof) toggle_buffering_is(ffp, is, 0);
            SDL_LockMutex(is->wait_mutex);
            SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 10);
            SDL_UnlockMutex(is->wait_mutex);
            continue;
        }

        if ((!is->paused || is->completed) &&
            (!is->audio_st || (is->auddec.finished == is->audioq.serial && frame_queue_nb_remaining(&is->sampq) == 0)) &&
            (!is->video_st || (is->viddec.finished == is->videoq.serial && frame_queue_nb_remaining(&is->pictq) == 0))) {
            if (ffp->loop != 1 && (!ffp->loop || --ffp->loop)) {
                stream_seek(is, ffp->start_time != AV_NOPTS_VALUE ? ffp->start_time : 0, 0, 0, 0);
            } else if (ffp->autoexit) {
                last_error = AVERROR_EOF;
                goto fail;
            } else {
                update_statistic(ffp, is);
                if (is->completed) {
                    SDL_LockMutex(is->wait_mutex);
                    while (!is->abort_request && !is->seek_req)
                        SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 100);
                    SDL_UnlockMutex(is->wait_mutex);
                    if (!is->abort_request) continue;
                } else {
                    is->completed = 1;
                    ffp->auto_resume = 0;
                    toggle_buffering_is(ffp, is, 0);
                    toggle_pause(ffp, is, 1);
                    if (ffp->error) {
                        av_log(ffp, AV_LOG_INFO, "ffp_toggle_buffering: error: %d\n", ffp->error);
                        ffp_notify_msg1(ffp, FFP_MSG_ERROR);
                    } else {
                        av_log(ffp, AV_LOG_INFO, "ffp_toggle_buffering: completed: OK\n");
                        ffp_notify_msg1(ffp, FFP_MSG_COMPLETED);
                    }
                }
            }
        }

        if (is->eof && ffp->error) {
            // The input already failed; wait for a seek (or the end) instead of blocking again.
            SDL_LockMutex(is->wait_mutex);
            SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 10);
            SDL_UnlockMutex(is->wait_mutex);
            continue;
        }

        io_arm(ffp, is, 2);
        ret = hvio_engine_read_frame(is->io_source, ic, pkt);
        io_disarm(is);
        if (ret < 0) {
            int pb_eof = 0;
            int pb_error = 0;
            if ((ret == AVERROR_EOF || avio_feof(ic->pb)) && !is->eof) {
                check_buffering(ffp, is);
                pb_eof = 1;
            }
            if (ic->pb && ic->pb->error) {
                pb_eof = 1;
                pb_error = ic->pb->error;
            }
            if (ret == AVERROR_EXIT && !is->abort_request) {
                pb_eof = 1;
                pb_error = is->io_timed_out ? AVERROR(ETIMEDOUT) : AVERROR_EXIT;
            }
            if (ret != AVERROR_EOF && ret != AVERROR_EXIT && !ic->pb && ret != AVERROR(EAGAIN)) {
                // Packet-based inputs (RTSP) report network failures only through the result.
                pb_eof = 1;
                pb_error = ret;
            }
            if (pb_eof) {
                if (pb_error) {
                    av_log(ffp, AV_LOG_ERROR, "av_read_frame error: %s\n", ffp_err2str(pb_error).c_str());
                    ffp->error = pb_error;
                } else {
                    ffp->error = 0;
                }
                if (!is->eof) {
                    if (is->video_stream >= 0) packet_queue_put_nullpacket(&is->videoq, pkt, is->video_stream);
                    if (is->audio_stream >= 0) packet_queue_put_nullpacket(&is->audioq, pkt, is->audio_stream);
                    if (is->subtitle_stream >= 0)
                        packet_queue_put_nullpacket(&is->subtitleq, pkt, is->subtitle_stream);
                    is->eof = 1;
                }
                toggle_buffering_is(ffp, is, 0);
            }
            SDL_LockMutex(is->wait_mutex);
            SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 10);
            SDL_UnlockMutex(is->wait_mutex);
            continue;
        } else {
            is->eof = 0;
        }
        if (pkt->flags & HVIO_PKT_FLAG_DISCONTINUITY) {
            if (is->audio_stream >= 0) packet_queue_put_flush(&is->audioq);
            if (is->video_stream >= 0) packet_queue_put_flush(&is->videoq);
            if (is->subtitle_stream >= 0) packet_queue_put_flush(&is->subtitleq);
        }

        stream_start_time = ic->streams[pkt->stream_index]->start_time;
        pkt_ts = pkt->pts == AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        pkt_in_play_range =
            ffp->duration == AV_NOPTS_VALUE ||
            (pkt_ts - (stream_start_time != AV_NOPTS_VALUE ? stream_start_time : 0)) *
                        av_q2d(ic->streams[pkt->stream_index]->time_base) -
                    (double)(ffp->start_time != AV_NOPTS_VALUE ? ffp->start_time : 0) / 1000000 <=
                ((double)ffp->duration / 1000000);
        if (pkt->stream_index == is->audio_stream && pkt_in_play_range) {
            packet_queue_put(&is->audioq, pkt);
        } else if (pkt->stream_index == is->video_stream && pkt_in_play_range &&
                   !(is->video_st && (is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC))) {
            packet_queue_put(&is->videoq, pkt);
        } else if (pkt->stream_index == is->subtitle_stream && pkt_in_play_range) {
            packet_queue_put(&is->subtitleq, pkt);
        } else {
            av_packet_unref(pkt);
        }

        update_statistic(ffp, is);
        if (ffp->packet_buffering) {
            int64_t now = (int64_t)SDL_GetTickHR();
            int first_shown = (!is->video_st || is->first_video_frame_rendered) &&
                              (!is->audio_st || is->first_audio_frame_rendered);
            if (!first_shown) {
                if (now - is->last_buffering_check_ms >= 50) {
                    is->last_buffering_check_ms = now;
                    ffp->dcc.current_high_water_mark_in_ms = ffp->dcc.first_high_water_mark_in_ms;
                    check_buffering(ffp, is);
                }
            } else if (now - is->last_buffering_check_ms >= 500) {
                is->last_buffering_check_ms = now;
                check_buffering(ffp, is);
            }
        }
    }
    av_packet_free(&pkt);
    return 0;

fail:
    av_dict_free(&format_opts);
    if (ic && !is->ic) avformat_close_input(&ic);
    if (!is->ic) hvio_engine_close(&is->io_source);
    av_packet_free(&pkt);
    if (!ffp->prepared || !is->abort_request) {
        ffp->error = last_error ? last_error : -1;
        ffp_notify_msg2(ffp, FFP_MSG_ERROR, 0);
    }
    return 0;
}

// ---------------------------------------------------------------- open / close

static void stream_close(FFEngine* ffp, FFStreamState* is) {
    is->abort_request = 1;
    // The output thread may be inside a consumer's hand-off: have it let go before the join.
    SDL_VoutAbort(ffp->vout);
    packet_queue_abort(&is->videoq);
    packet_queue_abort(&is->audioq);
    packet_queue_abort(&is->subtitleq);
    if (is->accurate_seek_mutex) {
        SDL_LockMutex(is->accurate_seek_mutex);
        is->video_accurate_seek_req = is->audio_accurate_seek_req = 0;
        if (is->video_accurate_seek_cond) SDL_CondSignal(is->video_accurate_seek_cond);
        if (is->audio_accurate_seek_cond) SDL_CondSignal(is->audio_accurate_seek_cond);
        SDL_UnlockMutex(is->accurate_seek_mutex);
    }
    if (is->read_tid) SDL_WaitThread(is->read_tid, nullptr);
    is->read_tid = nullptr;
    if (is->ic) {
        if (is->audio_stream >= 0) stream_component_close(ffp, is, is->audio_stream);
        if (is->video_stream >= 0) stream_component_close(ffp, is, is->video_stream);
        if (is->subtitle_stream >= 0) stream_component_close(ffp, is, is->subtitle_stream);
        avformat_close_input(&is->ic);
    }
    hvio_engine_close(&is->io_source);
    if (is->video_refresh_tid) SDL_WaitThread(is->video_refresh_tid, nullptr);
    is->video_refresh_tid = nullptr;
    packet_queue_destroy(&is->videoq);
    packet_queue_destroy(&is->audioq);
    packet_queue_destroy(&is->subtitleq);
    frame_queue_destroy(&is->pictq);
    frame_queue_destroy(&is->sampq);
    frame_queue_destroy(&is->subpq);
    SDL_DestroyCondP(&is->continue_read_thread);
    SDL_DestroyMutexP(&is->wait_mutex);
    SDL_DestroyMutexP(&is->play_mutex);
    SDL_DestroyMutexP(&is->accurate_seek_mutex);
    SDL_DestroyCondP(&is->video_accurate_seek_cond);
    SDL_DestroyCondP(&is->audio_accurate_seek_cond);
    av_channel_layout_uninit(&is->audio_src.ch_layout);
    av_channel_layout_uninit(&is->audio_tgt.ch_layout);
    av_free(is->filename);
    av_free(is);
}

static FFStreamState* stream_open(FFEngine* ffp, const char* filename) {
    FFStreamState* is = static_cast<FFStreamState*>(av_mallocz(sizeof(FFStreamState)));
    if (!is) return nullptr;
    is->ffp = ffp;
    is->video_stream = is->audio_stream = is->subtitle_stream = -1;
    is->filename = av_strdup(filename);
    is->latest_video_seek_load_serial = -1;
    is->show_mode = SHOW_MODE_NONE;
    is->av_sync_type = AV_SYNC_AUDIO_MASTER;
    is->seek_pos = 0;
    is->frame_timer = NAN;
    if (!is->filename) goto fail;
    // Queues and conditions first: stream_close expects them.
    if (packet_queue_init(&is->videoq) < 0 || packet_queue_init(&is->audioq) < 0 ||
        packet_queue_init(&is->subtitleq) < 0)
        goto fail;
    if (frame_queue_init(&is->pictq, &is->videoq, ffp->pictq_size, 1) < 0) goto fail;
    if (frame_queue_init(&is->subpq, &is->subtitleq, FFP_SUBPICTURE_QUEUE_SIZE, 0) < 0) goto fail;
    if (frame_queue_init(&is->sampq, &is->audioq, FFP_SAMPLE_QUEUE_SIZE, 1) < 0) goto fail;
    if (!(is->continue_read_thread = SDL_CreateCond())) goto fail;
    if (!(is->wait_mutex = SDL_CreateMutex()) || !(is->play_mutex = SDL_CreateMutex()) ||
        !(is->accurate_seek_mutex = SDL_CreateMutex()))
        goto fail;
    if (!(is->video_accurate_seek_cond = SDL_CreateCond()) || !(is->audio_accurate_seek_cond = SDL_CreateCond())) {
        av_log(nullptr, AV_LOG_ERROR, "SDL_CreateCond(): %s\n", "failed");
        ffp->enable_accurate_seek = 0;
    }
    init_clock(&is->vidclk, &is->videoq.serial);
    init_clock(&is->audclk, &is->audioq.serial);
    init_clock(&is->extclk, &is->extclk.serial);
    is->audio_clock_serial = -1;
    if (ffp->startup_volume < 0) av_log(nullptr, AV_LOG_WARNING, "-volume=%d < 0, setting to 0\n", ffp->startup_volume);
    if (ffp->startup_volume > 100)
        av_log(nullptr, AV_LOG_WARNING, "-volume=%d > 100, setting to 100\n", ffp->startup_volume);
    ffp->startup_volume = av_clip(ffp->startup_volume, 0, 100);
    is->audio_volume = av_clip(SDL_MIX_MAXVOLUME * ffp->startup_volume / 100, 0, SDL_MIX_MAXVOLUME);
    is->muted = 0;
    is->pause_req = !ffp->start_on_prepared;

    is->video_refresh_tid = SDL_CreateThreadEx(&is->_video_refresh_tid, video_refresh_thread, is, "ff_vout");
    if (!is->video_refresh_tid) goto fail;
    is->read_tid = SDL_CreateThreadEx(&is->_read_tid, read_thread, is, "ff_read");
    if (!is->read_tid) {
        av_log(nullptr, AV_LOG_FATAL, "SDL_CreateThread(): %s\n", "ff_read");
        goto fail;
    }
    return is;
fail:
    is->abort_request = 1;
    stream_close(ffp, is);
    return nullptr;
}

// ---------------------------------------------------------------- player

FFEngine* ffp_create(void) {
    FFEngine* ffp = static_cast<FFEngine*>(av_mallocz(sizeof(FFEngine)));
    if (!ffp) return nullptr;
    ffp->av_class = &ffp_context_class;
    if (msg_queue_init(&ffp->msg_queue) < 0) {
        av_free(ffp);
        return nullptr;
    }
    ffp->meta_mutex = SDL_CreateMutex();
    ffp->frame_at_time_mutex = SDL_CreateMutex();
    ffp_options_reset(ffp);
    ffp->seek_by_bytes = -1;
    ffp->start_time = AV_NOPTS_VALUE;
    ffp->duration = AV_NOPTS_VALUE;
    ffp->decoder_reorder_pts = -1;
    ffp->show_mode = SHOW_MODE_NONE;
    ffp->auto_rotate = 1;
    ffp->pf_playback_rate = 1.0f;
    ffp->pf_playback_volume = 1.0f;
    ffp->playable_duration_ms = 0;
    av_dict_set(&ffp->swr_preset_opts, "dither_method", "0", 0);
    return ffp;
}

static void ffp_reset_after_close(FFEngine* ffp) {
    ffp->prepared = 0;
    ffp->error = 0;
    ffp->auto_resume = 0;
    ffp->hw_decoder_open = 0;
    ffp->playable_duration_ms = 0;
    std::memset(static_cast<void*>(&ffp->stat), 0, sizeof(ffp->stat));
    av_freep(&ffp->input_filename);
}

void ffp_destroy(FFEngine* ffp) {
    if (!ffp) return;
    ffp_wait_stop_l(ffp);
    ffpipeline_free_p(&ffp->pipeline);
    SDL_AoutFreeP(&ffp->aout);
    SDL_VoutFreeP(&ffp->vout);
    av_dict_free(&ffp->format_opts);
    av_dict_free(&ffp->codec_opts);
    av_dict_free(&ffp->sws_dict);
    av_dict_free(&ffp->player_opts);
    av_dict_free(&ffp->swr_opts);
    av_dict_free(&ffp->swr_preset_opts);
    av_dict_free(&ffp->meta);
    av_freep(&ffp->iformat_name);
    av_freep(&ffp->video_codec_name);
    av_freep(&ffp->audio_codec_name);
    av_freep(&ffp->subtitle_codec_name);
    av_freep(&ffp->video_codec_info);
    av_freep(&ffp->audio_codec_info);
    av_freep(&ffp->subtitle_codec_info);
    av_freep(&ffp->input_filename);
    ffp_frame_at_time_reset(ffp);
    hvio_engine_free(ffp);
    msg_queue_destroy(&ffp->msg_queue);
    SDL_DestroyMutexP(&ffp->meta_mutex);
    SDL_DestroyMutexP(&ffp->frame_at_time_mutex);
    av_free(ffp);
}

void ffp_destroy_p(FFEngine** pffp) {
    if (!pffp) return;
    ffp_destroy(*pffp);
    *pffp = nullptr;
}

static AVDictionary** ffp_get_opt_dict(FFEngine* ffp, int opt_category) {
    switch (opt_category) {
        case FFP_OPT_CATEGORY_FORMAT: return &ffp->format_opts;
        case FFP_OPT_CATEGORY_CODEC: return &ffp->codec_opts;
        case FFP_OPT_CATEGORY_SWS: return &ffp->sws_dict;
        case FFP_OPT_CATEGORY_PLAYER: return &ffp->player_opts;
        case FFP_OPT_CATEGORY_SWR: return &ffp->swr_opts;
        default:
            av_log(ffp, AV_LOG_ERROR, "unknown option category %d\n", opt_category);
            return nullptr;
    }
}

void ffp_set_option(FFEngine* ffp, int opt_category, const char* name, const char* value) {
    if (!ffp || !name) return;
    AVDictionary** dict = ffp_get_opt_dict(ffp, opt_category);
    if (dict) av_dict_set(dict, name, value, 0);
}

void ffp_set_option_int(FFEngine* ffp, int opt_category, const char* name, int64_t value) {
    if (!ffp || !name) return;
    AVDictionary** dict = ffp_get_opt_dict(ffp, opt_category);
    if (dict) av_dict_set_int(dict, name, value, 0);
}

void ffp_set_overlay_format(FFEngine* ffp, int chroma_fourcc) {
    if (!ffp) return;
    switch ((uint32_t)chroma_fourcc) {
        case SDL_FCC_I420:
        case SDL_FCC_YV12:
        case SDL_FCC_RV16:
        case SDL_FCC_RV24:
        case SDL_FCC_RV32:
        case SDL_FCC__ES2:
        case SDL_FCC_I4AL: ffp->overlay_format = (uint32_t)chroma_fourcc; break;
        default: av_log(ffp, AV_LOG_ERROR, "ffp_set_overlay_format: unknown chroma fourcc: %d\n", chroma_fourcc); break;
    }
}

static void ffp_show_dict(FFEngine* ffp, const char* tag, AVDictionary* dict) {
    const AVDictionaryEntry* t = nullptr;
    while ((t = av_dict_get(dict, "", t, AV_DICT_IGNORE_SUFFIX)))
        av_log(ffp, AV_LOG_INFO, "%-*s: %-*s = %s\n", 12, tag, 28, t->key, t->value);
}

int ffp_prepare_async_l(FFEngine* ffp, const char* file_name) {
    assert(ffp);
    assert(!ffp->is);
    assert(file_name);
    if (av_stristart(file_name, "rtmp", nullptr) || av_stristart(file_name, "rtsp", nullptr)) {
        av_log(ffp, AV_LOG_WARNING, "remove 'timeout' option for rtmp.\n");
        av_dict_set(&ffp->format_opts, "timeout", nullptr, 0);
    }
    if (strlen(file_name) + 1 > 1024) av_log(ffp, AV_LOG_WARNING, "%s too long url\n", __func__);

    av_log(nullptr, AV_LOG_INFO, "===== versions =====\n");
    av_log(nullptr, AV_LOG_INFO, "%-*s: %s\n", 13, "engine", ffp_get_version());
    av_log(nullptr, AV_LOG_INFO, "%-*s: %u\n", 13, "libavformat", avformat_version());
    av_log(nullptr, AV_LOG_INFO, "%-*s: %u\n", 13, "libavcodec", avcodec_version());
    av_log(nullptr, AV_LOG_INFO, "===== options =====\n");
    ffp_show_dict(ffp, "player-opts", ffp->player_opts);
    ffp_show_dict(ffp, "format-opts", ffp->format_opts);
    ffp_show_dict(ffp, "codec-opts ", ffp->codec_opts);
    ffp_show_dict(ffp, "sws-opts   ", ffp->sws_dict);
    ffp_show_dict(ffp, "swr-opts   ", ffp->swr_opts);
    av_log(nullptr, AV_LOG_INFO, "===================\n");

    ffp_options_apply(ffp, ffp->player_opts);
    // Network inputs time out unless told otherwise ("rw_timeout", microseconds, as FFmpeg's own).
    {
        const AVDictionaryEntry* t = av_dict_get(ffp->format_opts, "rw_timeout", nullptr, 0);
        int is_network = strstr(file_name, "://") && !av_stristart(file_name, "file:", nullptr);
        if (t)
            ffp->rw_timeout_us = strtoll(t->value, nullptr, 10);
        else
            ffp->rw_timeout_us = is_network ? FFP_DEFAULT_NET_TIMEOUT_US : 0;
        if (is_network && !t && ffp->rw_timeout_us > 0 && !av_stristart(file_name, "rtsp", nullptr))
            av_dict_set_int(&ffp->format_opts, "rw_timeout", ffp->rw_timeout_us, 0);
        if (t && av_stristart(file_name, "rtsp", nullptr)) av_dict_set(&ffp->format_opts, "rw_timeout", nullptr, 0);
    }
    if (!ffp->aout) {
        ffp->aout = ffpipeline_open_audio_output(ffp->pipeline, ffp);
        if (!ffp->aout) return -1;
    }
    if (ffp->pf_playback_volume_changed) {
        SDL_AoutSetPlaybackVolume(ffp->aout, ffp->pf_playback_volume);
        ffp->pf_playback_volume_changed = 0;
    }
    ffp_reset_after_close(ffp);
    file_name = hvio_engine_long_url(ffp, file_name);
    FFStreamState* is = stream_open(ffp, file_name);
    if (!is) {
        av_log(nullptr, AV_LOG_WARNING, "ffp_prepare_async_l: stream_open failed OOM\n");
        return -2;
    }
    ffp->is = is;
    ffp->input_filename = av_strdup(file_name);
    return 0;
}

int ffp_start_from_l(FFEngine* ffp, long msec) {
    if (!ffp || !ffp->is) return -4;
    ffp->auto_resume = 1;
    toggle_buffering_is(ffp, ffp->is, 1);
    ffp_seek_to_l(ffp, msec);
    return 0;
}

int ffp_start_l(FFEngine* ffp) {
    if (!ffp || !ffp->is) return -4;
    toggle_pause(ffp, ffp->is, 0);
    return 0;
}

int ffp_pause_l(FFEngine* ffp) {
    if (!ffp || !ffp->is) return -4;
    toggle_pause(ffp, ffp->is, 1);
    return 0;
}

int ffp_is_paused_l(FFEngine* ffp) {
    if (!ffp || !ffp->is) return 1;
    return ffp->is->paused;
}

int ffp_stop_l(FFEngine* ffp) {
    if (!ffp) return -1;
    FFStreamState* is = ffp->is;
    if (is) {
        is->abort_request = 1;
        toggle_pause(ffp, is, 1);
    }
    msg_queue_abort(&ffp->msg_queue);
    if (is && is->accurate_seek_mutex) {
        SDL_LockMutex(is->accurate_seek_mutex);
        is->audio_accurate_seek_req = 0;
        is->video_accurate_seek_req = 0;
        if (is->audio_accurate_seek_cond) SDL_CondSignal(is->audio_accurate_seek_cond);
        if (is->video_accurate_seek_cond) SDL_CondSignal(is->video_accurate_seek_cond);
        SDL_UnlockMutex(is->accurate_seek_mutex);
    }
    return 0;
}

FFStreamState* ffp_detach_stream_l(FFEngine* ffp) {
    if (!ffp) return nullptr;
    FFStreamState* is = ffp->is;
    ffp->is = nullptr;
    return is;
}

void ffp_close_detached(FFEngine* ffp, FFStreamState* is) {
    if (!ffp || !is) return;
    stream_close(ffp, is);
    ffp_reset_after_close(ffp);
}

int ffp_wait_stop_l(FFEngine* ffp) {
    if (!ffp) return -1;
    ffp_stop_l(ffp);
    FFStreamState* is = ffp_detach_stream_l(ffp);
    if (is) ffp_close_detached(ffp, is);
    return 0;
}

static int seek_to_is(FFEngine* ffp, FFStreamState* is, long msec) {
    int64_t seek_pos = av_rescale(msec, 1000, 1);
    int64_t duration = ffp->prepared && is->ic ? is->ic->duration : AV_NOPTS_VALUE;
    if (ffp->enable_accurate_seek && duration > 0 && seek_pos >= duration) {
        toggle_pause(ffp, is, 1);
        // The seek is over (it landed at the end): say so, so that nobody waits for it.
        ffp_notify_msg3(ffp, FFP_MSG_SEEK_COMPLETE, (int)msec, 0);
        ffp_notify_msg1(ffp, FFP_MSG_COMPLETED);
        return 0;
    }
    int64_t start_time = is->ic ? is->ic->start_time : AV_NOPTS_VALUE;
    if (start_time > 0 && start_time != AV_NOPTS_VALUE) seek_pos += start_time;
    av_log(ffp, AV_LOG_DEBUG, "stream_seek %" PRId64 "(%d) + %" PRId64 ", \n", seek_pos, (int)msec,
           start_time == AV_NOPTS_VALUE ? 0 : start_time);
    stream_seek(is, seek_pos, 0, 0, msec);
    return 0;
}

int ffp_seek_to_l(FFEngine* ffp, long msec) {
    if (!ffp || !ffp->is) return -4;
    return seek_to_is(ffp, ffp->is, msec);
}

long ffp_get_current_position_l(FFEngine* ffp) {
    if (!ffp || !ffp->is) return 0;
    return position_of(ffp, ffp->is);
}

long ffp_get_duration_l(FFEngine* ffp) {
    if (!ffp || !ffp->is || !ffp->is->ic) return 0;
    int64_t d = ffp->is->ic->duration;
    if (d <= 0 || d == AV_NOPTS_VALUE) return 0;
    return (long)av_rescale(d, 1000, AV_TIME_BASE);
}

long ffp_get_playable_duration_l(FFEngine* ffp) {
    if (!ffp) return 0;
    return (long)ffp->playable_duration_ms;
}

void ffp_set_loop(FFEngine* ffp, int loop) {
    if (!ffp) return;
    ffp->loop = loop;
    // Keep it across the option defaults applied when preparing.
    av_dict_set_int(&ffp->player_opts, "loop", loop, 0);
}

int ffp_get_loop(FFEngine* ffp) { return ffp ? ffp->loop : 1; }

int ffp_set_stream_selected(FFEngine* ffp, int stream, int selected) {
    if (!ffp || !ffp->is || !ffp->is->ic) return -1;
    FFStreamState* is = ffp->is;
    AVFormatContext* ic = is->ic;
    if (stream < 0 || stream >= (int)ic->nb_streams) {
        av_log(ffp, AV_LOG_ERROR, "invalid stream index %d >= stream number (%d)\n", stream, ic->nb_streams);
        return -1;
    }
    AVCodecParameters* par = ic->streams[stream]->codecpar;
    if (selected) {
        // Already playing: opening it again would leak its decoder and thread.
        if (stream == is->video_stream || stream == is->audio_stream || stream == is->subtitle_stream) return 0;
        switch (par->codec_type) {
            case AVMEDIA_TYPE_VIDEO:
                if (stream != is->video_stream && is->video_stream >= 0)
                    stream_component_close(ffp, is, is->video_stream);
                break;
            case AVMEDIA_TYPE_AUDIO:
                if (stream != is->audio_stream && is->audio_stream >= 0)
                    stream_component_close(ffp, is, is->audio_stream);
                break;
            case AVMEDIA_TYPE_SUBTITLE:
                if (stream != is->subtitle_stream && is->subtitle_stream >= 0)
                    stream_component_close(ffp, is, is->subtitle_stream);
                break;
            default:
                av_log(ffp, AV_LOG_ERROR, "select invalid stream %d of video type %d\n", stream, par->codec_type);
                return -1;
        }
        return stream_component_open(ffp, is, stream);
    }
    switch (par->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            if (stream == is->video_stream) stream_component_close(ffp, is, is->video_stream);
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (stream == is->audio_stream) stream_component_close(ffp, is, is->audio_stream);
            break;
        case AVMEDIA_TYPE_SUBTITLE:
            if (stream == is->subtitle_stream) stream_component_close(ffp, is, is->subtitle_stream);
            break;
        default:
            av_log(ffp, AV_LOG_ERROR, "select invalid stream %d of audio type %d\n", stream, par->codec_type);
            return -1;
    }
    return 0;
}

float ffp_get_property_float(FFEngine* ffp, int id, float default_value) {
    if (!ffp) return default_value;
    switch (id) {
        case FFP_PROP_FLOAT_VIDEO_DECODE_FRAMES_PER_SECOND: return ffp->stat.vdps;
        case FFP_PROP_FLOAT_VIDEO_OUTPUT_FRAMES_PER_SECOND: return ffp->stat.vfps;
        case FFP_PROP_FLOAT_PLAYBACK_RATE: return ffp->pf_playback_rate;
        case FFP_PROP_FLOAT_AVDELAY: return ffp->stat.avdelay;
        case FFP_PROP_FLOAT_AVDIFF: return ffp->stat.avdiff;
        case FFP_PROP_FLOAT_PLAYBACK_VOLUME: return ffp->pf_playback_volume;
        case FFP_PROP_FLOAT_DROP_FRAME_RATE:
            return ffp->stat.decoded_frames > 0 ? (float)ffp->stat.dropped_frames / (float)ffp->stat.decoded_frames
                                                : 0.0f;
        default: return default_value;
    }
}

void ffp_set_property_float(FFEngine* ffp, int id, float value) {
    if (!ffp) return;
    switch (id) {
        case FFP_PROP_FLOAT_PLAYBACK_RATE: ffp_set_playback_rate(ffp, value); break;
        case FFP_PROP_FLOAT_PLAYBACK_VOLUME: ffp_set_playback_volume(ffp, value); break;
        default: break;
    }
}

int64_t ffp_get_property_int64(FFEngine* ffp, int id, int64_t default_value) {
    if (!ffp) return default_value;
    FFStreamState* is = ffp->is;
    switch (id) {
        case FFP_PROP_INT64_SELECTED_VIDEO_STREAM: return is ? is->video_stream : default_value;
        case FFP_PROP_INT64_SELECTED_AUDIO_STREAM: return is ? is->audio_stream : default_value;
        case FFP_PROP_INT64_SELECTED_TIMEDTEXT_STREAM: return is ? is->subtitle_stream : default_value;
        case FFP_PROP_INT64_VIDEO_DECODER: return ffp->stat.vdec_type;
        case FFP_PROP_INT64_AUDIO_DECODER: return FFP_PROPV_DECODER_AVCODEC;
        case FFP_PROP_INT64_VIDEO_CACHED_DURATION: return ffp->stat.video_cache_duration;
        case FFP_PROP_INT64_AUDIO_CACHED_DURATION: return ffp->stat.audio_cache_duration;
        case FFP_PROP_INT64_VIDEO_CACHED_BYTES: return ffp->stat.video_cache_bytes;
        case FFP_PROP_INT64_AUDIO_CACHED_BYTES: return ffp->stat.audio_cache_bytes;
        case FFP_PROP_INT64_VIDEO_CACHED_PACKETS: return ffp->stat.video_cache_packets;
        case FFP_PROP_INT64_AUDIO_CACHED_PACKETS: return ffp->stat.audio_cache_packets;
        case FFP_PROP_INT64_BIT_RATE: return ffp->stat.bit_rate;
        case FFP_PROP_INT64_TCP_SPEED:
        case FFP_PROP_INT64_ASYNC_STATISTIC_BUF_BACKWARDS:
        case FFP_PROP_INT64_ASYNC_STATISTIC_BUF_FORWARDS:
        case FFP_PROP_INT64_ASYNC_STATISTIC_BUF_CAPACITY:
        case FFP_PROP_INT64_CACHE_STATISTIC_PHYSICAL_POS:
        case FFP_PROP_INT64_CACHE_STATISTIC_FILE_FORWARDS:
        case FFP_PROP_INT64_CACHE_STATISTIC_FILE_POS:
        case FFP_PROP_INT64_CACHE_STATISTIC_COUNT_BYTES:
        case FFP_PROP_INT64_LOGICAL_FILE_SIZE: {
            int64_t v = 0;
            return hvio_engine_property(ffp, id, &v) ? v : default_value;
        }
        case FFP_PROP_INT64_TRAFFIC_STATISTIC_BYTE_COUNT: return 0;
        case FFP_PROP_INT64_LATEST_SEEK_LOAD_DURATION: return ffp->stat.latest_seek_load_duration;
        case FFP_PROP_INT64_DROPPED_FRAMES: return ffp->stat.dropped_frames + ffp->stat.late_dropped;
        case FFP_PROP_INT64_SHOWN_FRAMES: return ffp->stat.shown_frames;
        default: return default_value;
    }
}

void ffp_set_property_int64(FFEngine*, int, int64_t) {}

void ffp_set_playback_rate(FFEngine* ffp, float rate) {
    if (!ffp) return;
    ffp->pf_playback_rate = rate;
    ffp->pf_playback_rate_changed = 1;
}

void ffp_set_playback_volume(FFEngine* ffp, float volume) {
    if (!ffp) return;
    ffp->pf_playback_volume = volume;
    if (ffp->aout) {
        // The output takes it at once (it is thread-safe): the buffer being filled is not left loud.
        SDL_AoutSetPlaybackVolume(ffp->aout, volume);
        ffp->pf_playback_volume_changed = 0;
    } else {
        ffp->pf_playback_volume_changed = 1;
    }
}

static void set_codec_info(char** slot, const char* kind, const char* module, const char* codec) {
    av_freep(slot);
    *slot = av_asprintf("%s, %s", module ? module : "", codec ? codec : "");
    av_log(nullptr, AV_LOG_INFO, "%s: %s\n", kind, *slot ? *slot : "");
}

void ffp_set_video_codec_info(FFEngine* ffp, const char* module, const char* codec) {
    if (ffp) set_codec_info(&ffp->video_codec_info, "VideoCodec", module, codec);
}
void ffp_set_audio_codec_info(FFEngine* ffp, const char* module, const char* codec) {
    if (ffp) set_codec_info(&ffp->audio_codec_info, "AudioCodec", module, codec);
}
void ffp_set_subtitle_codec_info(FFEngine* ffp, const char* module, const char* codec) {
    if (ffp) set_codec_info(&ffp->subtitle_codec_info, "SubtitleCodec", module, codec);
}
