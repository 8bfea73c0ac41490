// Engine decoders: the packet-to-frame loop shared by the audio, video and subtitle threads.
#include "media/player/ff_engine_internal.h"

// ---------------------------------------------------------------- decoder

int decoder_init(FFDecoder* d, AVCodecContext* avctx, FFPacketQueue* queue, SDL_cond* empty_queue_cond) {
    // Zeroes the whole struct, so fields not set below start at 0, including finished and
    // packet_pending.
    std::memset(static_cast<void*>(d), 0, sizeof(*d));
    d->pkt = av_packet_alloc();
    if (!d->pkt) return AVERROR(ENOMEM);
    d->avctx = avctx;
    d->queue = queue;
    d->empty_queue_cond = empty_queue_cond;
    d->start_pts = AV_NOPTS_VALUE;
    d->next_pts = AV_NOPTS_VALUE;
    // pkt_serial stays -1 until a packet is read from the queue.
    d->pkt_serial = -1;
    d->first_frame_decoded_time = (int64_t)SDL_GetTickHR();
    SDL_SpeedSamplerReset(&d->decode_sampler);
    return 0;
}

int decoder_start(FFDecoder* d, int (*fn)(void*), void* arg, const char* name) {
    // The queue is started before the thread that reads from it is created.
    packet_queue_start(d->queue);
    d->start_time_ms = (int64_t)SDL_GetTickHR();
    d->decoder_tid = SDL_CreateThreadEx(&d->_decoder_tid, fn, arg, name);
    if (!d->decoder_tid) {
        av_log(nullptr, AV_LOG_ERROR, "SDL_CreateThread(): %s failed\n", name);
        return AVERROR(ENOMEM);
    }
    return 0;
}

// The order matters. Aborting the packet queue makes a blocked read return, signaling the frame
// queue wakes a blocked writer, then the thread is joined and leftover packets are flushed.
void decoder_abort(FFDecoder* d, FFFrameQueue* fq) {
    packet_queue_abort(d->queue);
    frame_queue_signal(fq);
    if (d->decoder_tid) SDL_WaitThread(d->decoder_tid, nullptr);
    d->decoder_tid = nullptr;
    packet_queue_flush(d->queue);
}

void decoder_destroy(FFDecoder* d) {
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
            // Tries a non-blocking read first. If this queue is the buffer indicator and is not
            // finished, an empty queue starts buffering before the blocking read.
            r = packet_queue_get(q, pkt, 0, serial, is_flush);
            if (r == 0) {
                if (q->is_buffer_indicator && !*finished) toggle_buffering_is(ffp, is, 1);
                r = packet_queue_get(q, pkt, 1, serial, is_flush);
            }
        }
        if (r < 0) return -1;
        // Once the stream has finished for this serial, ordinary packets of the same serial are
        // discarded, while flush packets always pass.
        if (!*is_flush && *finished == *serial) {
            av_packet_unref(pkt);
            continue;
        }
        return 1;
    }
}

// Returns 1 with a frame or subtitle, 0 at end of stream for the current serial, and -1 on abort.
// Frames are received only while the decoder's packet serial matches the queue's serial.
int decoder_decode_frame(FFEngine* ffp, FFStreamState* is, FFDecoder* d, AVFrame* frame, AVSubtitle* sub) {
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
                            // decoder_reorder_pts -1 uses the best-effort timestamp, 0 uses the
                            // packet dts, and any other value keeps the pts from the codec.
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
                            // Audio pts is moved into 1/sample_rate units and, when missing,
                            // predicted from the end of the previous frame. Example: a previous
                            // pts of 48000 with 1024 samples predicts 49024.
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
                // At EOF the serial is recorded as finished and the codec is flushed, so it can
                // accept packets again after a seek.
                if (ret == AVERROR_EOF) {
                    d->finished = d->pkt_serial.load();
                    avcodec_flush_buffers(d->avctx);
                    return 0;
                }
                if (ret >= 0) return 1;
            } while (ret != AVERROR(EAGAIN));
        }

        for (;;) {
            // Signals empty_queue_cond whenever this queue has run dry.
            if (d->queue->nb_packets == 0) SDL_CondSignal(d->empty_queue_cond);
            // A packet kept pending, either refused earlier or a subtitle drain, is reused instead
            // of reading a new one.
            if (d->packet_pending) {
                d->packet_pending = 0;
            } else {
                int is_flush = 0;
                int pkt_serial = d->pkt_serial;
                int r = packet_queue_get_or_buffering(ffp, is, d->queue, d->pkt, &pkt_serial, &is_flush, &d->finished);
                d->pkt_serial = pkt_serial;
                if (r < 0) return -1;
                // A flush packet resets the codec and finished, and restores pts prediction to the
                // start values.
                if (is_flush) {
                    avcodec_flush_buffers(d->avctx);
                    d->finished = 0;
                    d->next_pts = d->start_pts;
                    d->next_pts_tb = d->start_pts_tb;
                    continue;
                }
            }
            // Packets from an older serial are released and the read is repeated.
            if (d->queue->serial == d->pkt_serial) break;
            av_packet_unref(d->pkt);
        }

        if (d->avctx->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            int got_frame = 0;
            ret = avcodec_decode_subtitle2(d->avctx, sub, &got_frame, d->pkt);
            if (ret < 0) {
                ret = AVERROR(EAGAIN);
            } else {
                // A packet with no data drains the subtitle decoder. While it still yields
                // subtitles it stays pending to drain more, and once nothing comes out it means
                // EOF.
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
                // The packet stays pending and is sent again after the next receive.
                d->packet_pending = 1;
            } else {
                av_packet_unref(d->pkt);
            }
        }
    }
}
