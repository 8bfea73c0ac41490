// Engine read thread: demuxing, seeking, buffering and end of file.
#include "media/player/ff_engine_internal.h"
#include "mediameta/layout_ffmpeg.h"

// ---------------------------------------------------------------- read thread

static int decode_interrupt_cb(void* ctx) {
    // FFmpeg polls this during blocking demuxer I/O, and a nonzero result makes the call give up
    // with AVERROR_EXIT. It returns 1 on an abort request or once an armed deadline has passed. A
    // deadline of 0 means none is armed. io_timed_out lets read_one_packet report the result as
    // ETIMEDOUT rather than as a plain exit.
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
    // The deadline is now + rw_timeout_us × factor + 0.5 s. For example, a 5 s timeout with factor
    // 2 gives now + 10.5 s. Without a configured timeout (≤ 0) it stays 0, and the interrupt
    // callback then only watches abort_request.
    int64_t d = ffp->rw_timeout_us > 0 ? av_gettime_relative() + ffp->rw_timeout_us * factor + 500000 : 0;
    __atomic_store_n(&is->io_deadline_us, d, __ATOMIC_RELAXED);
}
// Called right after each blocking call, so that time spent waiting elsewhere (full queues, pause)
// never counts against the deadline.
static void io_disarm(FFStreamState* is) { __atomic_store_n(&is->io_deadline_us, (int64_t)0, __ATOMIC_RELAXED); }

// A stream has enough when it is not open (id < 0), its queue is aborted, or it is an attached
// picture (a single packet). Otherwise it needs more than min_frames packets: with min_frames 50,
// the 51st packet satisfies it.
static int stream_has_enough_packets(AVStream* st, int stream_id, FFPacketQueue* queue, int min_frames) {
    return stream_id < 0 || queue->abort_request || (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ||
           queue->nb_packets > min_frames;
}

// Realtime means an RTP, RTSP or SDP demuxer, or a byte-IO input whose URL starts with rtp: or
// udp:. Realtime inputs get an unlimited buffer by default and no re-seek after a stream selection
// change.
static int is_realtime(AVFormatContext* s) {
    if (!strcmp(s->iformat->name, "rtp") || !strcmp(s->iformat->name, "rtsp") || !strcmp(s->iformat->name, "sdp"))
        return 1;
    if (s->pb && (!strncmp(s->url, "rtp:", 4) || !strncmp(s->url, "udp:", 4))) return 1;
    return 0;
}

// The caller holds play_mutex. Only the byte flag of seek_flags is rewritten; other bits are kept.
// The seek_gen bump lets handle_seek and seek_failed clear seek_req only when no newer request
// came in meanwhile.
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

// The signal wakes the read thread wherever it waits on continue_read_thread: full queues,
// completion, or a failed input.
void stream_seek(FFStreamState* is, int64_t pos, int64_t rel, int by_bytes, long msec) {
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
    // This gives keys such as "stream.1.width". snprintf truncates anything longer than 63
    // characters.
    snprintf(k, sizeof(k), "stream.%d.%s", index, key);
    av_dict_set_int(meta, k, value, 0);
}

static void meta_set_stream_str(AVDictionary** meta, int index, const char* key, const char* value) {
    // Null or empty values are not stored, so a text key exists only when it carries text.
    if (!value || !*value) return;
    char k[64];
    snprintf(k, sizeof(k), "stream.%d.%s", index, key);
    av_dict_set(meta, k, value, 0);
}

// One flat dictionary: the container ("format", "duration_us", ..., its tags) and every stream
// under "stream.<index>.<key>". Values the container does not know are left out.
static void fill_meta(FFEngine* ffp, FFStreamState* is) {
    // The dictionary is freed and rebuilt on every call under meta_mutex, so keys of a stream
    // closed since the last build do not linger.
    SDL_LockMutex(ffp->meta_mutex);
    av_dict_free(&ffp->meta);
    AVFormatContext* ic = is->ic;
    AVDictionary** meta = &ffp->meta;
    av_dict_set(meta, "format", ic->iformat ? ic->iformat->name : "", 0);
    if (ic->duration != AV_NOPTS_VALUE && ic->duration > 0) av_dict_set_int(meta, "duration_us", ic->duration, 0);
    if (ic->start_time != AV_NOPTS_VALUE) av_dict_set_int(meta, "start_us", ic->start_time, 0);
    if (ic->bit_rate > 0) av_dict_set_int(meta, "bitrate", ic->bit_rate, 0);
    // These indices are stored even when they are -1, meaning no stream of that type is open.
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
        // Starts from the bitrate in the codec parameters. Audio codecs with a fixed sample size
        // replace it with bits × rate × channels, e.g. 16 × 48000 × 2 = 1,536,000.
        int64_t bitrate = par->bit_rate;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
            int bps = av_get_bits_per_sample(par->codec_id);
            if (bps > 0) bitrate = (int64_t)bps * par->sample_rate * par->ch_layout.nb_channels;
            if (par->sample_rate > 0) meta_set_stream_int(meta, n, "sample_rate", par->sample_rate);
            if (par->ch_layout.nb_channels > 0) {
                meta_set_stream_int(meta, n, "channels", par->ch_layout.nb_channels);
                // The mask means something only for native order; the textual description below
                // works for any order.
                if (par->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
                    meta_set_stream_int(meta, n, "channel_layout", (int64_t)par->ch_layout.u.mask);
                char name[64] = "";
                if (av_channel_layout_describe(&par->ch_layout, name, sizeof(name)) > 0)
                    meta_set_stream_str(meta, n, "channel_layout_name", name);
            }
        } else if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (par->width > 0) meta_set_stream_int(meta, n, "width", par->width);
            if (par->height > 0) meta_set_stream_int(meta, n, "height", par->height);
            // How to turn the picture upright (clockwise degrees), and whether it is spherical.
            if (const uint8_t* dm = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, nullptr)) {
                // The display matrix gives counterclockwise degrees, so negating yields clockwise,
                // then it is normalised into 0..359. For example, -90 → -90 % 360 = -90 → +360 =
                // 270 → 270. NaN (no usable rotation) stores nothing.
                const double theta = -av_display_rotation_get((const int32_t*)dm);
                if (!std::isnan(theta)) meta_set_stream_int(meta, n, "rotate", ((llround(theta) % 360) + 360) % 360);
            }
            if (av_stream_get_side_data(st, AV_PKT_DATA_SPHERICAL, nullptr)) meta_set_stream_int(meta, n, "spherical", 1);
            // The layout the stream describes, as stored text; what is absurd is said once here.
            if (n == is->video_stream) {
                MediaLayout layout;
                char note[128] = "", text[256] = "";
                // A negative result is a refused layout and 0 means nothing is described; only a
                // positive result with text that fits is stored.
                const int described = mediaMetaLayoutFromStream(st, ic->metadata, &layout, note, sizeof note);
                if (described < 0 && !is->layout_noted++)
                    av_log(nullptr, AV_LOG_WARNING, "%s: layout refused (%s), shown as a plain panorama\n",
                           is->filename, note);
                if (described > 0 && mediaLayout_toText(&layout, text, sizeof text) > 0)
                    meta_set_stream_str(meta, n, "layout", text);
            }
            const char* pix = av_get_pix_fmt_name((AVPixelFormat)par->format);
            meta_set_stream_str(meta, n, "codec_pixel_format", pix);
            // The stream's own sample aspect ratio wins when set; otherwise the codec parameters'
            // value is used.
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
        // Applies to every stream type, so audio gets its computed value and other types the codec
        // parameters' value when positive.
        if (bitrate > 0) meta_set_stream_int(meta, n, "bitrate", bitrate);
        const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
        if (lang) meta_set_stream_str(meta, n, "language", lang->value);
        const AVDictionaryEntry* title = av_dict_get(st->metadata, "title", nullptr, 0);
        if (title) meta_set_stream_str(meta, n, "title", title->value);
    }
    SDL_UnlockMutex(ffp->meta_mutex);
    // Copied after unlocking; the statistics field is not covered by meta_mutex.
    ffp->stat.bit_rate = ic->bit_rate;
}

// MPEG-TS has only the generic timestamp search, which indexes every packet as a
// key frame and leaves the demuxer just after the IDR, so the decoder would skip a
// whole GOP. Find the first video key packet at or before the target by probing
// further back, then restart reading exactly at that packet's byte position.
static int land_on_key_frame(FFStreamState* is, AVFormatContext* ic, int64_t target, int64_t seek_min, int ret) {
    // Keeps the plain search's result unless all of these hold: a video stream is open, the format
    // is flagged AVFMT_TS_DISCONT, it has neither read_seek nor read_seek2, and its byte IO is
    // normally seekable.
    if (is->video_stream < 0 || !ic->iformat || !(ic->iformat->flags & AVFMT_TS_DISCONT) ||
        ic->iformat->read_seek || ic->iformat->read_seek2 || !ic->pb || (ic->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0)
        return ret;
    AVStream* vst = ic->streams[is->video_stream];
    AVPacket* pkt = av_packet_alloc();
    if (!pkt) return ret;
    // The probe starts 1 s before the target and doubles each attempt: 1, 2, 4 and 8 s back, at
    // most four attempts.
    int64_t margin = AV_TIME_BASE;
    int64_t key_pos = -1;
    for (int attempt = 0; attempt < 4 && !is->abort_request; attempt++, margin *= 2) {
        int64_t ts = target - margin;
        // The search may land at most at the target, so reading forward from here meets key
        // packets up to and past it.
        if (avformat_seek_file(ic, -1, INT64_MIN, ts, target, 0) < 0) break;
        // The last key packet at or before the target wins; stop at the first one past it.
        int64_t found_pos = -1;
        int past = 0;
        // Each attempt reads at most 20000 packets, so a stream without key flags cannot keep the
        // seek reading indefinitely.
        for (int n = 0; n < 20000 && !is->abort_request; n++) {
            if (av_read_frame(ic, pkt) < 0) break;
            if (pkt->stream_index == is->video_stream && (pkt->flags & AV_PKT_FLAG_KEY) && pkt->pos >= 0) {
                int64_t t = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
                // Timestamps are compared in microseconds. The first key packet past the target
                // ends the scan, because every key packet before it has already been seen.
                if (t != AV_NOPTS_VALUE && av_rescale_q(t, vst->time_base, AV_TIME_BASE_Q) > target) {
                    past = 1;
                    // The position of the first key packet after the target is kept only if no
                    // attempt so far found one at or before it; a later attempt can still replace
                    // it.
                    if (found_pos < 0 && key_pos < 0) key_pos = pkt->pos;  // fallback: nothing earlier exists
                    av_packet_unref(pkt);
                    break;
                }
                found_pos = pkt->pos;
            }
            av_packet_unref(pkt);
        }
        // A key packet at or before the target ends the search.
        if (found_pos >= 0) {
            key_pos = found_pos;
            break;
        }
        // Going farther back helps only when the scan reached past the target without finding one,
        // and the probe start is still above seek_min. For example, with target 60 s and seek_min
        // 57 s, the attempts probe 59 s then 58 s, then 56 s (≤ 57 s) is the last.
        if (!past || ts <= seek_min) break;
    }
    av_packet_free(&pkt);
    // A byte seek to the chosen packet. Success returns 0 in place of the plain search's result.
    if (key_pos >= 0 && avformat_seek_file(ic, -1, INT64_MIN, key_pos, INT64_MAX, AVSEEK_FLAG_BYTE) >= 0) return 0;
    // Fall back to where the plain search put us.
    int r = avformat_seek_file(ic, -1, seek_min, target, target, 0);
    return r >= 0 ? r : ret;
}

// A seek that failed leaves the input where it was: still at its end when it had ended, so
// that the end is not reported again (a caller replaying on every end would otherwise spin).
// A restart from the end that fails is the end of playing: it is reported as an error.
static void seek_failed(FFEngine* ffp, FFStreamState* is, int gen, long seek_msec, int ret) {
    SDL_LockMutex(is->play_mutex);
    // Only the request this seek served is cleared. A newer one stays pending for the next round.
    if (is->seek_gen == gen) is->seek_req = 0;
    // auto_resume together with completed means this seek was the restart of playing after the
    // end.
    const bool restart = ffp->auto_resume && is->completed;
    ffp->auto_resume = 0;
    // Looping cannot go on: the next round reports the end.
    if (is->eof && !is->completed) ffp->loop = 1;
    SDL_UnlockMutex(is->play_mutex);
    // Buffering is switched off, since no data for a new position will arrive.
    toggle_buffering_is(ffp, is, 0);
    // The listener gets SEEK_COMPLETE with the negative result, so it learns that the seek failed.
    ffp_notify_msg3(ffp, FFP_MSG_SEEK_COMPLETE, (int)seek_msec, ret);
    if (restart) {
        av_log(ffp, AV_LOG_ERROR, "%s: cannot play again from the start\n", is->filename);
        ffp->error = ret;
        ffp_notify_msg2(ffp, FFP_MSG_ERROR, ret);
    }
}

static void handle_seek(FFEngine* ffp, FFStreamState* is, AVFormatContext* ic) {
    SDL_LockMutex(is->play_mutex);
    // The request is read under the lock. One arriving during the seek bumps seek_gen and is
    // served in a later round.
    int64_t seek_target = is->seek_pos;
    int64_t seek_rel = is->seek_rel;
    int seek_flags = is->seek_flags;
    int gen = is->seek_gen;
    long seek_msec = is->seek_msec;
    SDL_UnlockMutex(is->play_mutex);
    // A positive rel (forward seek) forbids landing before pos − rel + 2; a negative one forbids
    // landing after pos − rel − 2. For example, pos 10 s and rel +5 s gives a minimum of 5 s + 2
    // µs.
    int64_t seek_min = seek_rel > 0 ? seek_target - seek_rel + 2 : INT64_MIN;
    int64_t seek_max = seek_rel < 0 ? seek_target - seek_rel - 2 : INT64_MAX;
    // Accurate seek can only decode forward to its target: land at or before it.
    if (ffp->enable_accurate_seek && !(seek_flags & AVSEEK_FLAG_BYTE) && seek_max > seek_target) seek_max = seek_target;

    // Buffering is shown with progress 0 while the seek runs.
    toggle_buffering_is(ffp, is, 1);
    ffp_notify_msg3(ffp, FFP_MSG_BUFFERING_PROGRESS, 0, 0);
    // The seek and the key-frame probing share one deadline of twice the read timeout.
    io_arm(ffp, is, 2);
    int ret = avformat_seek_file(ic, -1, seek_min, seek_target, seek_max, seek_flags);
    if (ret >= 0 && !(seek_flags & AVSEEK_FLAG_BYTE)) ret = land_on_key_frame(is, ic, seek_target, seek_min, ret);
    io_disarm(is);
    if (ret < 0) {
        av_log(nullptr, AV_LOG_ERROR, "%s: error while seeking\n", is->filename);
        seek_failed(ffp, is, gen, seek_msec, ret);
        return;
    } else {
        // Each open stream's queue is emptied and given a flush marker, which starts a new serial,
        // so decoders drop the frames and state of the old position.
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
            // The video decoder node is flushed before its queue, so it drops what it holds before
            // the new serial's packets arrive.
            if (is->node_vdec) ffpipenode_flush(is->node_vdec);
            packet_queue_flush(&is->videoq);
            packet_queue_put_flush(&is->videoq);
        }
        // The external clock jumps to the target in seconds. A byte seek has no known time, so the
        // clock is left unset (NaN).
        if (seek_flags & AVSEEK_FLAG_BYTE)
            set_clock(&is->extclk, NAN, 0);
        else
            set_clock(&is->extclk, seek_target / (double)AV_TIME_BASE, 0);
        // Records the video serial this seek started, together with the time the load began.
        __atomic_store_n(&is->latest_video_seek_load_serial, is->videoq.serial, __ATOMIC_SEQ_CST);
        is->latest_seek_load_start_at = av_gettime();
    }
    // After a seek, playing waits only for the first (smaller) high-water mark again, not for the
    // mark grown since start.
    ffp->dcc.current_high_water_mark_in_ms = ffp->dcc.first_high_water_mark_in_ms;
    SDL_LockMutex(is->play_mutex);
    // As in seek_failed, only the request this seek served is cleared.
    if (is->seek_gen == gen) is->seek_req = 0;
    // The queues were flushed, so an attached picture must be queued once more.
    is->queue_attachments_req = 1;
    // A successful seek clears the end, completion and error state, so the input can be read again
    // and its next end is reported anew.
    is->eof = 0;
    is->completed = 0;
    ffp->error = 0;
    // A seek marked auto_resume also restarts playing: it unpauses and, with packet buffering,
    // starts in the buffering state.
    if (ffp->auto_resume) {
        is->pause_req = 0;
        if (ffp->packet_buffering) is->buffering_on = 1;
        ffp->auto_resume = 0;
        stream_update_pause_l(ffp, is);
    }
    // While paused, one frame is stepped so the picture at the new position is shown.
    if (is->pause_req) step_to_next_frame_l(ffp, is);
    SDL_UnlockMutex(is->play_mutex);

    // Each decoder with an open stream is told the target, so it drops frames before it; both
    // waiting decoders are woken.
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
    // Buffering is on again after the notification and ends when the queues fill or the buffering
    // check ends it.
    toggle_buffering_is(ffp, is, 1);
}

// Selections asked for since the last round. A change of a playing stream is followed by a
// seek to the current position, so that the new stream gets its packets from there on (the
// reader is already past them) and the queues hold no packets of the old one.
static void read_apply_stream_selections(FFEngine* ffp, FFStreamState* is, AVFormatContext* ic) {
    // Requests are copied and cleared under the lock. Opening and closing streams then runs
    // without play_mutex, and new requests can queue meanwhile.
    decltype(is->select_reqs) reqs;
    SDL_LockMutex(is->play_mutex);
    int n = is->nb_select_reqs;
    memcpy(reqs, is->select_reqs, sizeof(reqs[0]) * n);
    is->nb_select_reqs = 0;
    SDL_UnlockMutex(is->play_mutex);
    // The position is taken before any stream changes, so the re-seek below returns to it.
    const long position = position_of(ffp, is);
    bool changed = false;
    for (int i = 0; i < n; i++) {
        const int stream = reqs[i].stream;
        // Any type other than video or audio is handled as subtitle.
        AVMediaType type = ic->streams[stream]->codecpar->codec_type;
        int* open = type == AVMEDIA_TYPE_VIDEO   ? &is->video_stream
                    : type == AVMEDIA_TYPE_AUDIO ? &is->audio_stream
                                                 : &is->subtitle_stream;
        if (reqs[i].selected) {
            // One stream per type is open. Selecting the open one does nothing; another open
            // stream of the type is closed first.
            if (*open == stream) continue;
            if (*open >= 0) stream_component_close(ffp, is, *open);
            int ret = stream_component_open(ffp, is, stream);
            // A failed open is only logged and still counts as a change, leaving that type without
            // a stream.
            if (ret < 0) av_log(ffp, AV_LOG_ERROR, "cannot open stream %d: %s\n", stream, ffp_err2str(ret).c_str());
            changed = true;
        } else if (*open == stream) {
            stream_component_close(ffp, is, stream);
            changed = true;
        }
    }
    if (!changed) return;
    fill_meta(ffp, is);
    // Completed, realtime or unknown-duration inputs are not re-seeked.
    if (!is->completed && !is->realtime && ic->duration > 0 && ic->duration != AV_NOPTS_VALUE)
        seek_to_is(ffp, is, position);
}

// ---- read loop steps, in the order the loop takes them

// What the read loop does after a step: go on to the next step, start the next round, or fail.
enum ReadStep { READ_STEP_NEXT, READ_STEP_CONTINUE, READ_STEP_FAIL };

static void read_handle_pause(FFStreamState* is, AVFormatContext* ic) {
    // The demuxer is told only when the pause state differs from the last one sent, which
    // last_paused keeps.
    if (is->pause_req != is->last_paused) {
        is->last_paused = is->pause_req.load();
        // RTSP has a pause of its own: the server stops sending while paused.
        if (is->pause_req)
            is->read_pause_return = av_read_pause(ic);
        else
            av_read_play(ic);
    }
}

// 1 when the round ends here: a paused RTSP or MMSH stream is not read.
static int read_wait_while_protocol_paused(FFStreamState* is, AVFormatContext* ic) {
    // While a paused RTSP or mmsh input is paused, the round sleeps 10 ms and reads nothing.
    if (is->pause_req && (!strcmp(ic->iformat->name, "rtsp") || (ic->pb && !strncmp(is->filename, "mmsh:", 5)))) {
        SDL_Delay(10);
        return 1;
    }
    return 0;
}

// Negative on failure.
static int read_queue_attached_picture(FFStreamState* is, AVPacket* pkt) {
    int ret;
    // An attached picture (its stream has no packets of its own) is queued as one packet plus a
    // null packet, so the decoder outputs the picture and then drains.
    if (is->queue_attachments_req) {
        if (is->video_st && (is->video_st.load()->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            if ((ret = av_packet_ref(pkt, &is->video_st.load()->attached_pic)) < 0) return ret;
            // packet_queue_put takes over pkt's reference and leaves it blank, so pkt can serve
            // again as scratch for the null packet.
            packet_queue_put(&is->videoq, pkt);
            packet_queue_put_nullpacket(&is->videoq, pkt, is->video_stream);
        }
        is->queue_attachments_req = 0;
    }
    return 0;
}

// 1 when the round ends here: the queues hold enough and the thread waited a little.
static int read_wait_while_queues_full(FFEngine* ffp, FFStreamState* is) {
    // An infinite_buffer of 1 or more lifts the limit, and a pending seek never waits. The queues
    // count as full when their bytes together exceed max_buffer_size, or when every open stream
    // has enough packets.
    if (ffp->infinite_buffer < 1 && !is->seek_req &&
        (is->audioq.size + is->videoq.size + is->subtitleq.size > ffp->dcc.max_buffer_size ||
         (stream_has_enough_packets(is->audio_st, is->audio_stream, &is->audioq, ffp->dcc.min_frames) &&
          stream_has_enough_packets(is->video_st, is->video_stream, &is->videoq, ffp->dcc.min_frames) &&
          stream_has_enough_packets(is->subtitle_st, is->subtitle_stream, &is->subtitleq, ffp->dcc.min_frames)))) {
        // Full queues end buffering. At the end of the input, read_one_packet ends it instead.
        if (!is->eof) toggle_buffering_is(ffp, is, 0);
        SDL_LockMutex(is->wait_mutex);
        // Waits at most 10 ms, or less when woken by a seek or a consumer.
        SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 10);
        SDL_UnlockMutex(is->wait_mutex);
        return 1;
    }
    return 0;
}

// Everything decoded and shown: loop, exit, or report completion once and wait for a seek.
static ReadStep read_handle_end_of_file(FFEngine* ffp, FFStreamState* is, int* last_error) {
    // The end is reached when the engine is not paused (or already completed), and every open
    // stream's decoder has finished the current serial with its frame queue empty.
    if ((!is->paused || is->completed) &&
        (!is->audio_st || (is->auddec.finished == is->audioq.serial && frame_queue_nb_remaining(&is->sampq) == 0)) &&
        (!is->video_st || (is->viddec.finished == is->videoq.serial && frame_queue_nb_remaining(&is->pictq) == 0))) {
        // loop 1 plays once, 0 loops indefinitely, and n > 1 plays n times. For loop 3: first end
        // → 2 and seek, second end → 1 and seek, third end is reported.
        if (ffp->loop != 1 && (!ffp->loop || --ffp->loop)) {
            stream_seek(is, ffp->start_time != AV_NOPTS_VALUE ? ffp->start_time : 0, 0, 0, 0);
        } else if (ffp->autoexit) {
            *last_error = AVERROR_EOF;
            return READ_STEP_FAIL;
        } else {
            update_statistic(ffp, is);
            // The end was already reported: sleep in 100 ms steps until a seek, a selection
            // request or an abort, then start a new round.
            if (is->completed) {
                SDL_LockMutex(is->wait_mutex);
                while (!is->abort_request && !is->seek_req && !is->nb_select_reqs)
                    SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 100);
                SDL_UnlockMutex(is->wait_mutex);
                if (!is->abort_request) return READ_STEP_CONTINUE;
            } else {
                // First arrival: mark completed, pause, and report once. Since completed is set,
                // the next round takes the waiting branch above even while paused.
                is->completed = 1;
                ffp->auto_resume = 0;
                toggle_buffering_is(ffp, is, 0);
                toggle_pause(ffp, is, 1);
                if (ffp->error) {
                    av_log(ffp, AV_LOG_INFO, "ffp_toggle_buffering: error: %d\n", ffp->error);
                    ffp_notify_msg2(ffp, FFP_MSG_ERROR, ffp->error);
                } else {
                    av_log(ffp, AV_LOG_INFO, "ffp_toggle_buffering: completed: OK\n");
                    ffp_notify_msg1(ffp, FFP_MSG_COMPLETED);
                }
            }
        }
    }
    return READ_STEP_NEXT;
}

// 1 when the round ends here.
static int read_wait_after_input_error(FFEngine* ffp, FFStreamState* is) {
    // After a failed read has marked the end, the demuxer is not called again until a seek clears
    // eof.
    if (is->eof && ffp->error) {
        // The input already failed; wait for a seek (or the end) instead of blocking again.
        SDL_LockMutex(is->wait_mutex);
        SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 10);
        SDL_UnlockMutex(is->wait_mutex);
        return 1;
    }
    return 0;
}

// Reads one packet into pkt. At the end of the input or on a read error, marks the end in
// the queues, records the error and ends the round (READ_STEP_CONTINUE).
static ReadStep read_one_packet(FFEngine* ffp, FFStreamState* is, AVFormatContext* ic, AVPacket* pkt) {
    int ret;
    // Each read gets a deadline of twice the read timeout.
    io_arm(ffp, is, 2);
    ret = hvio_engine_read_frame(is->io_source, ic, pkt);
    io_disarm(is);
    if (ret < 0) {
        int pb_eof = 0;
        int pb_error = 0;
        // A clean end runs one buffering check before the end is marked.
        if ((ret == AVERROR_EOF || avio_feof(ic->pb)) && !is->eof) {
            check_buffering(ffp, is);
            pb_eof = 1;
        }
        // An error recorded in the IO context counts as an end with that error.
        if (ic->pb && ic->pb->error) {
            pb_eof = 1;
            pb_error = ic->pb->error;
        }
        // AVERROR_EXIT without an abort came from the interrupt callback: ETIMEDOUT when the
        // deadline passed, otherwise the exit code itself.
        if (ret == AVERROR_EXIT && !is->abort_request) {
            pb_eof = 1;
            pb_error = is->io_timed_out ? AVERROR(ETIMEDOUT) : AVERROR_EXIT;
        }
        if (ret != AVERROR_EOF && ret != AVERROR_EXIT && !ic->pb && ret != AVERROR(EAGAIN)) {
            // Packet-based inputs (RTSP) report network failures only through the result.
            pb_eof = 1;
            pb_error = ret;
        }
        // A clean end clears ffp->error, so read_handle_end_of_file reports completion rather than
        // a stale error.
        if (pb_eof) {
            if (pb_error) {
                av_log(ffp, AV_LOG_ERROR, "av_read_frame error: %s\n", ffp_err2str(pb_error).c_str());
                ffp->error = pb_error;
            } else {
                ffp->error = 0;
            }
            // Null packets are queued only once per end, so the decoders drain their last frames;
            // eof stops repeats.
            if (!is->eof) {
                if (is->video_stream >= 0) packet_queue_put_nullpacket(&is->videoq, pkt, is->video_stream);
                if (is->audio_stream >= 0) packet_queue_put_nullpacket(&is->audioq, pkt, is->audio_stream);
                if (is->subtitle_stream >= 0)
                    packet_queue_put_nullpacket(&is->subtitleq, pkt, is->subtitle_stream);
                is->eof = 1;
            }
            toggle_buffering_is(ffp, is, 0);
        }
        // Every failed read, EAGAIN included, waits up to 10 ms before the next round.
        SDL_LockMutex(is->wait_mutex);
        SDL_CondWaitTimeout(is->continue_read_thread, is->wait_mutex, 10);
        SDL_UnlockMutex(is->wait_mutex);
        return READ_STEP_CONTINUE;
    } else {
        // A successful read clears eof, so an input that delivers again after its end goes on.
        is->eof = 0;
    }
    // A discontinuity flag from the IO source gives each open queue a flush marker (a new serial)
    // without discarding the packets already queued.
    if (pkt->flags & HVIO_PKT_FLAG_DISCONTINUITY) {
        if (is->audio_stream >= 0) packet_queue_put_flush(&is->audioq);
        if (is->video_stream >= 0) packet_queue_put_flush(&is->videoq);
        if (is->subtitle_stream >= 0) packet_queue_put_flush(&is->subtitleq);
    }
    return READ_STEP_NEXT;
}

// Hands the packet to its stream's queue, or drops it when no open stream wants it or it
// lies past the play range.
static void read_queue_packet(FFEngine* ffp, FFStreamState* is, AVFormatContext* ic, AVPacket* pkt) {
    int64_t stream_start_time;
    int pkt_in_play_range = 0;
    int64_t pkt_ts;
    stream_start_time = ic->streams[pkt->stream_index]->start_time;
    // A packet is in range when its time since the stream start, minus start_time, does not exceed
    // duration. For example, with duration 10 s, start_time 5 s and stream start 0, a pts at 15 s
    // gives 10 ≤ 10 and is in range; 15.1 s is dropped. Without a duration, every packet is in
    // range.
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
        // Unreferencing leaves pkt blank for the next read.
        av_packet_unref(pkt);
    }
}

// Statistics after each packet; with packet buffering, the buffering check every 50 ms until
// the first pictures and sound are out, every 500 ms after.
static void read_check_buffering(FFEngine* ffp, FFStreamState* is) {
    update_statistic(ffp, is);
    if (ffp->packet_buffering) {
        int64_t now = (int64_t)SDL_GetTickHR();
        // True once each open stream has rendered its first frame; a type that is not open counts
        // as shown.
        int first_shown = (!is->video_st || is->first_video_frame_rendered) &&
                          (!is->audio_st || is->first_audio_frame_rendered);
        if (!first_shown) {
            if (now - is->last_buffering_check_ms >= 50) {
                is->last_buffering_check_ms = now;
                // Until the first frames are out, the high-water mark is held at its first value,
                // so playing can start after the smaller buffer.
                ffp->dcc.current_high_water_mark_in_ms = ffp->dcc.first_high_water_mark_in_ms;
                check_buffering(ffp, is);
            }
        } else if (now - is->last_buffering_check_ms >= 500) {
            is->last_buffering_check_ms = now;
            check_buffering(ffp, is);
        }
    }
}

int read_thread(void* arg) {
    FFStreamState* is = static_cast<FFStreamState*>(arg);
    FFEngine* ffp = is->ffp;
    AVFormatContext* ic = nullptr;
    int err, ret;
    int st_index[AVMEDIA_TYPE_NB];
    // One packet serves every read, attached picture and null packet; the queues take over its
    // reference each time.
    AVPacket* pkt = av_packet_alloc();
    const AVDictionaryEntry* t;
    int scan_all_pmts_set = 0;
    int last_error = 0;
    int video_stream_count = 0, h264_stream_count = 0, first_h264_stream = -1;
    AVDictionary* format_opts = nullptr;

    if (!pkt) {
        last_error = AVERROR(ENOMEM);
        goto fail;
    }
    // Filling the bytes with -1 sets every int to -1 (all bits set), which means no stream chosen.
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
    // The callback is installed before opening, so the open itself obeys abort and the deadline.
    ic->interrupt_callback.callback = decode_interrupt_cb;
    ic->interrupt_callback.opaque = is;
    // The opener consumes the entries it uses: it gets a copy, so that the stored options are
    // all there again for the next prepare.
    av_dict_copy(&format_opts, ffp->format_opts, 0);
    // scan_all_pmts is added only when not set already, and removed after opening, so it is not
    // reported below as an unused option.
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
        // An unknown name is only logged; a null iformat leaves the format to probing.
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
    // Any entry the opener left unconsumed is logged as an unknown option.
    if ((t = av_dict_get(format_opts, "", nullptr, AV_DICT_IGNORE_SUFFIX)))
        av_log(nullptr, AV_LOG_ERROR, "Option %s not found.\n", t->key);
    av_dict_free(&format_opts);
    // Once is->ic holds the input, the failure path no longer closes it here.
    is->ic = ic;
    if (ffp->genpts) ic->flags |= AVFMT_FLAG_GENPTS;
    av_format_inject_global_side_data(ic);

    {
        // The stream-info probe is skipped only for data: URLs whose streams all have a known
        // profile; one unknown profile forces the probe.
        int skip_probe = av_stristart(is->filename, "data:", nullptr) != 0 && ic->nb_streams > 0;
        for (unsigned i = 0; skip_probe && i < ic->nb_streams; i++)
            if (ic->streams[i]->codecpar->profile == FF_PROFILE_UNKNOWN) skip_probe = 0;
        if (!skip_probe) {
            // The probe may read a lot, so it gets three times the read timeout.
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
    // Probing may have reached the end of a short input; the flag is reset so the first real read
    // is not taken as the end.
    if (ic->pb) ic->pb->eof_reached = 0;
    // Time seeks only: a position in ms is never a byte offset (MPEG-TS and HLS included).
    ffp->seek_by_bytes = 0;
    is->max_frame_duration = 10.0;
    av_log(ffp, AV_LOG_INFO, "max_frame_duration: %.3f\n", is->max_frame_duration);

    // start_time counts from the container start. For example, 5 s with a container start of 1.4 s
    // seeks to 6.4 s; failure is only logged.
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
        // Every stream is discarded until stream_component_open enables the chosen ones.
        st->discard = AVDISCARD_ALL;
        // The first stream matching the wanted specifier of its type becomes the candidate.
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
    // With several video streams and no specifier, the first H.264 stream is preferred.
    if (video_stream_count > 1 && st_index[AVMEDIA_TYPE_VIDEO] < 0 && first_h264_stream >= 0) {
        st_index[AVMEDIA_TYPE_VIDEO] = first_h264_stream;
        av_log(nullptr, AV_LOG_WARNING, "multiple video stream found, prefer first h264 stream: %d\n", first_h264_stream);
    }
    // The candidate (or -1) is passed as the wanted stream. A negative result means no usable
    // stream of that type.
    if (!ffp->video_disable)
        st_index[AVMEDIA_TYPE_VIDEO] =
            av_find_best_stream(ic, AVMEDIA_TYPE_VIDEO, st_index[AVMEDIA_TYPE_VIDEO], -1, nullptr, 0);
    if (!ffp->audio_disable)
        st_index[AVMEDIA_TYPE_AUDIO] = av_find_best_stream(ic, AVMEDIA_TYPE_AUDIO, st_index[AVMEDIA_TYPE_AUDIO],
                                                           st_index[AVMEDIA_TYPE_VIDEO], nullptr, 0);
    // Subtitles need video enabled and the subtitle flag. They are matched against the chosen
    // audio stream, or the video stream when there is no audio.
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

    // Audio opens before video; only the video open's result is kept in ret.
    if (st_index[AVMEDIA_TYPE_AUDIO] >= 0) stream_component_open(ffp, is, st_index[AVMEDIA_TYPE_AUDIO]);
    ret = -1;
    if (st_index[AVMEDIA_TYPE_VIDEO] >= 0) ret = stream_component_open(ffp, is, st_index[AVMEDIA_TYPE_VIDEO]);
    is->show_mode = (is->video_stream >= 0) ? SHOW_MODE_VIDEO : SHOW_MODE_RDFT;
    if (st_index[AVMEDIA_TYPE_SUBTITLE] >= 0) stream_component_open(ffp, is, st_index[AVMEDIA_TYPE_SUBTITLE]);
    ffp_notify_msg1(ffp, FFP_MSG_COMPONENTS_OPENED);
    fill_meta(ffp, is);

    // Subtitles alone are not playable: without audio and video, preparing fails.
    if (is->video_stream < 0 && is->audio_stream < 0) {
        av_log(nullptr, AV_LOG_FATAL, "Failed to open file '%s' or configure filtergraph\n", is->filename);
        last_error = AVERROR_STREAM_NOT_FOUND;
        goto fail;
    }
    // Buffering progress follows the audio queue when there is audio, otherwise the video queue.
    if (is->audio_stream >= 0) {
        is->audioq.is_buffer_indicator = 1;
        is->buffer_indicator_queue = &is->audioq;
    } else if (is->video_stream >= 0) {
        is->videoq.is_buffer_indicator = 1;
        is->buffer_indicator_queue = &is->videoq;
    }
    // A negative infinite_buffer means unset; realtime inputs then get an unlimited buffer.
    if (ffp->infinite_buffer < 0 && is->realtime) ffp->infinite_buffer = 1;

    // Without start_on_prepared the engine is paused before PREPARED, and the thread polls every
    // 20 ms until it is unpaused or aborted.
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
    // An auto_resume pending at this point asks for playing to start.
    if (ffp->auto_resume) {
        ffp_notify_msg1(ffp, FFP_REQ_START);
        ffp->auto_resume = 0;
    }
    if (ffp->seek_at_start > 0) seek_to_is(ffp, is, ffp->seek_at_start);

    for (;;) {
        if (is->abort_request) break;
        read_handle_pause(is, ic);
        // Each round handles pause changes, then selections, then a seek, before reading.
        if (is->nb_select_reqs) read_apply_stream_selections(ffp, is, ic);
        // A seek is taken even while an RTSP stream is paused: a restart after the end is a
        // seek, and a seek while paused is applied by the protocol when playing resumes.
        if (is->seek_req) {
            // After a seek the round restarts, so pause and selections are checked again first.
            handle_seek(ffp, is, ic);
            continue;
        }
        if (read_wait_while_protocol_paused(is, ic)) continue;
        // Only a failed reference to the attached picture ends the thread here.
        if ((ret = read_queue_attached_picture(is, pkt)) < 0) goto fail;
        if (read_wait_while_queues_full(ffp, is)) continue;
        ReadStep step = read_handle_end_of_file(ffp, is, &last_error);
        if (step == READ_STEP_FAIL) goto fail;
        if (step == READ_STEP_CONTINUE) continue;
        if (read_wait_after_input_error(ffp, is)) continue;
        if (read_one_packet(ffp, is, ic, pkt) == READ_STEP_CONTINUE) continue;
        read_queue_packet(ffp, is, ic, pkt);
        read_check_buffering(ffp, is);
    }
    // On abort the input stays in is->ic; this thread does not close it.
    av_packet_free(&pkt);
    return 0;

fail:
    av_dict_free(&format_opts);
    // The input and IO source are closed here only if they were never handed over to is->ic.
    if (ic && !is->ic) avformat_close_input(&ic);
    if (!is->ic) hvio_engine_close(&is->io_source);
    av_packet_free(&pkt);
    // An error is reported unless the thread stopped by abort after preparing. An automatic exit
    // at the end reports AVERROR_EOF, and an unknown cause reports -1.
    if (!ffp->prepared || !is->abort_request) {
        ffp->error = last_error ? last_error : -1;
        ffp_notify_msg2(ffp, FFP_MSG_ERROR, ffp->error);
    }
    return 0;
}
