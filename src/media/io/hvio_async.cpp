// "async:": a thread reads the inner URL ahead into a ring that also keeps the bytes just
// read, so that short backward and forward seeks never reach the inner URL.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "media/io/hvio_internal.h"

// Each capacity is clamped into this range; ASYNC_SHORT_SEEK is how far past the filled end a seek
// may land and still be served by reading on instead of seeking the inner URL.
#define ASYNC_CAPACITY_MIN 131072
#define ASYNC_CAPACITY_MAX 134217728
#define ASYNC_PIECE 4096
#define ASYNC_SHORT_SEEK 262144
#define ASYNC_WAIT_SLICE_MS 10

namespace {

class AsyncLayer : public HvIoLayer {
public:
    AsyncLayer(const HvIoOpenCtx& ctx, int64_t fwd, int64_t bwd) : ctx_(ctx), fwd_cap_(fwd), bwd_cap_(bwd) {
        // Chaining to the caller's interrupt lets the inner layers, opened with intr_.cb(), stop
        // on either the caller's interrupt or the destructor's abort.
        intr_.parent = ctx.interrupt;
    }

    // Abort is set under the mutex and all waiters are woken before the join, so the thread leaves
    // its timed waits; the join runs in the destructor body, before the ring and inner_ are
    // destroyed.
    ~AsyncLayer() override {
        {
            std::lock_guard<std::mutex> l(m_);
            intr_.abort = 1;
        }
        cond_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    int open(const std::string& inner, const AVDictionary* opts) {
        HvIoOpenCtx inner_ctx = ctx_;
        inner_ctx.interrupt = intr_.cb();
        int ret = hvio_layer_open(inner_ctx, inner, opts, &inner_);
        if (ret < 0) return ret;
        // The size is asked once; a negative value disables SEEK_END and the upper bound check in
        // seek.
        inner_size_ = inner_->seek(0, HVIO_SEEK_SIZE);
        // One ring holds both the read-ahead and the kept-behind bytes: with both defaults it is
        // 262144 bytes.
        ring_.resize((size_t)(fwd_cap_ + bwd_cap_));
        try {
            // The thread starts last, so it never sees a missing inner_ or ring; if the start
            // fails the thread is not joinable and the destructor skips the join.
            thread_ = std::thread([this] { fill_loop(); });
        } catch (...) {
            return AVERROR(ENOMEM);
        }
        return 0;
    }

    // End of file and errors are returned only once the reader stands at the position where they
    // happened, so every byte read before them is still delivered.
    int read(uint8_t* buf, int size) override {
        std::unique_lock<std::mutex> l(m_);
        for (;;) {
            // While a long seek is pending, no data is served even if the ring holds it, because
            // the window is about to move.
            if (seek_req_) {
                // a seek handed to the thread is still running: wait for it below
            } else if (pos_ < end_) {
                int n = (int)std::min<int64_t>(size, end_ - pos_);
                copy_out(pos_, buf, n);
                pos_ += n;
                // The filler is woken only if it parked on a full ring; reading has just made room
                // for it.
                bool wake = filler_waiting_;
                l.unlock();
                if (wake) cond_.notify_all();
                return n;
            } else if (error_ && error_pos_ == end_) {
                return error_;
            } else if (eof_ && eof_pos_ == end_) {
                return AVERROR_EOF;
            }
            if (intr_.interrupted()) return AVERROR_EXIT;
            // Woken when the whole request can be served (or the ring is full): one wake-up
            // per request, not per piece.
            reader_want_ = size;
            // Waits in short slices so the interrupt is polled even when no notify comes.
            cond_.wait_for(l, std::chrono::milliseconds(ASYNC_WAIT_SLICE_MS));
            reader_want_ = 0;
        }
    }

    int64_t seek(int64_t pos, int whence) override {
        if (whence == HVIO_SEEK_SIZE) return inner_size_;
        std::unique_lock<std::mutex> l(m_);
        int64_t target;
        if (whence == SEEK_CUR)
            target = pos_ + pos;
        else if (whence == SEEK_END) {
            if (inner_size_ < 0) return AVERROR(ENOSYS);
            target = inner_size_ + pos;
        } else if (whence == SEEK_SET)
            target = pos;
        else
            return AVERROR(EINVAL);
        if (target < 0) return AVERROR(EINVAL);
        if (inner_size_ >= 0 && target > inner_size_) return AVERROR(EINVAL);
        // Short path: with start_=0 and end_=100000, a target of 300000 is below 100000+262144, so
        // only pos_ moves and the filler reads on to it; a target past end_ after end of file
        // gives AVERROR_EOF instead.
        if (!seek_req_ && target >= start_ && target < end_ + ASYNC_SHORT_SEEK && !(error_ && target > end_)) {
            // Inside the kept data, or close enough ahead that the thread reads on to it.
            if (target > end_ && eof_) return AVERROR_EOF;
            pos_ = target;
            l.unlock();
            cond_.notify_all();
            return target;
        }
        // Long path: the generation number tells this request apart from later ones; on interrupt
        // the request stays queued and the thread still performs it.
        seek_req_ = 1;
        seek_target_ = target;
        int gen = ++seek_gen_;
        cond_.notify_all();
        while (seek_done_gen_ != gen) {
            if (intr_.interrupted()) return AVERROR_EXIT;
            cond_.wait_for(l, std::chrono::milliseconds(ASYNC_WAIT_SLICE_MS));
        }
        return seek_result_;
    }

    bool seekable() const override { return inner_ && inner_->seekable(); }
    std::string inner_url() const override { return inner_ ? inner_->inner_url() : std::string(); }

private:
    int64_t capacity() const { return fwd_cap_ + bwd_cap_; }

    // Logical positions map into the ring modulo its size and wrap: with 262144 bytes, logical
    // 262000 and n=500 copy 144 bytes from the end, then 356 from the start.
    void copy_out(int64_t logical, uint8_t* buf, int n) {
        size_t cap = ring_.size();
        size_t off = (size_t)(logical % (int64_t)cap);
        size_t first = std::min<size_t>((size_t)n, cap - off);
        memcpy(buf, &ring_[off], first);
        if ((size_t)n > first) memcpy(buf + first, &ring_[0], (size_t)n - first);
    }

    void copy_in(int64_t logical, const uint8_t* buf, int n) {
        size_t cap = ring_.size();
        size_t off = (size_t)(logical % (int64_t)cap);
        size_t first = std::min<size_t>((size_t)n, cap - off);
        memcpy(&ring_[off], buf, first);
        if ((size_t)n > first) memcpy(&ring_[0], buf + first, (size_t)n - first);
    }

    // The forward count is clamped at 0 because a short seek may put pos_ beyond end_.
    void report_l() {
        HvAsyncStatistic s{(int64_t)sizeof(HvAsyncStatistic), pos_ - start_, std::max<int64_t>(0, end_ - pos_),
                           capacity()};
        stat_ = s;
    }

    void fill_loop() {
        uint8_t piece[ASYNC_PIECE];
        std::unique_lock<std::mutex> l(m_);
        while (!intr_.abort) {
            if (seek_req_) {
                int64_t target = seek_target_;
                int gen = seek_gen_;
                // The inner seek and read run without the lock, so reader and seek callers are not
                // blocked on the network.
                l.unlock();
                int64_t r = inner_->seek(target, SEEK_SET);
                l.lock();
                // The inner URL now stands at r: the ring restarts there even when the caller
                // gave up waiting.
                seek_result_ = r;
                if (r >= 0) {
                    // After a successful seek the kept data is empty and starts at the inner URL's
                    // new position; a failure keeps the old window.
                    start_ = end_ = pos_ = r;
                    eof_ = 0;
                    error_ = 0;
                }
                // A newer seek that arrived meanwhile keeps seek_req_ set and is performed on the
                // next pass.
                if (gen == seek_gen_) seek_req_ = 0;
                seek_done_gen_ = gen;
                cond_.notify_all();
                continue;
            }
            int64_t ahead = end_ - pos_;
            // Parks when nothing more can be read or the read-ahead is full, waking on notify or
            // after 100 ms.
            if (eof_ || error_ || ahead >= fwd_cap_) {
                filler_waiting_ = 1;
                cond_.wait_for(l, std::chrono::milliseconds(100));
                filler_waiting_ = 0;
                continue;
            }
            // Never reads past the forward capacity; when pos_ is beyond end_, ahead is negative
            // and a full piece is read.
            int want = (int)std::min<int64_t>(ASYNC_PIECE, fwd_cap_ - ahead);
            int64_t at = end_;
            l.unlock();
            int n = inner_->read(piece, want);
            l.lock();
            // The piece is dropped when the window moved during the read, since its bytes belong
            // to the old position.
            if (seek_req_ || at != end_) continue;  // a seek moved the window meanwhile
            if (n > 0) {
                copy_in(end_, piece, n);
                end_ += n;
                // Keeping at most capacity() bytes moves start_ forward, so the oldest bytes, the
                // ones overwritten in the ring, leave the kept range.
                if (end_ - start_ > capacity()) start_ = end_ - capacity();
                if (reader_want_ > 0 && (end_ - pos_ >= reader_want_ || end_ - pos_ >= fwd_cap_)) cond_.notify_all();
                // Statistics every 64 KiB of fill and whenever the ring is full.
                if (end_ - reported_end_ >= 65536 || end_ - pos_ >= fwd_cap_) {
                    reported_end_ = end_;
                    report_l();
                    HvAsyncStatistic s = stat_;
                    l.unlock();
                    hvio_app_event(ctx_.app, HVIO_EVT_ASYNC_STATISTIC, &s, sizeof(s));
                    l.lock();
                }
            } else if (n == AVERROR_EOF || n == 0) {
                eof_ = 1;
                eof_pos_ = end_;
                cond_.notify_all();
            } else if (n == AVERROR_EXIT && intr_.interrupted()) {
                // Ended by the reader's interrupt (abort or a time-out of the read in progress);
                // the next read or seek asks again.
                if (!intr_.abort) cond_.wait_for(l, std::chrono::milliseconds(ASYNC_WAIT_SLICE_MS));
            } else {
                // Any other error is kept with its position and ends filling until a long seek
                // clears it.
                error_ = n;
                error_pos_ = end_;
                cond_.notify_all();
            }
        }
    }

    HvIoOpenCtx ctx_;
    HvIoInterrupt intr_;
    int64_t fwd_cap_;
    int64_t bwd_cap_;
    std::unique_ptr<HvIoLayer> inner_;
    int64_t inner_size_ = -1;
    std::vector<uint8_t> ring_;

    std::mutex m_;
    std::condition_variable cond_;
    std::thread thread_;
    // Logical positions: kept data is [start_, end_), the reader stands at pos_.
    int64_t start_ = 0;
    int64_t end_ = 0;
    int64_t pos_ = 0;
    int eof_ = 0;
    int64_t eof_pos_ = 0;
    int error_ = 0;
    int64_t error_pos_ = 0;
    int seek_req_ = 0;
    int seek_gen_ = 0;
    int seek_done_gen_ = 0;
    int64_t seek_target_ = 0;
    int64_t seek_result_ = 0;
    HvAsyncStatistic stat_{};
    int64_t reported_end_ = 0;
    int reader_want_ = 0;  // bytes a waiting reader asked for
    int filler_waiting_ = 0;
};

// A value of 0 becomes 131072 and one above 128 MiB becomes 134217728; a missing key already gives
// the minimum.
int64_t clamp_capacity(int64_t v) { return std::min<int64_t>(ASYNC_CAPACITY_MAX, std::max<int64_t>(ASYNC_CAPACITY_MIN, v)); }

}  // namespace

int hvio_async_open(const HvIoOpenCtx& ctx, const std::string& inner, const AVDictionary* opts,
                    std::unique_ptr<HvIoLayer>* out) {
    int64_t fwd = clamp_capacity(hvio_dict_int(opts, "async-forwards-capacity", ASYNC_CAPACITY_MIN));
    int64_t bwd = clamp_capacity(hvio_dict_int(opts, "async-backwards-capacity", ASYNC_CAPACITY_MIN));
    std::unique_ptr<AsyncLayer> l(new (std::nothrow) AsyncLayer(ctx, fwd, bwd));
    if (!l) return AVERROR(ENOMEM);
    // On failure the layer is destroyed here; its destructor joins the thread only if it was
    // started.
    int ret = l->open(inner, opts);
    if (ret < 0) return ret;
    *out = std::move(l);
    return 0;
}
