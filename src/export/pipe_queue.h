#pragma once
// A small bounded queue between two stages of an export. Every wait ends when the queue is
// aborted, so a stage blocked on a full or empty queue can always be stopped.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

template <class T>
class PipeQueue {
public:
    explicit PipeQueue(size_t capacity) : capacity_(capacity ? capacity : 1) {}

    // False when aborted (the item is not taken).
    bool push(T item) {
        std::unique_lock<std::mutex> lock(mutex_);
        notFull_.wait(lock, [&] { return aborted_ || items_.size() < capacity_; });
        if (aborted_) return false;
        items_.push_back(std::move(item));
        notEmpty_.notify_one();
        return true;
    }
    // False when aborted or when the producer closed the queue and it is empty.
    bool pop(T& out) {
        std::unique_lock<std::mutex> lock(mutex_);
        notEmpty_.wait(lock, [&] { return aborted_ || closed_ || !items_.empty(); });
        if (aborted_ || items_.empty()) return false;
        out = std::move(items_.front());
        items_.pop_front();
        notFull_.notify_one();
        return true;
    }
    // No more items will come; pop() drains what is there and then returns false.
    void close() {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        notEmpty_.notify_all();
    }
    void abort() {
        std::lock_guard<std::mutex> lock(mutex_);
        aborted_ = true;
        notEmpty_.notify_all();
        notFull_.notify_all();
    }
    // Takes everything left (for releasing it after an abort).
    std::deque<T> drain() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::deque<T> out;
        out.swap(items_);
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<T> items_;
    size_t capacity_;
    bool closed_ = false, aborted_ = false;
};
