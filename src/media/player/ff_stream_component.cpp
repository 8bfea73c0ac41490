// Engine stream components: opening and closing one stream's decoder and output.
#include "media/player/ff_engine_internal.h"

// ---------------------------------------------------------------- components

static bool codec_option_applies(const char* key, const AVCodec* codec, int media_flag) {
    // A generic codec option counts only if it is a decoding option for this stream kind. The
    // search uses the class with AV_OPT_SEARCH_FAKE_OBJ, so no context instance is needed.
    const AVClass* cc = avcodec_get_class();
    const AVOption* o = av_opt_find((void*)&cc, key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
    if (o && (o->flags & AV_OPT_FLAG_DECODING_PARAM) && (o->flags & media_flag)) return true;
    if (codec->priv_class) {
        // Any option the decoder's private class knows is accepted, whatever its flags.
        const AVOption* p = av_opt_find((void*)&codec->priv_class, key, nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ);
        if (p) return true;
    }
    return false;
}

// Codec options of the codec category meant for this kind of stream; the engine's own keys
// (forced decoder names) and options of other stream kinds are left out.
static AVDictionary* filter_codec_opts(AVDictionary* opts, AVMediaType type, const AVCodec* codec) {
    AVDictionary* ret = nullptr;
    // Every kind other than video or audio is filtered as subtitle, a data stream included.
    int flag = type == AVMEDIA_TYPE_VIDEO ? AV_OPT_FLAG_VIDEO_PARAM
               : type == AVMEDIA_TYPE_AUDIO ? AV_OPT_FLAG_AUDIO_PARAM
                                            : AV_OPT_FLAG_SUBTITLE_PARAM;
    const AVDictionaryEntry* t = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry; passing the previous entry back
    // walks the dictionary in order.
    while ((t = av_dict_get(opts, "", t, AV_DICT_IGNORE_SUFFIX))) {
        if (!strcmp(t->key, "video_forced_codec_name")) continue;
        // The result is a new dictionary owned by the caller, or null when nothing matched.
        // stream_component_open frees it at out.
        if (codec_option_applies(t->key, codec, flag)) av_dict_set(&ret, t->key, t->value, 0);
    }
    return ret;
}

// Without a "threads" option a decoder gets one thread per processor. FFmpeg's "auto" adds
// one more; in real-time playback that extra frame thread only holds another picture in
// flight (a pool buffer per plane, first touched at 4K at a noticeable cost) and competes
// with the output threads, for no throughput on a machine whose processors are all busy.
static void set_default_threads(AVDictionary** opts) {
    // A "threads" value the user gave, and the filter kept, is left as it is.
    if (av_dict_get(*opts, "threads", nullptr, 0)) return;
    // FFMAX keeps at least one thread if the processor count comes back below 1; with 8 processors
    // the decoder gets "threads" 8.
    av_dict_set_int(opts, "threads", FFMAX(1, av_cpu_count()), 0);
}

// Returns null both when allocation fails and when copying the stream parameters fails; the caller
// reports both as ENOMEM.
static AVCodecContext* make_codec_context(AVStream* st) {
    // No codec is given, so the stream's parameters alone configure the context.
    AVCodecContext* avctx = avcodec_alloc_context3(nullptr);
    if (!avctx) return nullptr;
    if (avcodec_parameters_to_context(avctx, st->codecpar) < 0) {
        avcodec_free_context(&avctx);
        return nullptr;
    }
    // Packet timestamps arrive in the stream's time base, so the decoder is told that base.
    avctx->pkt_timebase = st->time_base;
    return avctx;
}

// Returns 0 on success or a negative error; a failure from decoder_start is passed through
// unchanged. Steps: pick the decoder, build its options, open it (hardware first for video, then
// software), then set up that stream kind's state and start its decoder thread. From decoder_init
// on, the codec context belongs to the decoder state.
int stream_component_open(FFEngine* ffp, FFStreamState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    // An index outside the input's streams returns -1 before any state is touched.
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
            // The last opened index of each kind is recorded even if the open fails further down.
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
    // A forced name replaces the lookup by id entirely; an unknown name leaves codec null even
    // when a decoder for the id exists.
    if (forced_codec_name) codec = avcodec_find_decoder_by_name(forced_codec_name);
    if (!codec) {
        if (forced_codec_name)
            av_log(nullptr, AV_LOG_WARNING, "No codec could be found with name '%s'\n", forced_codec_name);
        else
            av_log(nullptr, AV_LOG_WARNING, "No codec could be found with id %d\n", avctx->codec_id);
        ret = AVERROR(EINVAL);
        goto fail;
    }
    // A forced decoder may have another id than the stream, so the context takes the decoder's id.
    avctx->codec_id = codec->id;
    {
        int stream_lowres = ffp->lowres;
        // The requested lowres is capped at the decoder's limit: 3 with max_lowres 2 becomes 2,
        // with a warning.
        if (stream_lowres > codec->max_lowres) {
            av_log(avctx, AV_LOG_WARNING, "The maximum value for lowres supported by the decoder is %d\n",
                   codec->max_lowres);
            stream_lowres = codec->max_lowres;
        }
        avctx->lowres = stream_lowres;
        if (ffp->fast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;
        opts = filter_codec_opts(ffp->codec_opts, avctx->codec_type, codec);
        set_default_threads(&opts);
        // lowres goes into the options as well as the context field, and only when it is nonzero.
        if (stream_lowres) av_dict_set_int(&opts, "lowres", stream_lowres, 0);
    }
    // hw is set only when the pipeline reports a hardware setup (> 0); it decides whether the
    // pipeline must release the codec on failure.
    if (avctx->codec_type == AVMEDIA_TYPE_VIDEO) hw = ffpipeline_setup_video_codec(ffp->pipeline, ffp, avctx, codec) > 0;
    ret = avcodec_open2(avctx, codec, &opts);
    // For the software retry the context is freed and rebuilt from the stream parameters, and the
    // options are rebuilt too, because avcodec_open2 consumed entries from the old dictionary.
    if (ret < 0 && hw) {
        av_log(nullptr, AV_LOG_WARNING, "hardware decoder could not be opened (%s), using software\n", ffp_err2str(ret).c_str());
        ffpipeline_release_video_codec(ffp->pipeline, avctx);
        avcodec_free_context(&avctx);
        av_dict_free(&opts);
        hw = 0;
        avctx = make_codec_context(st);
        // The options were already freed and the context is null, so returning here leaves nothing
        // behind.
        if (!avctx) return AVERROR(ENOMEM);
        avctx->codec_id = codec->id;
        if (ffp->fast) avctx->flags2 |= AV_CODEC_FLAG2_FAST;
        opts = filter_codec_opts(ffp->codec_opts, avctx->codec_type, codec);
        set_default_threads(&opts);
        ret = avcodec_open2(avctx, codec, &opts);
    }
    // avcodec_open2 removes the options it used from opts, so whatever is left was not recognised
    // by the decoder.
    if (ret < 0) goto fail;
    {
        const AVDictionaryEntry* t = av_dict_get(opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
        // Only the first leftover option is logged.
        if (t) av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
    }

    is->eof = 0;
    // stream_component_close sets AVDISCARD_ALL; resetting it has the demuxer deliver this
    // stream's packets again.
    st->discard = AVDISCARD_DEFAULT;
    switch (avctx->codec_type) {
        case AVMEDIA_TYPE_AUDIO: {
            // The layout is copied into a local that is released right after audio_open on both
            // its success and failure paths.
            AVChannelLayout ch_layout = {};
            ret = av_channel_layout_copy(&ch_layout, &avctx->ch_layout);
            if (ret < 0) goto fail;
            // On success audio_open returns the output's buffer size in bytes, kept as
            // audio_hw_buf_size.
            ret = audio_open(ffp, is, &ch_layout, avctx->sample_rate, &is->audio_tgt);
            av_channel_layout_uninit(&ch_layout);
            if (ret < 0) goto fail;
            is->audio_hw_buf_size = ret;
            // The source parameters start out equal to the target's just negotiated.
            is->audio_src.fmt = is->audio_tgt.fmt;
            is->audio_src.freq = is->audio_tgt.freq;
            is->audio_src.frame_size = is->audio_tgt.frame_size;
            is->audio_src.bytes_per_sec = is->audio_tgt.bytes_per_sec;
            av_channel_layout_uninit(&is->audio_src.ch_layout);
            av_channel_layout_copy(&is->audio_src.ch_layout, &is->audio_tgt.ch_layout);
            is->audio_buf_size = 0;
            is->audio_buf_index = 0;
            // With N = FFP_AUDIO_DIFF_AVG_NB the coefficient c satisfies c^N = 0.01, so a
            // measurement's weight falls to 1% after N more; if N were 20, c would be about 0.794.
            is->audio_diff_avg_coef = exp(log(0.01) / FFP_AUDIO_DIFF_AVG_NB);
            is->audio_diff_avg_count = 0;
            // Threshold in seconds: twice the time the output buffer holds. A buffer of 8192 bytes
            // at 176400 bytes per second gives about 0.093 s.
            is->audio_diff_threshold = 2.0 * is->audio_hw_buf_size / is->audio_tgt.bytes_per_sec;
            is->audio_stream = stream_index;
            is->audio_st = st;
            if ((ret = decoder_init(&is->auddec, avctx, &is->audioq, is->continue_read_thread)) < 0) goto fail;
            // The release store follows decoder_init, so a thread that reads audio_ready with
            // acquire sees an initialised decoder.
            __atomic_store_n(&is->audio_ready, 1, __ATOMIC_RELEASE);
            // For input formats that can seek by none of binary, generic or byte search and have
            // no read_seek, decoding starts from the stream's start time.
            if ((ic->iformat->flags & (AVFMT_NOBINSEARCH | AVFMT_NOGENSEARCH | AVFMT_NO_BYTE_SEEK)) &&
                !ic->iformat->read_seek) {
                is->auddec.start_pts = st->start_time;
                is->auddec.start_pts_tb = st->time_base;
            }
            ffp_set_audio_codec_info(ffp, "avcodec", codec->name);
            // From decoder_init on, the decoder owns the context, so a start failure skips the
            // free at fail and only drops the options.
            if ((ret = decoder_start(&is->auddec, audio_thread, is, "ff_audio_dec")) < 0) goto out;
            // Audio output is unpaused once the decoder thread is running.
            SDL_AoutPauseAudio(ffp->aout, 0);
            break;
        }
        case AVMEDIA_TYPE_VIDEO: {
            is->video_stream = stream_index;
            is->video_st = st;
            if ((ret = decoder_init(&is->viddec, avctx, &is->videoq, is->continue_read_thread)) < 0) goto fail;
            is->node_vdec = ffpipeline_open_video_decoder(ffp->pipeline, ffp, is);
            // No decoder node: the decoder state is undone here, and its context pointer cleared,
            // because fail frees the context itself.
            if (!is->node_vdec) {
                ret = -1;
                is->viddec.avctx = nullptr;
                av_packet_free(&is->viddec.pkt);
                is->video_stream = -1;
                is->video_st = nullptr;
                goto fail;
            }
            // The decoder's settings are final before its thread starts using it.
            if (ffp->max_fps >= 0) {
                // avg_frame_rate is tried first and r_frame_rate only if it has a zero part; the
                // loop stops at the first usable rate. With max_fps 30, a 60 fps stream is marked
                // high, while 144 fps is not, being at least 130.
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
                // FFMAX only raises each skip setting to non-reference pictures; a stricter
                // setting already there stays.
                avctx->skip_frame = FFMAX(avctx->skip_frame, AVDISCARD_NONREF);
                avctx->skip_loop_filter = FFMAX(avctx->skip_loop_filter, AVDISCARD_NONREF);
                avctx->skip_idct = FFMAX(avctx->skip_idct, AVDISCARD_NONREF);
            }
            // Recorded after any high-fps raise; apply_skip_level never lets skip_frame fall below
            // it.
            is->base_skip_frame = avctx->skip_frame;
            if ((ret = decoder_start(&is->viddec, video_thread, is, "ff_video_dec")) < 0) goto out;
            is->queue_attachments_req = 1;
            break;
        }
        case AVMEDIA_TYPE_SUBTITLE:
            // With subtitles disabled the open fails with -1 and the context is freed at fail.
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
    // Success also goes through out, so the leftover options are freed on every path.
    goto out;

fail:
    // A hardware codec is handed back to the pipeline before its context is freed.
    if (hw) ffpipeline_release_video_codec(ffp->pipeline, avctx);
    avcodec_free_context(&avctx);
out:
    av_dict_free(&opts);
    return ret;
}

// Each decoder is aborted, with its frame queue, before its outputs and state are released; the
// demuxer is then told to discard the stream, and the index fields are reset last.
void stream_component_close(FFEngine* ffp, FFStreamState* is, int stream_index) {
    AVFormatContext* ic = is->ic;
    if (stream_index < 0 || stream_index >= (int)ic->nb_streams) return;
    // The kind comes from the stream parameters, so the matching decoder is chosen without reading
    // its context.
    AVCodecParameters* par = ic->streams[stream_index]->codecpar;
    switch (par->codec_type) {
        case AVMEDIA_TYPE_AUDIO:
            decoder_abort(&is->auddec, &is->sampq);
            // The audio output closes before audio_ready is cleared and the decoder destroyed.
            SDL_AoutCloseAudio(ffp->aout);
            __atomic_store_n(&is->audio_ready, 0, __ATOMIC_RELEASE);
            decoder_destroy(&is->auddec);
            // The resampler and the converted-sample buffer go with the stream; audio_buf is
            // cleared along with the freed buffer.
            swr_free(&is->swr_ctx);
            av_freep(&is->audio_buf1);
            is->audio_buf1_size = 0;
            is->audio_buf = nullptr;
            break;
        case AVMEDIA_TYPE_VIDEO:
            decoder_abort(&is->viddec, &is->pictq);
            // The pipeline node is freed after the decoder is aborted and before its state is
            // destroyed.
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
