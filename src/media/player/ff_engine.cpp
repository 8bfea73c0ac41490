// Engine record: creation and destruction, start/stop/seek, options, properties and messages.
#include "media/player/ff_engine_internal.h"

#include <string>

#include "base/cli_text.h"

// Default network read/write time-out in microseconds: 10 × 1000 × 1000 = 10,000,000 us, or 10 s.
// It is used only when the caller gave no "rw_timeout" and the URL is a network one.
#define FFP_DEFAULT_NET_TIMEOUT_US (10LL * 1000 * 1000)

static const char* ffp_context_to_name(void*) { return "FFEngine"; }
// Gives av_log a class for the engine record, so messages logged with an FFEngine* as context are
// labelled "FFEngine". It needs av_class to be the record's first field, which ffp_create sets.
static const AVClass ffp_context_class = {"FFEngine", ffp_context_to_name, nullptr, LIBAVUTIL_VERSION_INT};

static int g_global_inited = 0;
static void* g_inject_callback = nullptr;
static int g_log_report = 0;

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

// Log lines carry text from servers and media (segment URIs, file names, HTTP reason
// phrases): control characters are escaped so that none reaches the terminal; only the line's
// own end stays a newline.
static void ffp_log_callback_brief(void* ptr, int level, const char* fmt, va_list vl) {
    // Messages above the current av_log level are dropped before any formatting. For example, at
    // AV_LOG_INFO a debug line costs only this comparison.
    if (level > av_log_get_level()) return;
    char line[1024];
    if (g_log_report) {
        // The prefix ("[hls @ 0x...] ") comes only at the start of a line.
        static thread_local int print_prefix = 1;
        // print_prefix tells av_log_format_line2 whether the previous piece ended a line. It is
        // thread_local, so pieces logged by different engine threads do not switch each other's
        // prefix on or off.
        av_log_format_line2(ptr, level, fmt, vl, line, sizeof(line), &print_prefix);
    } else {
        // Without report mode the message is formatted bare, with no context prefix. Like the
        // branch above, it is cut to 1023 characters.
        vsnprintf(line, sizeof(line), fmt, vl);
    }
    size_t n = strlen(line);
    const bool ends_line = n > 0 && line[n - 1] == '\n';
    // The final newline is taken off before escaping, so that the escaper does not turn it into
    // visible text. It is put back afterwards, so only a newline in the middle of the text gets
    // escaped.
    if (ends_line) line[--n] = '\0';
    std::string safe = cliText_escape(line);
    if (ends_line) safe += '\n';
    fputs(safe.c_str(), stderr);
}

void ffp_global_init(void) {
    // A second call does nothing until ffp_global_uninit clears the flag.
    if (g_global_inited) return;
    avformat_network_init();
    // The callback is installed process-wide. Every av_log call in the process, not only the
    // engine's, goes through the escaping above.
    av_log_set_callback(ffp_log_callback_brief);
    hvav_register_all();
    g_global_inited = 1;
}

void ffp_global_uninit(void) {
    // Only the network init is undone. The log callback stays installed after uninit.
    if (!g_global_inited) return;
    avformat_network_deinit();
    g_global_inited = 0;
}

void ffp_global_set_log_report(int use_report) { g_log_report = use_report; }

void ffp_global_set_log_level(int log_level) {
    int av_level;
    // Engine levels map to FFmpeg levels: 8 and above → quiet, 7 → fatal, 6 → error, 5 → warning,
    // 4 → info, 3 → debug, and anything below 3 (negatives included) → trace. For example, 4 keeps
    // info lines and drops debug ones in the log callback.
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
    // The opaque pointer is kept and also handed on, cast to HvInjectCallback, to the I/O layer's
    // global setting.
    hvio_global_set_inject_callback(reinterpret_cast<HvInjectCallback>(cb));
}

// ---------------------------------------------------------------- player

FFEngine* ffp_create(void) {
    // av_mallocz zeroes the whole record. Every field not set below starts at zero or null, for
    // example is, aout, vout, pipeline, prepared and the stat counters.
    FFEngine* ffp = static_cast<FFEngine*>(av_mallocz(sizeof(FFEngine)));
    if (!ffp) return nullptr;
    ffp->av_class = &ffp_context_class;
    // If the queue cannot be set up, the record is freed before any mutex exists, so nothing else
    // needs releasing.
    if (msg_queue_init(&ffp->msg_queue) < 0) {
        av_free(ffp);
        return nullptr;
    }
    ffp->meta_mutex = SDL_CreateMutex();
    ffp->frame_at_time_mutex = SDL_CreateMutex();
    // The options are reset first. The assignments after it then win for any field the reset also
    // sets.
    ffp_options_reset(ffp);
    ffp->seek_by_bytes = -1;
    ffp->start_time = AV_NOPTS_VALUE;
    ffp->duration = AV_NOPTS_VALUE;
    ffp->decoder_reorder_pts = -1;
    ffp->show_mode = SHOW_MODE_NONE;
    ffp->auto_rotate = 1;
    ffp->pf_playback_rate = 1.0f;
    ffp->pf_playback_volume = 1.0f;
    ffp->vout_latency = 0.f;
    ffp->playable_duration_ms = 0;
    // A preset resampler option, kept apart from the caller's swr_opts. It is freed in
    // ffp_destroy.
    av_dict_set(&ffp->swr_preset_opts, "dither_method", "0", 0);
    return ffp;
}

// Runs both before a new open and after a close, so a later prepare starts unprepared, error-free,
// with zeroed statistics and no stale input name.
static void ffp_reset_after_close(FFEngine* ffp) {
    ffp->prepared = 0;
    ffp->error = 0;
    ffp->auto_resume = 0;
    ffp->hw_decoder_open = 0;
    ffp->playable_duration_ms = 0;
    // The statistics are cleared byte-wise through a void pointer. This includes the atomics and
    // the speed sampler.
    std::memset(static_cast<void*>(&ffp->stat), 0, sizeof(ffp->stat));
    av_freep(&ffp->input_filename);
}

void ffp_destroy(FFEngine* ffp) {
    if (!ffp) return;
    // The stream is stopped and closed first, which joins its threads, so none of them still uses
    // the pipeline, the outputs or the dictionaries freed after it. The message queue and the
    // mutexes go last.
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
    // The frame-at-time state is reset here, while frame_at_time_mutex, destroyed below, still
    // exists.
    ffp_frame_at_time_reset(ffp);
    hvio_engine_free(ffp);
    msg_queue_destroy(&ffp->msg_queue);
    SDL_DestroyMutexP(&ffp->meta_mutex);
    SDL_DestroyMutexP(&ffp->frame_at_time_mutex);
    av_free(ffp);
}

void ffp_destroy_p(FFEngine** pffp) {
    if (!pffp) return;
    // The caller's pointer is set to null after destruction, so a second call through it is a
    // no-op.
    ffp_destroy(*pffp);
    *pffp = nullptr;
}

static AVDictionary** ffp_get_opt_dict(FFEngine* ffp, int opt_category) {
    // Maps categories 1 to 5 to their dictionaries. An unknown category is logged and yields null,
    // so the setters ignore the option.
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
    // Flags 0 mean a later value replaces an earlier one for the same name. A null value removes
    // the entry, as av_dict_set does.
    if (dict) av_dict_set(dict, name, value, 0);
}

void ffp_set_option_int(FFEngine* ffp, int opt_category, const char* name, int64_t value) {
    if (!ffp || !name) return;
    AVDictionary** dict = ffp_get_opt_dict(ffp, opt_category);
    if (dict) av_dict_set_int(dict, name, value, 0);
}

void ffp_set_overlay_format(FFEngine* ffp, int chroma_fourcc) {
    if (!ffp) return;
    // Only the listed fourccs are stored. Any other value is logged, and the previous
    // overlay_format stays.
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
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
    // dictionary in order.
    while ((t = av_dict_get(dict, "", t, AV_DICT_IGNORE_SUFFIX)))
        av_log(ffp, AV_LOG_INFO, "%-*s: %-*s = %s\n", 12, tag, 28, t->key, t->value);
}

int ffp_prepare_async_l(FFEngine* ffp, const char* file_name) {
    assert(ffp);
    // A stream must not be open already. Callers run ffp_wait_stop_l or detach first.
    assert(!ffp->is);
    assert(file_name);
    if (av_stristart(file_name, "rtmp", nullptr) || av_stristart(file_name, "rtsp", nullptr)) {
        av_log(ffp, AV_LOG_WARNING, "remove 'timeout' option for rtmp.\n");
        av_dict_set(&ffp->format_opts, "timeout", nullptr, 0);
    }
    // An over-long URL is only warned about. Preparing goes on with it.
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

    // The player options are turned into the engine's fields only after they have been logged, so
    // the log shows them as the caller gave them.
    ffp_options_apply(ffp, ffp->player_opts);
    // Network inputs time out unless told otherwise ("rw_timeout", microseconds, as FFmpeg's own).
    {
        const AVDictionaryEntry* t = av_dict_get(ffp->format_opts, "rw_timeout", nullptr, 0);
        int is_network = strstr(file_name, "://") && !av_stristart(file_name, "file:", nullptr);
        // A caller's value is parsed as decimal microseconds. Text that does not parse gives 0,
        // which means no time-out.
        if (t)
            ffp->rw_timeout_us = strtoll(t->value, nullptr, 10);
        else
            ffp->rw_timeout_us = is_network ? FFP_DEFAULT_NET_TIMEOUT_US : 0;
        // The 10 s default is written into format_opts only for non-RTSP network URLs. RTSP still
        // gets rw_timeout_us set, but not the option.
        if (is_network && !t && ffp->rw_timeout_us > 0 && !av_stristart(file_name, "rtsp", nullptr))
            av_dict_set_int(&ffp->format_opts, "rw_timeout", ffp->rw_timeout_us, 0);
        // For RTSP a caller's "rw_timeout" is removed from the format options. rw_timeout_us keeps
        // the parsed value.
        if (t && av_stristart(file_name, "rtsp", nullptr)) av_dict_set(&ffp->format_opts, "rw_timeout", nullptr, 0);
    }
    // The audio output is opened once, through the pipeline, and reused by later prepares. Failure
    // returns -1 before anything is opened.
    if (!ffp->aout) {
        ffp->aout = ffpipeline_open_audio_output(ffp->pipeline, ffp);
        if (!ffp->aout) return -1;
    }
    // A volume set while no output existed is applied now, and its pending flag is cleared.
    if (ffp->pf_playback_volume_changed) {
        SDL_AoutSetPlaybackVolume(ffp->aout, ffp->pf_playback_volume);
        ffp->pf_playback_volume_changed = 0;
    }
    ffp_reset_after_close(ffp);
    // From here on, the name returned by hvio_engine_long_url is the one opened and stored in
    // input_filename.
    file_name = hvio_engine_long_url(ffp, file_name);
    FFStreamState* is = stream_open(ffp, file_name);
    if (!is) {
        av_log(nullptr, AV_LOG_WARNING, "ffp_prepare_async_l: stream_open failed OOM\n");
        // -2 is returned when stream_open fails, after the reset above has already cleared the
        // previous state.
        return -2;
    }
    ffp->is = is;
    // The engine keeps its own copy of the name. It is freed by the next reset or by ffp_destroy.
    ffp->input_filename = av_strdup(file_name);
    return 0;
}

int ffp_start_from_l(FFEngine* ffp, long msec) {
    // Each of these controls returns -4 when no stream is open.
    if (!ffp || !ffp->is) return -4;
    // auto_resume is consumed by the read thread. Together with buffering turned on, playback
    // starts once the seek target has buffered.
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
    // With no stream, the player reports itself as paused.
    if (!ffp || !ffp->is) return 1;
    return ffp->is->paused;
}

int ffp_stop_l(FFEngine* ffp) {
    if (!ffp) return -1;
    FFStreamState* is = ffp->is;
    if (is) {
        // Stopping does not join anything. The stream stays attached until it is detached and
        // closed.
        is->abort_request = 1;
        toggle_pause(ffp, is, 1);
    }
    // Aborting the queue means callers blocked on messages no longer wait for events from the
    // stopping stream.
    msg_queue_abort(&ffp->msg_queue);
    if (is && is->accurate_seek_mutex) {
        // Pending accurate seeks are cancelled under their mutex. Both waiting decoder threads are
        // woken so they can see abort_request and exit.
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
    // Only the pointer moves. The stream's threads keep running until ffp_close_detached.
    ffp->is = nullptr;
    return is;
}

void ffp_close_detached(FFEngine* ffp, FFStreamState* is) {
    if (!ffp || !is) return;
    // stream_close joins and frees the stream. The engine's per-open state is then cleared as at a
    // new prepare.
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

int seek_to_is(FFEngine* ffp, FFStreamState* is, long msec) {
    // Milliseconds to microseconds: 1500 ms → 1,500,000 us.
    int64_t seek_pos = av_rescale(msec, 1000, 1);
    // The container duration is trusted only once prepared. Before that it counts as unknown, and
    // the end-of-media shortcut below is skipped.
    int64_t duration = ffp->prepared && is->ic ? is->ic->duration : AV_NOPTS_VALUE;
    // An accurate seek at or past the end does not seek. For example, with a duration of
    // 60,000,000 us and msec 60000, the target of 60,000,000 is not below the duration, so
    // playback pauses and SEEK_COMPLETE then COMPLETED are posted.
    if (ffp->enable_accurate_seek && duration > 0 && seek_pos >= duration) {
        toggle_pause(ffp, is, 1);
        // The seek is over (it landed at the end): say so, so that nobody waits for it.
        ffp_notify_msg3(ffp, FFP_MSG_SEEK_COMPLETE, (int)msec, 0);
        ffp_notify_msg1(ffp, FFP_MSG_COMPLETED);
        return 0;
    }
    int64_t start_time = is->ic ? is->ic->start_time : AV_NOPTS_VALUE;
    // The target is made relative to the container's first timestamp. For example, 1500 ms with a
    // start_time of 2,000,000 us seeks to 3,500,000.
    if (start_time > 0 && start_time != AV_NOPTS_VALUE) seek_pos += start_time;
    av_log(ffp, AV_LOG_DEBUG, "stream_seek %" PRId64 "(%d) + %" PRId64 ", \n", seek_pos, (int)msec,
           start_time == AV_NOPTS_VALUE ? 0 : start_time);
    // Both the position in microseconds and the requested milliseconds are passed on, so the
    // stream can report the seek in the caller's units.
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
    // Microseconds to milliseconds: 90,500,000 → 90,500. Unknown or non-positive durations return
    // 0, as does having no stream.
    return (long)av_rescale(d, 1000, AV_TIME_BASE);
}

long ffp_get_playable_duration_l(FFEngine* ffp) {
    if (!ffp) return 0;
    // This value is maintained elsewhere and is cleared to 0 at each prepare and close.
    return (long)ffp->playable_duration_ms;
}

void ffp_set_loop(FFEngine* ffp, int loop) {
    if (!ffp) return;
    // The value is also written into player_opts, which is applied at the next prepare.
    ffp->loop = loop;
    // Keep it across the option defaults applied when preparing.
    av_dict_set_int(&ffp->player_opts, "loop", loop, 0);
}

// Without an engine, 1 is reported.
int ffp_get_loop(FFEngine* ffp) { return ffp ? ffp->loop : 1; }

int ffp_set_stream_selected(FFEngine* ffp, int stream, int selected) {
    if (!ffp || !ffp->is || !ffp->is->ic) return -1;
    FFStreamState* is = ffp->is;
    AVFormatContext* ic = is->ic;
    // The index must lie between 0 and nb_streams - 1. Errors return -1 without queueing anything.
    if (stream < 0 || stream >= (int)ic->nb_streams) {
        av_log(ffp, AV_LOG_ERROR, "invalid stream index %d >= stream number (%d)\n", stream, ic->nb_streams);
        return -1;
    }
    AVMediaType type = ic->streams[stream]->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) {
        if (selected)
            av_log(ffp, AV_LOG_ERROR, "select invalid stream %d of video type %d\n", stream, type);
        else
            av_log(ffp, AV_LOG_ERROR, "select invalid stream %d of audio type %d\n", stream, type);
        return -1;
    }
    // The read thread owns the demuxer and the decoders: it makes the change between two
    // packets (stream_apply_selections).
    SDL_LockMutex(is->play_mutex);
    // When all 8 slots are used, entries 1 to 7 shift down over the oldest one, and the count
    // drops to 7 so the new request takes the last slot.
    if (is->nb_select_reqs == FF_ARRAY_ELEMS(is->select_reqs)) {
        memmove(&is->select_reqs[0], &is->select_reqs[1], sizeof(is->select_reqs[0]) * (is->nb_select_reqs - 1));
        is->nb_select_reqs--;
    }
    is->select_reqs[is->nb_select_reqs].stream = stream;
    is->select_reqs[is->nb_select_reqs].selected = selected;
    is->nb_select_reqs++;
    SDL_UnlockMutex(is->play_mutex);
    // The signal wakes the read thread, which may be waiting for packet room, so it applies the
    // request without waiting for its next timeout.
    SDL_CondSignal(is->continue_read_thread);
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
        case FFP_PROP_FLOAT_VIDEO_OUTPUT_LATENCY: return ffp->vout_latency;
        case FFP_PROP_FLOAT_DROP_FRAME_RATE:
            // Only early decoder drops count here, divided by decoded frames. For example, 5 / 200
            // = 0.025. No decoded frames gives 0.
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
        case FFP_PROP_FLOAT_VIDEO_OUTPUT_LATENCY:
            // NaN becomes 0, and other values are clamped to 0 to 0.25 s. For example, 0.4 becomes
            // 0.25 and -0.1 becomes 0.
            ffp->vout_latency = std::isnan(value) ? 0.f : FFMAX(0.f, FFMIN(0.25f, value));
            break;
        default: break;
    }
}

int64_t ffp_get_property_int64(FFEngine* ffp, int id, int64_t default_value) {
    if (!ffp) return default_value;
    FFStreamState* is = ffp->is;
    switch (id) {
        // The selected stream indices need an open stream. Otherwise the caller's default is
        // returned.
        case FFP_PROP_INT64_SELECTED_VIDEO_STREAM: return is ? is->video_stream : default_value;
        case FFP_PROP_INT64_SELECTED_AUDIO_STREAM: return is ? is->audio_stream : default_value;
        case FFP_PROP_INT64_SELECTED_TIMEDTEXT_STREAM: return is ? is->subtitle_stream : default_value;
        case FFP_PROP_INT64_VIDEO_DECODER: return ffp->stat.vdec_type;
        // The audio decoder is always reported as avcodec, whatever is open.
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
            // These values come from the I/O layer. When it reports nothing, the caller's default
            // is returned rather than 0.
            return hvio_engine_property(ffp, id, &v) ? v : default_value;
        }
        case FFP_PROP_INT64_TRAFFIC_STATISTIC_BYTE_COUNT: return 0;
        case FFP_PROP_INT64_LATEST_SEEK_LOAD_DURATION: return ffp->stat.latest_seek_load_duration;
        // Unlike the float drop rate, this count also includes frames dropped late in the refresh
        // loop.
        case FFP_PROP_INT64_DROPPED_FRAMES: return ffp->stat.dropped_frames + ffp->stat.late_dropped;
        case FFP_PROP_INT64_SHOWN_FRAMES: return ffp->stat.shown_frames;
        default: return default_value;
    }
}

void ffp_set_property_int64(FFEngine*, int, int64_t) {}

void ffp_set_playback_rate(FFEngine* ffp, float rate) {
    if (!ffp) return;
    ffp->pf_playback_rate = rate;
    // Neither the rate nor the flag is checked or clamped here. Whoever reads the changed flag
    // applies the new rate.
    ffp->pf_playback_rate_changed = 1;
}

void ffp_set_playback_volume(FFEngine* ffp, float volume) {
    if (!ffp) return;
    ffp->pf_playback_volume = volume;
    // With an output open, the volume is applied immediately. Otherwise it waits in
    // pf_playback_volume_changed until ffp_prepare_async_l opens the output.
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
