#pragma once
// Packet queues, frame queues and clocks of the engine core.

#include "media/player/ff_engine_def.h"

// Fixed per-packet overhead counted into a queue's byte size.
#define FFP_PACKET_NODE_OVERHEAD 104
#define FFP_MIN_PKT_DURATION 15

int packet_queue_init(FFPacketQueue* q);
void packet_queue_destroy(FFPacketQueue* q);
void packet_queue_flush(FFPacketQueue* q);
void packet_queue_abort(FFPacketQueue* q);
// Clears the abort flag and queues the flush marker (new serial).
void packet_queue_start(FFPacketQueue* q);
// Takes over pkt's reference (pkt is left blank); on refusal the packet is released. 0 / -1.
int packet_queue_put(FFPacketQueue* q, AVPacket* pkt);
int packet_queue_put_flush(FFPacketQueue* q);
int packet_queue_put_nullpacket(FFPacketQueue* q, AVPacket* scratch, int stream_index);
// -1 aborted, 0 empty (non-blocking), 1 packet (is_flush set for the flush marker).
int packet_queue_get(FFPacketQueue* q, AVPacket* pkt, int block, int* serial, int* is_flush);

int frame_queue_init(FFFrameQueue* f, FFPacketQueue* pktq, int max_size, int keep_last);
void frame_queue_destroy(FFFrameQueue* f);
void frame_queue_signal(FFFrameQueue* f);
FFFrame* frame_queue_peek(FFFrameQueue* f);
FFFrame* frame_queue_peek_next(FFFrameQueue* f);
FFFrame* frame_queue_peek_last(FFFrameQueue* f);
FFFrame* frame_queue_peek_writable(FFFrameQueue* f);
FFFrame* frame_queue_peek_readable(FFFrameQueue* f);
// Non-blocking: the readable frame or NULL.
FFFrame* frame_queue_peek_readable_nb(FFFrameQueue* f);
void frame_queue_push(FFFrameQueue* f);
void frame_queue_next(FFFrameQueue* f);
int frame_queue_nb_remaining(FFFrameQueue* f);
void frame_queue_unref_item(FFFrame* vp);

double ffp_clock_now(void);
double get_clock(FFClock* c);
void set_clock_at(FFClock* c, double pts, int serial, double time);
void set_clock(FFClock* c, double pts, int serial);
void set_clock_speed(FFClock* c, double speed);
// Re-bases the clock at its current value (before its pause state or speed changes).
void sync_clock_now(FFClock* c);
void set_clock_paused(FFClock* c, int paused);
double get_clock_speed(FFClock* c);
double get_clock_pts(FFClock* c);
double get_clock_last_updated(FFClock* c);
void init_clock(FFClock* c, std::atomic<int>* queue_serial);
void sync_clock_to_slave(FFClock* c, FFClock* slave);
