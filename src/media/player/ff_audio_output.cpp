// Engine audio: the audio decoder thread, resampling, sync and the sink callback.
#include "media/player/ff_engine_internal.h"

// ---------------------------------------------------------------- audio

// Accurate seek, audio side: 1 drop this frame, 0 keep it.
static int accurate_seek_audio(FFEngine* ffp, FFStreamState* is, AVFrame* frame) {
    // Acts only while an accurate seek wants audio and no newer plain seek is pending. Otherwise
    // every frame is kept. A frame without a timestamp cannot be placed against the target, so it
    // is kept as well.
    if (!(ffp->enable_accurate_seek && is->audio_accurate_seek_req && !is->seek_req)) return 0;
    if (frame->pts == AV_NOPTS_VALUE) return 0;
    int64_t now = av_gettime_relative() / 1000;
    int64_t target = is->accurate_seek_target_us;
    // The decoder has already rescaled audio pts into 1/sample_rate units, so this converts it to
    // microseconds, and aend is where the frame stops. Example: pts 479040 at 48000 Hz gives
    // 9980000 us, and 1024 samples add 21333 us, so the frame ends at 10001333.
    int64_t apts = av_rescale_q(frame->pts, AVRational{1, frame->sample_rate}, AV_TIME_BASE_Q);
    int64_t aend = apts + av_rescale(frame->nb_samples, AV_TIME_BASE, frame->sample_rate);
    // The mutex is released here on the drop path. On the keep path it stays held and
    // accurate_seek_side_done releases it, so both exits leave it unlocked.
    SDL_LockMutex(is->accurate_seek_mutex);
    // Starts the timeout clock on the first audio frame of a seek, unless a start time has already
    // been set.
    if (is->drop_aframe_count == 0 && is->accurate_seek_start_time <= 0) is->accurate_seek_start_time = now;
    // Both now and the start time are in milliseconds, so accurate_seek_timeout is compared in
    // milliseconds here.
    int timed_out = now - is->accurate_seek_start_time > ffp->accurate_seek_timeout;
    // A frame is dropped only while it ends at or before the target. With a target of 10000000,
    // the example frame ending at 10001333 straddles the target and is kept.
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
    // Hands over to the shared meeting step. It clears the audio request, may wait for the video
    // side and unlocks the mutex. The position is passed in milliseconds.
    accurate_seek_side_done(ffp, is, 1, now, (int)(apts / 1000));
    return 0;
}

// Decoder thread body: it pulls decoded frames, filters them through the accurate seek and pushes
// the rest into sampq, where the output callback reads them.
int audio_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    AVFrame* frame = av_frame_alloc();
    if (!frame) return AVERROR(ENOMEM);
    for (;;) {
        // A negative result ends the thread. Zero means no frame this time, which includes end of
        // stream for the current serial, so the loop asks again.
        int got = decoder_decode_frame(ffp, is, &is->auddec, frame, nullptr);
        if (got < 0) break;
        if (!got) continue;
        if (accurate_seek_audio(ffp, is, frame)) {
            av_frame_unref(frame);
            continue;
        }
        AVRational tb = AVRational{1, frame->sample_rate};
        // Waits for a free slot in sampq. A null return means the queue is shutting down, which
        // ends the thread.
        FFFrame* af = frame_queue_peek_writable(&is->sampq);
        if (!af) break;
        // The timestamp is stored in seconds. A missing one becomes NaN, which later turns the
        // audio clock into NaN as well.
        af->pts = (frame->pts == AV_NOPTS_VALUE) ? NAN : frame->pts * av_q2d(tb);
        af->pos = frame->pkt_pos;
        // The serial of the packet that produced the frame lets the consumer skip frames from
        // before a seek.
        af->serial = is->auddec.pkt_serial;
        af->duration = av_q2d(AVRational{frame->nb_samples, frame->sample_rate});
        // Moves the buffers into the queue slot and leaves frame empty for the next decode.
        av_frame_move_ref(af->frame, frame);
        frame_queue_push(&is->sampq);
    }
    av_frame_free(&frame);
    return 0;
}

// Returns how many samples this frame should become. When audio is not the master clock, the frame
// is stretched or squeezed so that audio drifts toward the master.
static int synchronize_audio(FFStreamState* is, int nb_samples) {
    int wanted_nb_samples = nb_samples;
    if (ffp_get_master_sync_type(is) != AV_SYNC_AUDIO_MASTER) {
        // A positive diff means audio is ahead of the master clock.
        double diff = get_clock(&is->audclk) - ffp_get_master_clock(is);
        if (!std::isnan(diff) && fabs(diff) < FFP_AV_NOSYNC_THRESHOLD) {
            // Exponentially weighted running sum. Multiplying it by (1 - coef) below turns it into
            // an average of recent differences.
            is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
            // The first FFP_AUDIO_DIFF_AVG_NB measurements only fill the average and never change
            // the sample count.
            if (is->audio_diff_avg_count < FFP_AUDIO_DIFF_AVG_NB) {
                is->audio_diff_avg_count++;
            } else {
                double avg_diff = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
                if (fabs(avg_diff) >= is->audio_diff_threshold) {
                    // The correction uses the instantaneous diff, not the average. Example: 1024
                    // samples at 44100 Hz with audio 10 ms ahead asks for 1024 + 441 = 1465. The
                    // clip then bounds this, so a 10 percent limit would cap it at 1126.
                    wanted_nb_samples = nb_samples + (int)(diff * is->audio_src.freq);
                    int min_nb = nb_samples * (100 - FFP_SAMPLE_CORRECTION_PERCENT_MAX) / 100;
                    int max_nb = nb_samples * (100 + FFP_SAMPLE_CORRECTION_PERCENT_MAX) / 100;
                    wanted_nb_samples = av_clip(wanted_nb_samples, min_nb, max_nb);
                }
            }
        } else {
            // A NaN difference, or one too large to correct by resampling, resets the average so
            // that it restarts from scratch.
            is->audio_diff_avg_count = 0;
            is->audio_diff_cum = 0;
        }
    }
    return wanted_nb_samples;
}

// Fills audio_buf with the next block of output bytes and returns its size. A negative return
// makes the callback play silence instead.
static int audio_decode_frame(FFEngine* ffp, FFStreamState* is) {
    // While paused or stepping, the callback gets silence instead of decoded audio.
    if (is->paused || is->step) return -1;
    // With sync_av_start, audio holds back for up to 2000 ms after the video decoder started. It
    // waits until video has decoded its first picture or has finished for the current serial.
    if (ffp->sync_av_start && is->video_st && !is->viddec.first_frame_decoded &&
        is->viddec.finished != is->videoq.serial) {
        if ((int64_t)SDL_GetTickHR() - is->viddec.start_time_ms < 2000) return -1;
    }
    FFFrame* af;
    do {
        // Waits for a frame only while there is still time to feed the device. The limit is half
        // the hardware buffer's play time since the last callback. Example: 8192 bytes at 176400
        // bytes per second is 46439 us, so the wait is about 23 ms.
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

    // A layout without a known order is replaced by the default layout for the same channel count,
    // so it can be compared and handed to the resampler.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || !av_channel_layout_check(&f->ch_layout)) {
        int nb = f->ch_layout.nb_channels;
        av_channel_layout_uninit(&f->ch_layout);
        av_channel_layout_default(&f->ch_layout, nb);
    }

    // The resampler is rebuilt when the source format, layout or rate changes. It is also built
    // when sync needs a different sample count but no resampler exists yet.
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
            // Only 5.1 with back channels gets the configured center mix level.
            AVChannelLayout l51 = AV_CHANNEL_LAYOUT_5POINT1_BACK;
            if (!av_channel_layout_compare(&f->ch_layout, &l51))
                av_opt_set_double(is->swr_ctx, "center_mix_level", ffp->preset_5_1_center_mix_level, 0);
        }
        // On any setup failure the resampler is freed, so the next frame tries to build it again.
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
        // audio_src records the format the current resampler was built for, which is what the next
        // frame is compared against.
        av_channel_layout_uninit(&is->audio_src.ch_layout);
        av_channel_layout_copy(&is->audio_src.ch_layout, &f->ch_layout);
        is->audio_src.freq = f->sample_rate;
        is->audio_src.fmt = (AVSampleFormat)f->format;
    }

    int resampled_data_size;
    if (is->swr_ctx) {
        const uint8_t** in = (const uint8_t**)f->extended_data;
        // Allows room for the wanted samples at the target rate plus 256 samples of headroom.
        // Example: 1024 samples converted from 48000 to 44100 Hz gives 940 + 256 = 1196.
        int out_count = (int)((int64_t)wanted_nb_samples * is->audio_tgt.freq / f->sample_rate + 256);
        int out_size =
            av_samples_get_buffer_size(nullptr, is->audio_tgt.ch_layout.nb_channels, out_count, is->audio_tgt.fmt, 0);
        if (out_size < 0) return -1;
        // Spreads the sample difference over the frame in output-rate units. Example: at equal
        // rates, 1126 wanted against 1024 gives 102 extra samples spread across 1126.
        if (wanted_nb_samples != f->nb_samples) {
            if (swr_set_compensation(is->swr_ctx,
                                     (wanted_nb_samples - f->nb_samples) * is->audio_tgt.freq / f->sample_rate,
                                     wanted_nb_samples * is->audio_tgt.freq / f->sample_rate) < 0)
                return -1;
        }
        // audio_buf1 is grown when needed and reused across frames.
        av_fast_malloc(&is->audio_buf1, &is->audio_buf1_size, out_size);
        if (!is->audio_buf1) return AVERROR(ENOMEM);
        int len2 = swr_convert(is->swr_ctx, &is->audio_buf1, out_count, in, f->nb_samples);
        if (len2 < 0) return -1;
        // A completely full output suggests samples remained inside the resampler. Reinitializing
        // drops them, and if that fails no resampler is left, so the next frame builds a new one.
        if (len2 == out_count) {
            av_log(nullptr, AV_LOG_WARNING, "audio buffer is probably too small\n");
            if (swr_init(is->swr_ctx) < 0) swr_free(&is->swr_ctx);
        }
        is->audio_buf = is->audio_buf1;
        resampled_data_size = len2 * is->audio_tgt.ch_layout.nb_channels * av_get_bytes_per_sample(is->audio_tgt.fmt);
    } else {
        // Without a resampler the source already matches the target format, so the frame's first
        // plane is played as it is.
        is->audio_buf = f->data[0];
        resampled_data_size = data_size;
    }

    // audio_clock is the time at the end of this frame. The callback later subtracts whatever is
    // still unplayed.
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

// Output pull: fills exactly len bytes of stream with decoded audio or silence, then sets the
// audio clock from what was written.
static void sdl_audio_callback(void* opaque, Uint8* stream, int len) {
    FFStreamState* is = static_cast<FFStreamState*>(opaque);
    FFEngine* ffp = is->ffp;
    if (!__atomic_load_n(&is->audio_ready, __ATOMIC_ACQUIRE)) {
        // The output may pull before the open call has returned the granted format.
        std::memset(stream, 0, len);
        return;
    }
    // This timestamp stamps the clock update below and also starts the decode wait budget used in
    // audio_decode_frame.
    is->audio_callback_time = av_gettime_relative();

    // exchange(0) reads and clears the flag in one step, so each change is applied once.
    if (ffp->pf_playback_rate_changed.exchange(0)) {
        SDL_AoutSetPlaybackRate(ffp->aout, ffp->pf_playback_rate);
        // Between two callbacks the clocks run at the media's pace, not the wall clock's.
        set_clock_speed(&is->audclk, ffp->pf_playback_rate);
        set_clock_speed(&is->vidclk, ffp->pf_playback_rate);
        set_clock_speed(&is->extclk, ffp->pf_playback_rate);
    }
    if (ffp->pf_playback_volume_changed.exchange(0)) SDL_AoutSetPlaybackVolume(ffp->aout, ffp->pf_playback_volume);

    // Only decoded samples may move the audio clock: pinning it on filler silence would stop the
    // master clock once the audio ends before the video, and the remaining pictures would crawl.
    bool wrote_samples = false;
    while (len > 0) {
        // When the current block is used up, the next one is decoded. On failure a silent block is
        // used instead, sized FFP_AUDIO_MIN_BUFFER_SIZE rounded down to whole sample frames, for
        // example a multiple of 4 bytes for stereo S16.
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
        // Samples are copied directly only at full volume and when not muted. Otherwise the span
        // is zeroed and the samples are mixed in at audio_volume. A null buffer or mute leaves
        // plain silence.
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
    // The clock is set to the end of the last frame minus what is still buffered here and in the
    // device. Example: audio_clock 10.0 s, 4410 bytes left at 176400 bytes per second (0.025 s)
    // and 0.05 s of latency gives 9.925 s.
    if (wrote_samples && !std::isnan(is->audio_clock)) {
        set_clock_at(&is->audclk,
                     is->audio_clock - (double)is->audio_write_buf_size / is->audio_tgt.bytes_per_sec -
                         SDL_AoutGetLatencySeconds(ffp->aout),
                     is->audio_clock_serial, is->audio_callback_time / 1000000.0);
        // Keeps the external clock following the audio clock.
        sync_clock_to_slave(&is->extclk, &is->audclk);
    }
}

// Opens the output with a spec built from the wanted layout and rate, and steps through fallback
// combinations when the device refuses. On success it fills audio_hw_params with what was granted
// and returns the granted buffer size in bytes.
int audio_open(FFEngine* ffp, FFStreamState* is, const AVChannelLayout* wanted_channel_layout,
               int wanted_sample_rate, FFAudioParams* audio_hw_params) {
    // Each table gives the next value to try after a refusal, and a 0 ends that dimension.
    static const int next_nb_channels[] = {0, 0, 1, 6, 2, 6, 4, 6};
    static const int next_sample_rates[] = {0, 44100, 48000};
    int next_sample_rate_idx = FF_ARRAY_ELEMS(next_sample_rates) - 1;
    AVChannelLayout wanted = {};
    av_channel_layout_copy(&wanted, wanted_channel_layout);
    int wanted_nb_channels = wanted.nb_channels;
    // The SDL_AUDIO_CHANNELS environment variable overrides the channel count.
    const char* env = SDL_getenv("SDL_AUDIO_CHANNELS");
    if (env) {
        wanted_nb_channels = atoi(env);
        av_channel_layout_uninit(&wanted);
        av_channel_layout_default(&wanted, wanted_nb_channels);
    }
    // A non-native layout is replaced by the default native layout for the same channel count.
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
    // Uses the smallest power of two above the samples per callback, but at least
    // FFP_AUDIO_MIN_BUFFER_SIZE. Example: 44100 Hz with 30 callbacks per second gives 1470, so
    // 2048.
    wanted_spec.samples = (Uint16)FFMAX(FFP_AUDIO_MIN_BUFFER_SIZE,
                                        2 << av_log2(wanted_spec.freq / SDL_AoutGetAudioPerSecondCallBacks(ffp->aout)));
    wanted_spec.callback = sdl_audio_callback;
    wanted_spec.userdata = is;
    // On refusal the channel count steps down through the table. When it reaches 0, the count is
    // reset to the wanted count and the next lower rate is tried, until the rate list runs out.
    // Example from 2 channels: try 1, then the wanted count at the next rate.
    while (SDL_AoutOpenAudio(ffp->aout, &wanted_spec, &spec) < 0) {
        // An abort request ends the retries with failure.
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
    // Only signed 16-bit native-endian output is accepted, which matches the fmt reported below.
    if (spec.format != AUDIO_S16SYS) {
        av_log(nullptr, AV_LOG_ERROR, "SDL advised audio format %d is not supported!\n", spec.format);
        av_channel_layout_uninit(&wanted);
        return -1;
    }
    // A different granted channel count is accepted only if a native default layout exists for it.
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
    // frame_size is the number of bytes per sample frame and bytes_per_sec the number of bytes per
    // second. For stereo S16 at 44100 Hz these are 4 and 176400.
    audio_hw_params->frame_size =
        av_samples_get_buffer_size(nullptr, audio_hw_params->ch_layout.nb_channels, 1, audio_hw_params->fmt, 1);
    audio_hw_params->bytes_per_sec = av_samples_get_buffer_size(nullptr, audio_hw_params->ch_layout.nb_channels,
                                                                audio_hw_params->freq, audio_hw_params->fmt, 1);
    if (audio_hw_params->bytes_per_sec <= 0 || audio_hw_params->frame_size <= 0) {
        av_log(nullptr, AV_LOG_ERROR, "av_samples_get_buffer_size failed\n");
        return -1;
    }
    // The default latency counts two device buffers. Example: 8192 bytes at 176400 bytes per
    // second gives about 0.093 s.
    SDL_AoutSetDefaultLatencySeconds(ffp->aout, ((double)(2 * spec.size)) / audio_hw_params->bytes_per_sec);
    return (int)spec.size;
}
