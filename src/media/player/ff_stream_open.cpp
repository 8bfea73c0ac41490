// Engine stream state: opening a stream and closing it with all its threads.
#include "media/player/ff_engine_internal.h"

// ---------------------------------------------------------------- open / close

void stream_close(FFEngine* ffp, FFStreamState* is) {
    // abort_request comes first so every thread polling it stops; aborting the packet queues then
    // wakes threads blocked on them.
    is->abort_request = 1;
    // The output thread may be inside a consumer's hand-off: have it let go before the join.
    SDL_VoutAbort(ffp->vout);
    packet_queue_abort(&is->videoq);
    packet_queue_abort(&is->audioq);
    packet_queue_abort(&is->subtitleq);
    // The mutex is null if stream_open failed before creating it. Seek requests are cleared and
    // both conditions signalled, so threads waiting for an accurate seek wake up.
    if (is->accurate_seek_mutex) {
        SDL_LockMutex(is->accurate_seek_mutex);
        is->video_accurate_seek_req = is->audio_accurate_seek_req = 0;
        if (is->video_accurate_seek_cond) SDL_CondSignal(is->video_accurate_seek_cond);
        if (is->audio_accurate_seek_cond) SDL_CondSignal(is->audio_accurate_seek_cond);
        SDL_UnlockMutex(is->accurate_seek_mutex);
    }
    // The read thread uses is->ic, so it is joined before the components and the input are closed.
    if (is->read_tid) SDL_WaitThread(is->read_tid, nullptr);
    is->read_tid = nullptr;
    // Only components with an index of 0 or more are closed; each close resets its index to -1.
    if (is->ic) {
        if (is->audio_stream >= 0) stream_component_close(ffp, is, is->audio_stream);
        if (is->video_stream >= 0) stream_component_close(ffp, is, is->video_stream);
        if (is->subtitle_stream >= 0) stream_component_close(ffp, is, is->subtitle_stream);
        avformat_close_input(&is->ic);
    }
    hvio_engine_close(&is->io_source);
    // The refresh thread exits on abort_request; it is joined before the queues it reads are
    // destroyed.
    if (is->video_refresh_tid) SDL_WaitThread(is->video_refresh_tid, nullptr);
    is->video_refresh_tid = nullptr;
    // Queues, mutexes and conditions are destroyed only once every thread has been joined.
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
    // The state itself is freed; the caller's pointer is dangling from here on.
    av_free(is);
}

// Returns the new state with its refresh and read threads running, or null after a full
// stream_close on any failure.
FFStreamState* stream_open(FFEngine* ffp, const char* filename) {
    // Zeroed allocation leaves every handle null, which the failure path through stream_close
    // relies on.
    FFStreamState* is = static_cast<FFStreamState*>(av_mallocz(sizeof(FFStreamState)));
    if (!is) return nullptr;
    is->ffp = ffp;
    // An index of -1 marks a kind with no open component; stream_close closes only those of 0 or
    // more.
    is->video_stream = is->audio_stream = is->subtitle_stream = -1;
    is->filename = av_strdup(filename);
    is->latest_video_seek_load_serial = -1;
    is->show_mode = SHOW_MODE_NONE;
    is->av_sync_type = AV_SYNC_AUDIO_MASTER;
    is->seek_pos = 0;
    // NAN makes video_refresh start the frame timer at the current time on the first picture.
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
    // Missing accurate-seek conditions are not fatal: accurate seeking is turned off instead.
    if (!(is->video_accurate_seek_cond = SDL_CreateCond()) || !(is->audio_accurate_seek_cond = SDL_CreateCond())) {
        av_log(nullptr, AV_LOG_ERROR, "SDL_CreateCond(): %s\n", "failed");
        ffp->enable_accurate_seek = 0;
    }
    // Each clock watches a queue's serial, so a seek's serial change marks it stale; the external
    // clock watches its own.
    init_clock(&is->vidclk, &is->videoq.serial);
    init_clock(&is->audclk, &is->audioq.serial);
    init_clock(&is->extclk, &is->extclk.serial);
    is->audio_clock_serial = -1;
    if (ffp->startup_volume < 0) av_log(nullptr, AV_LOG_WARNING, "-volume=%d < 0, setting to 0\n", ffp->startup_volume);
    if (ffp->startup_volume > 100)
        av_log(nullptr, AV_LOG_WARNING, "-volume=%d > 100, setting to 100\n", ffp->startup_volume);
    // Out-of-range volume is clipped, 150 to 100. The mixer volume is proportional: 50 with an
    // SDL_MIX_MAXVOLUME of 128 gives 64.
    ffp->startup_volume = av_clip(ffp->startup_volume, 0, 100);
    is->audio_volume = av_clip(SDL_MIX_MAXVOLUME * ffp->startup_volume / 100, 0, SDL_MIX_MAXVOLUME);
    is->muted = 0;
    // Playback starts paused unless start_on_prepared is set.
    is->pause_req = !ffp->start_on_prepared;

    // The refresh thread starts before the read thread; if the read thread cannot be created,
    // stream_close still stops and joins the refresh thread.
    is->video_refresh_tid = SDL_CreateThreadEx(&is->_video_refresh_tid, video_refresh_thread, is, "ff_vout");
    if (!is->video_refresh_tid) goto fail;
    is->read_tid = SDL_CreateThreadEx(&is->_read_tid, read_thread, is, "ff_read");
    if (!is->read_tid) {
        av_log(nullptr, AV_LOG_FATAL, "SDL_CreateThread(): %s\n", "ff_read");
        goto fail;
    }
    return is;
fail:
    // Set before stream_close so any thread already running exits before it is joined.
    is->abort_request = 1;
    stream_close(ffp, is);
    return nullptr;
}
