// Engine video: the video and subtitle decoder threads, picture queueing, refresh and display.
#include "media/player/ff_engine_internal.h"

// Video more than this far behind the master clock is dropped even with "framedrop" 0, so
// that a slow machine shows fewer pictures instead of drifting ever further behind.
#define FFP_MAX_VIDEO_LAG 0.5

// How often a due picture held back for a busy consumer asks again (seconds).
#define FFP_CONSUMER_POLL 0.002

// ---------------------------------------------------------------- video

// The decoder threads pass their own stream state: ffp->is changes under the handle lock.
static int video_rotate_degrees_of(FFStreamState* is) {
    // No state or no video stream gives 0.
    if (!is || !is->video_st) return 0;
    AVStream* st = is->video_st;
    int theta = 0;
    // A display matrix in the side data takes precedence over the "rotate" metadata.
    const uint8_t* dm = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
    if (dm) {
        // av_display_rotation_get gives a counterclockwise angle; negating it gives the clockwise
        // degrees, so -90 becomes 90.
        theta = (int)llround(-av_display_rotation_get((const int32_t*)dm));
    } else {
        AVDictionaryEntry* t = av_dict_get(st->metadata, "rotate", nullptr, 0);
        if (t) theta = atoi(t->value);
    }
    // The sign is dropped before the modulo: metadata 450 becomes 90, and -90 also becomes 90.
    // Anything not a right angle, such as 45, is logged and reported as 0.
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
    // framedrop above 0 always allows lag drops, a negative framedrop allows them unless video is
    // the master, and 0 never does.
    return ffp->framedrop > 0 || (ffp->framedrop != 0 && ffp_get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER);
}

// Decoding slower than real time: skip work in the codec until the video catches up.
static void adapt_lag_skip(FFStreamState* is, double diff) {
    // Levels change with hysteresis: below -2 s the level is 2; below -0.5 s it is at least 1 (2
    // stays 2); above -0.1 s it returns to 0; between -0.5 and -0.1 s it is unchanged. At level 2,
    // a lag of -1.0 s stays at 2.
    int level = is->lag_skip_level;
    if (diff < -2.0)
        level = 2;
    else if (diff < -FFP_MAX_VIDEO_LAG)
        level = FFMAX(level, 1);
    else if (diff > -0.1)
        level = 0;
    // Only a change is logged.
    if (level == is->lag_skip_level) return;
    is->lag_skip_level = level;
    av_log(nullptr, AV_LOG_INFO, "video lag %.3f s: skip level %d\n", diff, level);
}

// The decoder's skipping for the pictures to come: the stream's own setting, raised to the
// lag's or the consumer's level. An accurate seek needs every picture up to its target.
static void apply_skip_level(FFEngine* ffp, FFStreamState* is) {
    // During an accurate seek the level stays 0, so only the stream's base setting applies.
    int level = 0;
    if (!(ffp->enable_accurate_seek && is->video_accurate_seek_req))
        level = FFMAX(is->lag_skip_level, is->consumer_skip.load(std::memory_order_relaxed));
    // Level 2 decodes key pictures only and level 1 skips non-reference pictures; FFMAX keeps a
    // stricter base setting.
    const AVDiscard skip = level == 2 ? AVDISCARD_NONKEY : (level == 1 ? AVDISCARD_NONREF : AVDISCARD_DEFAULT);
    is->viddec.avctx->skip_frame = FFMAX(is->base_skip_frame, skip);
}

// Output thread: one picture decided on, passed over for the consumer or not.
static void note_consumer_pace(FFStreamState* is, int passed) {
    // Decisions are counted in windows of 30. Consumer skipping turns on when at least half of a
    // window (15 of 30) was passed over, and off only after a window with none passed; the
    // counters restart each window.
    constexpr int kWindow = 30;
    is->consumer_window++;
    is->consumer_passed += passed;
    if (is->consumer_window < kWindow) return;
    const int skip = is->consumer_skip.load(std::memory_order_relaxed);
    if (!skip && is->consumer_passed * 2 >= is->consumer_window)
        is->consumer_skip.store(1, std::memory_order_relaxed);
    else if (skip && !is->consumer_passed)
        is->consumer_skip.store(0, std::memory_order_relaxed);
    is->consumer_window = 0;
    is->consumer_passed = 0;
}

// Returns -1 when decoding ends or is aborted, 0 when no picture came out or it was dropped for
// lag, and 1 with a picture kept in frame.
int ffp_get_video_frame(FFEngine* ffp, FFStreamState* is, AVFrame* frame) {
    int got = decoder_decode_frame(ffp, is, &is->viddec, frame, nullptr);
    if (got < 0) return -1;
    if (!got) return 0;
    double dpts = NAN;
    if (frame->pts != AV_NOPTS_VALUE) dpts = av_q2d(is->video_st.load()->time_base) * frame->pts;
    frame->sample_aspect_ratio = av_guess_sample_aspect_ratio(is->ic, is->video_st, frame);
    ffp->stat.decoded_frames++;

    int master = ffp_get_master_sync_type(is);
    // Lag handling needs a non-video master, a known pts and normal playback rather than
    // get_frame_mode.
    if (master != AV_SYNC_VIDEO_MASTER && frame->pts != AV_NOPTS_VALUE && !ffp->get_frame_mode) {
        double diff = dpts - ffp_get_master_clock(is);
        // Lag is measured only when the difference is within the no-sync threshold, the picture
        // belongs to the clock's current serial, and packets are queued.
        int comparable = !std::isnan(diff) && fabs(diff) < FFP_AV_NOSYNC_THRESHOLD &&
                         is->viddec.pkt_serial == is->vidclk.serial && is->videoq.nb_packets;
        if (comparable && !(ffp->enable_accurate_seek && is->video_accurate_seek_req)) adapt_lag_skip(is, diff);
        apply_skip_level(ffp, is);
        // limit starts at framedrop when lag drops are allowed, otherwise 0.
        int limit = video_lag_drop_allowed(ffp, is) ? ffp->framedrop : 0;
        // The lag bar is 0 s when limit is positive or framedrop is negative, otherwise -0.5 s,
        // after subtracting the filter delay.
        int lagging = diff - is->frame_last_filter_delay < (limit > 0 || ffp->framedrop < 0 ? 0 : -FFP_MAX_VIDEO_LAG);
        // With framedrop 0, a picture lagging over 0.5 s is dropped, but at most 4 in a row. With
        // a negative framedrop, up to 120 in a row.
        if (limit <= 0 && ffp->framedrop >= 0) limit = 4;
        if (limit < 0) limit = 120;
        if (comparable && lagging && !(ffp->enable_accurate_seek && is->video_accurate_seek_req)) {
            is->frame_drops_early++;
            is->continuous_frame_drops_early++;
            // Once the limit is exceeded, one picture goes through and the count restarts, so the
            // screen still updates while video lags.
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

// The slot's old overlay is released first. If creation fails, bmp stays null and the slot is
// still marked allocated; a later queue_picture sees the null bmp and tries again.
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
    // NV12 is passed through only with a hardware decoder open; every other case uses the
    // configured overlay format.
    if (frame->format == AV_PIX_FMT_NV12 && ffp->hw_decoder_open) return SDL_FCC_NV12;
#else
    (void)frame;
#endif
    return ffp->overlay_format;
}

// Accurate seek, video side: 1 drop this picture, 0 keep it.
static int accurate_seek_video(FFEngine* ffp, FFStreamState* is, double pts) {
    // 0 (keep) unless accurate seeking is on, a video seek is requested and no newer seek is
    // pending.
    if (!(ffp->enable_accurate_seek && is->video_accurate_seek_req && !is->seek_req)) return 0;
    int64_t now = av_gettime_relative() / 1000;
    int64_t target = is->accurate_seek_target_us;
    int64_t vpts = std::isnan(pts) ? AV_NOPTS_VALUE : (int64_t)(pts * 1000000.0);
    SDL_LockMutex(is->accurate_seek_mutex);
    // The start time is taken at the first picture examined for this seek, when none has been
    // dropped yet.
    if (is->drop_vframe_count == 0 && is->accurate_seek_start_time <= 0) is->accurate_seek_start_time = now;
    // Times here are in milliseconds. With a 5000 ms timeout and a start at 1000, a picture at
    // 6001 is kept and ends the seek.
    int timed_out = now - is->accurate_seek_start_time > ffp->accurate_seek_timeout;
    // A picture without pts is kept and ends the seek, as does one at or past the target.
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
    // The reached position is passed in milliseconds, or 0 when the pts is unknown.
    accurate_seek_side_done(ffp, is, 0, now, vpts == AV_NOPTS_VALUE ? 0 : (int)(vpts / 1000));
    return 0;
}

// Returns -1 only when no writable slot is available; every other drop returns 0, so the decoder
// goes on.
int ffp_queue_picture(FFEngine* ffp, FFStreamState* is, AVFrame* src_frame, double pts, double duration, int64_t pos,
                      int serial) {
    if (accurate_seek_video(ffp, is, pts)) return 0;

    FFFrame* vp = frame_queue_peek_writable(&is->pictq);
    if (!vp) return -1;
    vp->sar = src_frame->sample_aspect_ratio;
    uint32_t fmt = overlay_format_for(ffp, src_frame);
    // A slot is reallocated when it has no overlay, or its size, pixel format or resolved overlay
    // format differs from the new picture's.
    if (!vp->bmp || !vp->allocated || vp->width != src_frame->width || vp->height != src_frame->height ||
        vp->format != src_frame->format || (vp->bmp && vp->bmp->format != SDL_VoutFFmpeg_ResolveFormat(fmt, src_frame->format))) {
        if (is->last_picture_width != src_frame->width || is->last_picture_height != src_frame->height) {
            // Only a change of the picture size is news; filling another slot is not.
            if (is->last_picture_width || is->last_picture_height)
                ffp_notify_msg3(ffp, FFP_MSG_VIDEO_SIZE_CHANGED, src_frame->width, src_frame->height);
            // The first size, from zero, is recorded without a size-change message.
            is->last_picture_width = src_frame->width;
            is->last_picture_height = src_frame->height;
        }
        vp->allocated = 0;
        vp->width = src_frame->width;
        vp->height = src_frame->height;
        vp->format = src_frame->format;
        alloc_picture(ffp, vp, fmt);
    }
    // With no overlay the picture is still queued, timed and shown as nothing; video_image_display
    // skips a null bmp.
    if (vp->bmp) {
        SDL_VoutLockYUVOverlay(vp->bmp);
        int fill = SDL_VoutFillFrameYUVOverlay(vp->bmp, src_frame);
        if (fill >= 0) {
            vp->bmp->sar_num = vp->sar.num;
            vp->bmp->sar_den = vp->sar.den;
        }
        SDL_VoutUnlockYUVOverlay(vp->bmp);
        // A failed fill returns before the push, so the slot stays free for the next picture.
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
    // The push makes the picture visible to the refresh thread.
    frame_queue_push(&is->pictq);
    // The first-decoded notice is sent once per decoder.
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
    // The time base is read once for the thread's whole run.
    AVRational tb = is->video_st.load()->time_base;
    AVRational frame_rate = av_guess_frame_rate(is->ic, is->video_st, nullptr);
    ffp_notify_msg2(ffp, FFP_MSG_VIDEO_ROTATION, video_rotate_degrees_of(is));
    int ret = 0;
    for (;;) {
        ret = ffp_get_video_frame(ffp, is, frame);
        if (ret < 0) break;
        if (!ret) continue;
        // A picture the convert callback rejects is dropped and decoding goes on.
        if (convert && convert(opaque, frame) < 0) {
            av_frame_unref(frame);
            continue;
        }
        // In get_frame_mode, pictures go to the frame-at-time feeder and never reach the picture
        // queue.
        if (ffp->get_frame_mode) {
            ffp_frame_at_time_feed(ffp, is, frame);
            av_frame_unref(frame);
            continue;
        }
        // Duration is one over the frame rate: 30000/1001 gives about 0.0334 s; 0 when no rate is
        // known.
        double duration = (frame_rate.num && frame_rate.den) ? av_q2d(AVRational{frame_rate.den, frame_rate.num}) : 0;
        double pts = (frame->pts == AV_NOPTS_VALUE) ? NAN : frame->pts * av_q2d(tb);
        ret = ffp_queue_picture(ffp, is, frame, pts, duration, frame->pkt_pos, is->viddec.pkt_serial);
        av_frame_unref(frame);
        if (ret < 0) break;
    }
    av_frame_free(&frame);
    // The thread's result is 0 however its loop ended.
    return 0;
}

int video_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    // The whole decode loop runs in the pipeline's decoder node.
    return ffpipenode_run_sync(is->node_vdec);
}

int subtitle_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    for (;;) {
        // The slot is reserved before decoding, so the subtitle is decoded straight into it; a
        // null slot ends the thread.
        FFFrame* sp = frame_queue_peek_writable(&is->subpq);
        if (!sp) break;
        int got = decoder_decode_frame(ffp, is, &is->subdec, nullptr, &sp->sub);
        if (got < 0) break;
        // Only subtitles with format 0 are queued; any other decoded subtitle is freed and its
        // slot reused.
        if (got && sp->sub.format == 0) {
            // Subtitle pts is in AV_TIME_BASE units: 2500000 becomes 2.5 s; unknown becomes 0.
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
    // Within a serial the duration is the pts gap: 1.000 to 1.040 gives 0.04 s. A NaN,
    // non-positive or too-large gap falls back to the picture's own duration; a serial change
    // gives 0.
    if (vp->serial == nextvp->serial) {
        double duration = nextvp->pts - vp->pts;
        if (std::isnan(duration) || duration <= 0 || duration > is->max_frame_duration) return vp->duration;
        return duration;
    }
    return 0.0;
}

// The master clock as it will stand when a picture handed over now reaches the screen.
static double master_clock_at_screen(FFEngine* ffp, FFStreamState* is) {
    // Output latency is scaled to media time: 0.05 s at rate 2 puts the master 0.1 s further on.
    return ffp_get_master_clock(is) + ffp->vout_latency * ffp->pf_playback_rate;
}

// Media seconds as wall-clock seconds at the playback rate.
static double wall_seconds(FFEngine* ffp, double media_seconds) {
    const double rate = ffp->pf_playback_rate;
    // A non-positive rate leaves the value as it is; 0.04 media seconds at rate 2 is 0.02 s.
    return rate > 0 ? media_seconds / rate : media_seconds;
}

// delay: the last picture's duration in wall-clock seconds.
static double compute_target_delay(FFEngine* ffp, double delay, FFStreamState* is) {
    double diff = 0;
    if (ffp_get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER) {
        diff = wall_seconds(ffp, get_clock(&is->vidclk) - master_clock_at_screen(ffp, is));
        // The threshold is the delay clamped into the min/max sync thresholds.
        double sync_threshold = FFMAX(FFP_AV_SYNC_THRESHOLD_MIN, FFMIN(FFP_AV_SYNC_THRESHOLD_MAX, delay));
        if (!std::isnan(diff) && fabs(diff) < FFP_AV_NOSYNC_THRESHOLD) {
            // Video behind by at least the threshold shortens the delay, down to 0: delay 0.04
            // with diff -0.2 shows the next picture at once. Video ahead lengthens it by the
            // difference when the delay exceeds the frame-dup threshold, otherwise doubles it:
            // 0.04 becomes 0.08.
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
    // The external clock is pulled toward the video clock at each update.
    sync_clock_to_slave(&is->extclk, &is->vidclk);
}

static void video_image_display(FFEngine* ffp, FFStreamState* is) {
    FFFrame* vp = frame_queue_peek_last(&is->pictq);
    // The seek-load serial is taken and reset in one step, so the seek-load time is recorded only
    // when the first picture displayed after it carries that serial.
    int latest = __atomic_exchange_n(&is->latest_video_seek_load_serial, -1, __ATOMIC_SEQ_CST);
    if (latest == vp->serial) ffp->stat.latest_seek_load_duration = (av_gettime() - is->latest_seek_load_start_at) / 1000;
    if (!vp->bmp) return;
    if (is->subtitle_st && frame_queue_nb_remaining(&is->subpq) > 0) {
        FFFrame* sp = frame_queue_peek(&is->subpq);
        // A subtitle is sent once the video pts reaches its pts plus its start delay in
        // milliseconds, and only once.
        if (!sp->uploaded && vp->pts >= sp->pts + ((float)sp->sub.start_display_time / 1000)) {
            char text[4096] = {0};
            if (sp->sub.num_rects > 0) {
                const AVSubtitleRect* r = sp->sub.rects[0];
                if (r->text) {
                    av_strlcpy(text, r->text, sizeof(text));
                } else if (r->ass) {
                    // The text of an ASS dialogue line follows its eighth comma.
                    const char* p = r->ass;
                    // For "0,0,Default,,0,0,0,,Hello" the pointer stops after the eighth comma and
                    // the text is "Hello".
                    for (int commas = 0; *p && commas < 8; p++)
                        if (*p == ',') commas++;
                    av_strlcpy(text, p, sizeof(text));
                }
            }
            // The length sent includes the terminating zero.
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

// Picks the next picture of the current serial, waits until it is due and the consumer is ready,
// updates the clocks, drops pictures that are late, expires subtitles, then displays.
// remaining_time is only ever lowered.
static void video_refresh(FFEngine* ffp, FFStreamState* is, double* remaining_time) {
    if (!is->paused && ffp_get_master_sync_type(is) == AV_SYNC_EXTERNAL_CLOCK && is->realtime)
        check_external_clock_speed(is);

    if (is->video_st) {
    retry:
        if (frame_queue_nb_remaining(&is->pictq) > 0) {
            FFFrame* lastvp = frame_queue_peek_last(&is->pictq);
            FFFrame* vp = frame_queue_peek(&is->pictq);
            // Pictures left from before a seek are skipped without display.
            if (vp->serial != is->videoq.serial) {
                frame_queue_next(&is->pictq);
                goto retry;
            }
            // A serial change restarts the frame timer, so the new timeline is timed from now.
            if (lastvp->serial != vp->serial) is->frame_timer = ffp_clock_now();
            if (is->paused) goto display;

            double last_duration = wall_seconds(ffp, vp_duration(is, lastvp, vp));
            double delay = compute_target_delay(ffp, last_duration, is);
            double time = ffp_clock_now();
            // A NaN timer, or one ahead of the present, is pulled back to now.
            if (std::isnan(is->frame_timer) || time < is->frame_timer) is->frame_timer = time;
            if (time < is->frame_timer + delay) {
                *remaining_time = FFMIN(is->frame_timer + delay - time, *remaining_time);
                goto display;
            }
            if (!is->step && !SDL_VoutReady(ffp->vout)) {
                // The consumer has not drawn the last picture yet: handing over this one would
                // replace it unseen. It waits, and the late-picture drop below passes over it
                // once its successor is due, so it is never handed over at all.
                is->consumer_held = 1;
                *remaining_time = FFMIN(FFP_CONSUMER_POLL, *remaining_time);
                return;
            }
            // The timer advances by one picture's delay; if it is still more than the maximum sync
            // threshold behind, it jumps to now rather than catching up in a burst.
            atomic_add_double(&is->frame_timer, delay);
            if (delay > 0 && time - is->frame_timer > FFP_AV_SYNC_THRESHOLD_MAX) is->frame_timer = time;

            // Clocks are updated under the queue mutex.
            SDL_LockMutex(is->pictq.mutex);
            if (!std::isnan(vp->pts)) {
                update_video_pts(is, vp->pts, vp->serial);
                // A picture stepped to while paused (after a seek) is where playback stands,
                // however long decoding up to an accurate seek's target kept the clocks running.
                if (is->step) set_clock(&is->extclk, vp->pts, is->extclk.serial);
            }
            SDL_UnlockMutex(is->pictq.mutex);

            // A late drop needs a successor to measure against; the last queued picture is never
            // dropped here.
            if (frame_queue_nb_remaining(&is->pictq) > 1) {
                FFFrame* nextvp = frame_queue_peek_next(&is->pictq);
                double duration = wall_seconds(ffp, vp_duration(is, vp, nextvp));
                int master_not_video = ffp_get_master_sync_type(is) != AV_SYNC_VIDEO_MASTER;
                double lag = master_not_video ? get_clock(&is->vidclk) - master_clock_at_screen(ffp, is) : 0;
                int allowed = video_lag_drop_allowed(ffp, is) ||
                              (ffp->framedrop == 0 && master_not_video && !std::isnan(lag) && lag < -FFP_MAX_VIDEO_LAG);
                // Held for the consumer: the picture is passed over once the master clock has
                // reached its successor, which would replace it on the screen at once.
                int superseded = is->consumer_held && master_not_video && nextvp->serial == vp->serial &&
                                 !std::isnan(nextvp->pts) && nextvp->pts <= master_clock_at_screen(ffp, is);
                // While stepping, nothing is dropped.
                if (!is->step && ((allowed && time > is->frame_timer + duration) || superseded)) {
                    // Only consumer-held drops count toward the consumer's pace.
                    if (superseded) note_consumer_pace(is, 1);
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
                    // A subtitle expires when its serial is stale, its end time has passed, or the
                    // next one's start time has.
                    if (sp->serial != is->subtitleq.serial ||
                        (get_clock_pts(&is->vidclk) > (sp->pts + ((float)sp->sub.end_display_time / 1000))) ||
                        (sp2 && get_clock_pts(&is->vidclk) > (sp2->pts + ((float)sp2->sub.start_display_time / 1000)))) {
                        // The text is cleared only if this subtitle was sent.
                        if (sp->uploaded) ffp_notify_msg4(ffp, FFP_MSG_TIMED_TEXT_UPDATE, 0, 0, "", 1);
                        frame_queue_next(&is->subpq);
                    } else {
                        break;
                    }
                }
            }

            // The due picture becomes the last shown, and force_refresh has it displayed below.
            frame_queue_next(&is->pictq);
            is->force_refresh = 1;
            // A held picture that was finally handed over counts as not passed over.
            if (is->consumer_held) note_consumer_pace(is, 0);
            is->consumer_held = 0;

            SDL_LockMutex(is->play_mutex);
            // The step flag is cleared under play_mutex once a picture has been shown.
            if (is->step) {
                is->step = 0;
                if (!is->paused) stream_update_pause_l(ffp, is);
            }
            SDL_UnlockMutex(is->play_mutex);
        }
    display:
        // Display needs a forced refresh, video show mode and a picture already shown from the
        // queue.
        if (!ffp->display_disable && is->force_refresh && is->show_mode == SHOW_MODE_VIDEO && is->pictq.rindex_shown)
            video_image_display(ffp, is);
    }
    // Cleared on every pass, so a paused stream redraws only when something asks for it.
    is->force_refresh = 0;
}

int video_refresh_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    double remaining_time = 0.0;
    // Each pass starts from FFP_REFRESH_RATE as an upper bound that video_refresh can lower. While
    // paused without a forced refresh, the loop only sleeps.
    while (!is->abort_request) {
        if (remaining_time > 0.0) av_usleep((int64_t)(remaining_time * 1000000.0));
        remaining_time = FFP_REFRESH_RATE;
        if (is->show_mode != SHOW_MODE_NONE && (!is->paused || is->force_refresh))
            video_refresh(ffp, is, &remaining_time);
    }
    return 0;
}
