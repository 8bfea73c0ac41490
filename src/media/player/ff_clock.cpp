// Engine clocks and A/V sync (with the accurate seek's meeting of audio and video), pause and
// buffering, playback statistics.
#include "media/player/ff_engine_internal.h"

// ---------------------------------------------------------------- clocks & sync

int ffp_get_master_sync_type(FFStreamState* is) {
    // A requested master with no stream falls back. Video master falls back to audio, and audio
    // master falls back to the external clock.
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

// Tunes the external clock's speed by buffer level. It lowers the speed one step when any present
// stream has 2 or fewer packets queued, and raises it when every present stream has more than 10.
// Both are bounded by the min and max. Otherwise it moves one step back toward 1.0.
void check_external_clock_speed(FFStreamState* is) {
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

// ---------------------------------------------------------------- accurate seek: audio and video meet

void accurate_seek_side_done(FFEngine* ffp, FFStreamState* is, int audio_side, int64_t now, int pos_ms) {
    // Precondition: accurate_seek_mutex is held, and it is released before returning. audio_side
    // decides which request and condition belong to this side.
    std::atomic<int>& own_req = audio_side ? is->audio_accurate_seek_req : is->video_accurate_seek_req;
    std::atomic<int>& other_req = audio_side ? is->video_accurate_seek_req : is->audio_accurate_seek_req;
    SDL_cond* own_cond = audio_side ? is->audio_accurate_seek_cond : is->video_accurate_seek_cond;
    SDL_cond* other_cond = audio_side ? is->video_accurate_seek_cond : is->audio_accurate_seek_cond;
    own_req = 0;
    // Wakes the other side in case it is waiting for this one.
    SDL_CondSignal(other_cond);
    int64_t deadline = now + ffp->accurate_seek_timeout;
    // While paused the sound output takes nothing, so the sound side cannot arrive: the
    // picture at the target goes to the screen without waiting for it.
    while (other_req && !is->abort_request && !is->seek_req && !(!audio_side && is->pause_req) &&
           av_gettime_relative() / 1000 < deadline)
        SDL_CondWaitTimeout(own_cond, is->accurate_seek_mutex, 20);
    int notify = 0;
    // The side that arrives second finds the other request cleared and resets the shared seek
    // state. accurate_seek_notified stops a second arrival from posting the message again.
    if (!other_req) {
        is->accurate_seek_start_time = 0;
        is->drop_vframe_count = 0;
        is->drop_aframe_count = 0;
        notify = !is->accurate_seek_notified;
        is->accurate_seek_notified = 1;
    }
    SDL_UnlockMutex(is->accurate_seek_mutex);
    // The message is posted only after the mutex is released.
    if (!is->abort_request && notify) ffp_notify_msg2(ffp, FFP_MSG_ACCURATE_SEEK_DONE, pos_ms);
}

// ---------------------------------------------------------------- pause & buffering

// frame_timer is advanced by the refresh thread and shifted by a resume on the caller's thread.
void atomic_add_double(std::atomic<double>* v, double d) {
    // compare_exchange_weak reloads cur on failure, so the loop retries with the latest value
    // until the addition takes effect.
    double cur = v->load();
    while (!v->compare_exchange_weak(cur, cur + d)) {
    }
}

// Functions with the _l suffix expect play_mutex to be held, as toggle_pause and
// toggle_buffering_is do.
static void stream_toggle_pause_l(FFEngine* ffp, FFStreamState* is, int pause_on) {
    if (is->paused && !pause_on) {
        // On resume, frame_timer is moved forward by the time the video clock stood still, so the
        // paused interval is not counted as lateness.
        atomic_add_double(&is->frame_timer, ffp_clock_now() - get_clock_last_updated(&is->vidclk));
        sync_clock_now(&is->vidclk);
        sync_clock_now(&is->audclk);
    } else if (!is->paused && pause_on) {
        // Once the sound has ended the audio clock runs on wall time: freeze it where it is
        // now, not at the last sample written.
        sync_clock_now(&is->audclk);
    }
    sync_clock_now(&is->extclk);
    // Each clock is synced to the current time before being paused, so it stops where it is now.
    set_clock_paused(&is->audclk, pause_on);
    set_clock_paused(&is->vidclk, pause_on);
    set_clock_paused(&is->extclk, pause_on);
    is->paused = pause_on;
    SDL_AoutPauseAudio(ffp->aout, pause_on);
}

void stream_update_pause_l(FFEngine* ffp, FFStreamState* is) {
    // Pause wins while a pause is requested or buffering is on, except during a frame step, which
    // runs unpaused.
    if (!is->step && (is->pause_req || is->buffering_on))
        stream_toggle_pause_l(ffp, is, 1);
    else
        stream_toggle_pause_l(ffp, is, 0);
}

static void toggle_pause_l(FFEngine* ffp, FFStreamState* is, int pause_on) {
    is->pause_req = pause_on;
    // auto_resume follows the user's own request.
    ffp->auto_resume = !pause_on;
    stream_update_pause_l(ffp, is);
    // step is cleared after the update, so a pending frame step does not outlive a pause toggle.
    is->step = 0;
}

void toggle_pause(FFEngine* ffp, FFStreamState* is, int pause_on) {
    SDL_LockMutex(is->play_mutex);
    toggle_pause_l(ffp, is, pause_on);
    SDL_UnlockMutex(is->play_mutex);
}

void step_to_next_frame_l(FFEngine* ffp, FFStreamState* is) {
    // step is set before the update, so a paused stream runs for the step.
    is->step = 1;
    stream_update_pause_l(ffp, is);
}

static void toggle_buffering_is_l(FFEngine* ffp, FFStreamState* is, int on) {
    // Without packet_buffering, the buffering state never changes.
    if (!ffp->packet_buffering) return;
    // Only real transitions change state and post messages, so repeated requests have no effect.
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

void toggle_buffering_is(FFEngine* ffp, FFStreamState* is, int on) {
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
    // Returns -1 for a missing stream or an invalid time base, which callers treat as unknown.
    if (!st || st->time_base.num <= 0 || st->time_base.den <= 0) return -1;
    return av_rescale_q(q->duration, st->time_base, AVRational{1, 1000});
}

void update_statistic(FFEngine* ffp, FFStreamState* is) {
    ffp->stat.video_cache_duration = is->video_st ? queue_cached_ms(&is->videoq, is->video_st) : 0;
    ffp->stat.audio_cache_duration = is->audio_st ? queue_cached_ms(&is->audioq, is->audio_st) : 0;
    ffp->stat.video_cache_bytes = is->videoq.size;
    ffp->stat.audio_cache_bytes = is->audioq.size;
    ffp->stat.video_cache_packets = is->videoq.nb_packets;
    ffp->stat.audio_cache_packets = is->audioq.nb_packets;
}

long position_of(FFEngine* ffp, FFStreamState* is) {
    if (!is || !is->ic) return 0;
    int64_t start_time = is->ic->start_time;
    // The container start time in milliseconds is subtracted from the clock position unless
    // no_time_adjust is set.
    int64_t start_diff = (start_time > 0 && start_time != AV_NOPTS_VALUE) ? av_rescale(start_time, 1000, AV_TIME_BASE) : 0;
    double clock = ffp_get_master_clock(is);
    // A NaN master clock falls back to the seek position.
    int64_t pos = std::isnan(clock) ? ms_from_us(is->seek_pos) : (int64_t)(clock * 1000);
    if (ffp->no_time_adjust) return (long)pos;
    // Positions before the start clamp to 0.
    if (pos < 0 || pos < start_diff) return 0;
    return (long)(pos - start_diff);
}

void check_buffering(FFEngine* ffp, FFStreamState* is) {
    int hwm_in_ms = ffp->dcc.current_high_water_mark_in_ms;
    int64_t buf_time_position = -1;
    int buf_time_percent = -1;
    int buf_size_percent = -1;
    update_statistic(ffp, is);
    if (hwm_in_ms > 0) {
        int64_t a = is->audio_st ? queue_cached_ms(&is->audioq, is->audio_st) : -1;
        int64_t v = is->video_st ? queue_cached_ms(&is->videoq, is->video_st) : -1;
        // cached is the shorter of audio and video when both are positive, otherwise whichever one
        // is positive, and stays -1 when neither is.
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
            // Expresses the cache as a percentage of the high water mark. Example: 500 ms cached
            // against 1000 ms gives 500 * 1005 / 10000 = 50.
            buf_time_percent = (int)av_rescale(cached, 1005, hwm_in_ms * 10);
        }
    }
    int64_t cached_size = (int64_t)is->audioq.size + is->videoq.size;
    if (ffp->dcc.high_water_mark_in_bytes > 0)
        buf_size_percent = (int)av_rescale(cached_size, 1005, (int64_t)ffp->dcc.high_water_mark_in_bytes * 10);

    // The time percentage decides when it is known, otherwise the size percentage does. Reported
    // progress is the smaller of the two when both are known.
    int deciding = buf_time_percent >= 0 ? buf_time_percent : buf_size_percent;
    int buf_percent = deciding;
    if (buf_time_percent >= 0 && buf_size_percent >= 0) buf_percent = FFMIN(buf_time_percent, buf_size_percent);
    if (buf_percent > 0)
        ffp_notify_msg3(ffp, FFP_MSG_BUFFERING_PROGRESS, (int)buf_time_position, buf_percent);

    if (deciding >= 100) {
        // Each time a buffering pass completes, the mark is raised: to the next mark if currently
        // below it, otherwise doubled, capped at the last mark. Example: 1000 with next 3000 gives
        // 3000, and a later pass gives 6000 unless the cap is lower.
        int hwm = hwm_in_ms < ffp->dcc.next_high_water_mark_in_ms ? ffp->dcc.next_high_water_mark_in_ms : hwm_in_ms * 2;
        if (hwm > ffp->dcc.last_high_water_mark_in_ms) hwm = ffp->dcc.last_high_water_mark_in_ms;
        ffp->dcc.current_high_water_mark_in_ms = hwm;
        // Buffering ends only when the indicator queue has packets and each stream has more than 2
        // packets, is absent or is aborted.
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
