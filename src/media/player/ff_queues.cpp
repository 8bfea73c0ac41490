/*
 * Provides the synchronisation pieces the pipeline stages share: a packet queue, a fixed ring of
 * decoded frames, and playback clocks. The packet queue is a linked list with a free list of
 * nodes, guarded by its own mutex and cond, where flush nodes raise a serial marking
 * discontinuities. The frame ring's blocking waits end when its linked packet queue aborts. Clocks
 * are read and written under one global mutex. A packet queue must be initialised, then started
 * before puts succeed; abort wakes a waiter, and destroy frees every node. Frame queues rely on
 * one producer moving windex and one consumer moving rindex, sharing only size and rindex_shown
 * under the lock.
 */
#include "media/player/ff_queues.h"

#include <cmath>
#include <cstring>
#include <mutex>


// ---------------------------------------------------------------- packet queue

int packet_queue_init(FFPacketQueue* q) {
    // Zeroes every field, including counters, lists and the serial, before creating the lock pair.
    std::memset(static_cast<void*>(q), 0, sizeof(*q));
    q->mutex = SDL_CreateMutex();
    q->cond = SDL_CreateCond();
    if (!q->mutex || !q->cond) {
        SDL_DestroyMutexP(&q->mutex);
        SDL_DestroyCondP(&q->cond);
        return AVERROR(ENOMEM);
    }
    // Starts aborted: puts and gets fail until packet_queue_start.
    q->abort_request = 1;
    return 0;
}

// Reuses a node from the free list when there is one, else allocates a node and its packet;
// recycle_count and alloc_count record which. Caller holds the mutex.
static FFPacketNode* take_node_l(FFPacketQueue* q) {
    FFPacketNode* n = q->recycle_pkt;
    if (n) {
        q->recycle_pkt = n->next;
        q->recycle_count++;
    } else {
        n = static_cast<FFPacketNode*>(av_mallocz(sizeof(FFPacketNode)));
        if (!n) return nullptr;
        n->pkt = av_packet_alloc();
        if (!n->pkt) {
            av_free(n);
            return nullptr;
        }
        q->alloc_count++;
    }
    n->next = nullptr;
    n->is_flush = 0;
    return n;
}

static void recycle_node_l(FFPacketQueue* q, FFPacketNode* n) {
    // Drops the payload but keeps the AVPacket allocation for reuse.
    av_packet_unref(n->pkt);
    n->is_flush = 0;
    n->next = q->recycle_pkt;
    q->recycle_pkt = n;
}

// A flush node carries no data but raises the queue serial, so it and every later packet carry the
// new serial and older packets can be told apart. Fails on abort or allocation failure, leaving
// pkt untouched.
static int put_l(FFPacketQueue* q, AVPacket* pkt, int is_flush) {
    if (q->abort_request) return -1;
    FFPacketNode* n = take_node_l(q);
    if (!n) return -1;
    if (is_flush) {
        q->serial++;
        n->is_flush = 1;
    } else {
        // Takes over pkt's references, leaving pkt blank for the caller to reuse.
        av_packet_move_ref(n->pkt, pkt);
    }
    n->serial = q->serial;
    if (!q->last_pkt)
        q->first_pkt = n;
    else
        q->last_pkt->next = n;
    q->last_pkt = n;
    q->nb_packets++;
    if (!is_flush) {
        // Size counts payload plus a fixed per-node overhead; each packet adds at least
        // FFP_MIN_PKT_DURATION, so zero-duration packets still raise the buffered duration. Flush
        // nodes only raise nb_packets.
        q->size += n->pkt->size + FFP_PACKET_NODE_OVERHEAD;
        q->duration += FFMAX(n->pkt->duration, (int64_t)FFP_MIN_PKT_DURATION);
    }
    SDL_CondSignal(q->cond);
    return 0;
}

int packet_queue_put(FFPacketQueue* q, AVPacket* pkt) {
    SDL_LockMutex(q->mutex);
    int ret = put_l(q, pkt, 0);
    SDL_UnlockMutex(q->mutex);
    // On failure the caller's packet is released here, so the caller never unrefs after a put.
    if (ret < 0) av_packet_unref(pkt);
    return ret;
}

int packet_queue_put_flush(FFPacketQueue* q) {
    SDL_LockMutex(q->mutex);
    int ret = put_l(q, nullptr, 1);
    SDL_UnlockMutex(q->mutex);
    return ret;
}

// Queues an empty packet (no data, size 0) for stream_index, reusing scratch; FFmpeg decoders take
// an empty packet as the start of draining.
int packet_queue_put_nullpacket(FFPacketQueue* q, AVPacket* scratch, int stream_index) {
    av_packet_unref(scratch);
    scratch->data = nullptr;
    scratch->size = 0;
    scratch->stream_index = stream_index;
    return packet_queue_put(q, scratch);
}

// Moves all queued nodes to the free list and zeroes the counters; the serial is kept and no
// waiter is woken.
void packet_queue_flush(FFPacketQueue* q) {
    SDL_LockMutex(q->mutex);
    FFPacketNode* n = q->first_pkt;
    while (n) {
        FFPacketNode* next = n->next;
        recycle_node_l(q, n);
        n = next;
    }
    q->first_pkt = q->last_pkt = nullptr;
    q->nb_packets = 0;
    q->size = 0;
    q->duration = 0;
    SDL_UnlockMutex(q->mutex);
}

void packet_queue_destroy(FFPacketQueue* q) {
    // A queue whose mutex is null (never initialised or already destroyed) is skipped.
    if (!q->mutex) return;
    packet_queue_flush(q);
    SDL_LockMutex(q->mutex);
    // Frees the free list, which now also holds the nodes the flush just recycled.
    while (q->recycle_pkt) {
        FFPacketNode* n = q->recycle_pkt;
        q->recycle_pkt = n->next;
        av_packet_free(&n->pkt);
        av_free(n);
    }
    SDL_UnlockMutex(q->mutex);
    SDL_DestroyMutexP(&q->mutex);
    SDL_DestroyCondP(&q->cond);
}

// Only sets the flag and wakes one waiter; queued nodes stay until flush or destroy.
void packet_queue_abort(FFPacketQueue* q) {
    SDL_LockMutex(q->mutex);
    q->abort_request = 1;
    SDL_CondSignal(q->cond);
    SDL_UnlockMutex(q->mutex);
}

void packet_queue_start(FFPacketQueue* q) {
    SDL_LockMutex(q->mutex);
    q->abort_request = 0;
    // The start flush raises the serial from its initial 0, so the first packets after start carry
    // a new serial.
    put_l(q, nullptr, 1);
    SDL_UnlockMutex(q->mutex);
}

// Returns 1 with a node (for a flush node pkt is left empty and *is_flush set), 0 when empty and
// block is 0, and -1 once aborted, which is checked before any queued node. serial and is_flush
// may be null.
int packet_queue_get(FFPacketQueue* q, AVPacket* pkt, int block, int* serial, int* is_flush) {
    int ret;
    SDL_LockMutex(q->mutex);
    for (;;) {
        if (q->abort_request) {
            ret = -1;
            break;
        }
        FFPacketNode* n = q->first_pkt;
        if (n) {
            q->first_pkt = n->next;
            if (!q->first_pkt) q->last_pkt = nullptr;
            q->nb_packets--;
            if (!n->is_flush) {
                q->size -= n->pkt->size + FFP_PACKET_NODE_OVERHEAD;
                q->duration -= FFMAX(n->pkt->duration, (int64_t)FFP_MIN_PKT_DURATION);
            }
            av_packet_unref(pkt);
            if (!n->is_flush) av_packet_move_ref(pkt, n->pkt);
            if (serial) *serial = n->serial;
            if (is_flush) *is_flush = n->is_flush;
            recycle_node_l(q, n);
            ret = 1;
            break;
        } else if (!block) {
            ret = 0;
            break;
        } else {
            // Waits for a put or an abort; the loop rechecks both after every wakeup.
            SDL_CondWait(q->cond, q->mutex);
        }
    }
    SDL_UnlockMutex(q->mutex);
    return ret;
}

// ---------------------------------------------------------------- frame queue

void frame_queue_unref_item(FFFrame* vp) {
    // Releases the frame's references and the subtitle data so the slot can be filled again.
    av_frame_unref(vp->frame);
    avsubtitle_free(&vp->sub);
}

int frame_queue_init(FFFrameQueue* f, FFPacketQueue* pktq, int max_size, int keep_last) {
    std::memset(static_cast<void*>(f), 0, sizeof(*f));
    f->mutex = SDL_CreateMutex();
    f->cond = SDL_CreateCond();
    if (!f->mutex || !f->cond) return AVERROR(ENOMEM);
    f->pktq = pktq;
    // max_size is capped at FFP_FRAME_QUEUE_SIZE, the length of the slot array.
    f->max_size = FFMIN(max_size, FFP_FRAME_QUEUE_SIZE);
    f->keep_last = !!keep_last;
    for (int i = 0; i < f->max_size; i++)
        if (!(f->queue[i].frame = av_frame_alloc())) return AVERROR(ENOMEM);
    return 0;
}

void frame_queue_destroy(FFFrameQueue* f) {
    for (int i = 0; i < f->max_size; i++) {
        FFFrame* vp = &f->queue[i];
        if (vp->frame) frame_queue_unref_item(vp);
        av_frame_free(&vp->frame);
        ffp_vout_free_overlay(&vp->bmp);
    }
    SDL_DestroyMutexP(&f->mutex);
    SDL_DestroyCondP(&f->cond);
}

void frame_queue_signal(FFFrameQueue* f) {
    if (!f->mutex) return;
    SDL_LockMutex(f->mutex);
    SDL_CondSignal(f->cond);
    SDL_UnlockMutex(f->mutex);
}

// peek skips the kept last-shown slot (rindex_shown is 0 or 1), peek_next is the one after it and
// peek_last is the kept one; none of them lock or check that the slot holds a frame.
FFFrame* frame_queue_peek(FFFrameQueue* f) { return &f->queue[(f->rindex + f->rindex_shown) % f->max_size]; }
FFFrame* frame_queue_peek_next(FFFrameQueue* f) {
    return &f->queue[(f->rindex + f->rindex_shown + 1) % f->max_size];
}
FFFrame* frame_queue_peek_last(FFFrameQueue* f) { return &f->queue[f->rindex]; }

// Blocks until a slot is free or the packet queue aborts, returning null on abort; the caller
// fills the slot outside the lock and push publishes it.
FFFrame* frame_queue_peek_writable(FFFrameQueue* f) {
    SDL_LockMutex(f->mutex);
    while (f->size >= f->max_size && !f->pktq->abort_request) SDL_CondWait(f->cond, f->mutex);
    SDL_UnlockMutex(f->mutex);
    if (f->pktq->abort_request) return nullptr;
    return &f->queue[f->windex];
}

FFFrame* frame_queue_peek_readable(FFFrameQueue* f) {
    SDL_LockMutex(f->mutex);
    while (f->size - f->rindex_shown <= 0 && !f->pktq->abort_request) SDL_CondWait(f->cond, f->mutex);
    SDL_UnlockMutex(f->mutex);
    if (f->pktq->abort_request) return nullptr;
    return &f->queue[(f->rindex + f->rindex_shown) % f->max_size];
}

FFFrame* frame_queue_peek_readable_nb(FFFrameQueue* f) {
    SDL_LockMutex(f->mutex);
    // Non-blocking form: null when nothing is readable or the queue has aborted.
    int avail = f->size - f->rindex_shown > 0 && !f->pktq->abort_request;
    SDL_UnlockMutex(f->mutex);
    return avail ? &f->queue[(f->rindex + f->rindex_shown) % f->max_size] : nullptr;
}

void frame_queue_push(FFFrameQueue* f) {
    // windex moves without the lock because only the producer touches it; the locked size
    // increment publishes the slot.
    if (++f->windex == f->max_size) f->windex = 0;
    SDL_LockMutex(f->mutex);
    f->size++;
    SDL_CondSignal(f->cond);
    SDL_UnlockMutex(f->mutex);
}

void frame_queue_next(FFFrameQueue* f) {
    // Example with keep_last and frames A, B queued: the first call only marks A shown (size 2,
    // remaining 1); the second frees A and moves rindex to B (size 1, remaining 0), keeping B as
    // the last shown.
    if (f->keep_last && !f->rindex_shown) {
        // Under the lock: the read thread counts the remaining pictures.
        SDL_LockMutex(f->mutex);
        f->rindex_shown = 1;
        SDL_UnlockMutex(f->mutex);
        return;
    }
    // Pictures keep their overlay (the next fill replaces it); only the decoded frame goes.
    frame_queue_unref_item(&f->queue[f->rindex]);
    if (++f->rindex == f->max_size) f->rindex = 0;
    SDL_LockMutex(f->mutex);
    f->size--;
    SDL_CondSignal(f->cond);
    SDL_UnlockMutex(f->mutex);
}

int frame_queue_nb_remaining(FFFrameQueue* f) {
    // Under the lock: the consumer then also sees the slot the producer filled before pushing.
    SDL_LockMutex(f->mutex);
    // The count excludes the kept last picture.
    int n = f->size - f->rindex_shown;
    SDL_UnlockMutex(f->mutex);
    return n;
}

// ---------------------------------------------------------------- clocks

double ffp_clock_now(void) { return (double)SDL_GetTickHRus() / 1000000.0; }

// One lock for every clock: pts, drift and last update are written by one thread (the audio
// callback, the refresh thread) and read as a set by others. Held only for a few arithmetic
// operations, never across a wait.
static std::mutex g_clock_mutex;

// NAN when the clock's serial differs from its queue's current serial, i.e. it was set before the
// latest flush. Otherwise pts advances by elapsed time times speed: pts 10 set at t=100 with speed
// 2 gives drift -90, so at t=101 it reads -90 + 101 - 1*(1-2) = 12. Caller holds g_clock_mutex.
static double get_clock_unlocked(FFClock* c) {
    if (c->queue_serial->load(std::memory_order_acquire) != c->serial.load(std::memory_order_relaxed)) return NAN;
    if (c->paused) return c->pts;
    double t = ffp_clock_now();
    return c->pts_drift + t - (t - c->last_updated) * (1.0 - c->speed);
}

// Drift is stored as pts minus time, so a read only adds the current time; the serial is stored
// last with release order.
static void set_clock_at_unlocked(FFClock* c, double pts, int serial, double time) {
    c->pts = pts;
    c->last_updated = time;
    c->pts_drift = c->pts - time;
    c->serial.store(serial, std::memory_order_release);
}

double get_clock(FFClock* c) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    return get_clock_unlocked(c);
}

void set_clock_at(FFClock* c, double pts, int serial, double time) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    set_clock_at_unlocked(c, pts, serial, time);
}

void set_clock(FFClock* c, double pts, int serial) { set_clock_at(c, pts, serial, ffp_clock_now()); }

void set_clock_speed(FFClock* c, double speed) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    // Rebases at the current reading before changing speed, so time already elapsed keeps the old
    // rate and only later time uses the new one.
    set_clock_at_unlocked(c, get_clock_unlocked(c), c->serial.load(std::memory_order_relaxed), ffp_clock_now());
    c->speed = speed;
}

void sync_clock_now(FFClock* c) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    set_clock_at_unlocked(c, get_clock_unlocked(c), c->serial.load(std::memory_order_relaxed), ffp_clock_now());
}

// Only the flag changes: a paused clock reads its last pts, and unpausing does not rebase
// last_updated, so the paused time counts unless the clock is set again.
void set_clock_paused(FFClock* c, int paused) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    c->paused = paused;
}

double get_clock_speed(FFClock* c) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    return c->speed;
}

double get_clock_pts(FFClock* c) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    return c->pts;
}

double get_clock_last_updated(FFClock* c) {
    std::lock_guard<std::mutex> lock(g_clock_mutex);
    return c->last_updated;
}

void init_clock(FFClock* c, std::atomic<int>* queue_serial) {
    {
        std::lock_guard<std::mutex> lock(g_clock_mutex);
        c->speed = 1.0;
        c->paused = 0;
        c->queue_serial = queue_serial;
    }
    // pts NAN and serial -1, so the clock reads NAN until its first set.
    set_clock(c, NAN, -1);
}

void sync_clock_to_slave(FFClock* c, FFClock* slave) {
    double clock = get_clock(c);
    double slave_clock = get_clock(slave);
    // Adopts the slave's time when the slave is valid and this clock is invalid or off by more
    // than FFP_AV_NOSYNC_THRESHOLD seconds; smaller drift is left alone.
    if (!std::isnan(slave_clock) && (std::isnan(clock) || std::fabs(clock - slave_clock) > FFP_AV_NOSYNC_THRESHOLD))
        set_clock(c, slave_clock, slave->serial);
}
