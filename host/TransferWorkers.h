#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed number of threads that carry out what one thread hands them, in
// the order handed. At most as many items wait as there are threads, so
// the one handing them out never runs far ahead of the transfers (and the
// memory stays that of the transfers under way).
template <typename Item>
class TransferWorkers {
public:
    // `work(worker, item)`: worker is 0 .. count-1, the same thread each time.
    TransferWorkers(std::size_t count, std::function<void(std::size_t, const Item&)> work) : work_(std::move(work)) {
        for (std::size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { Serve(i); });
    }
    ~TransferWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        changed_.notify_all();
        for (auto& thread : threads_) thread.join();
    }
    TransferWorkers(const TransferWorkers&) = delete;
    TransferWorkers& operator=(const TransferWorkers&) = delete;

    // Waits while every thread already has an item waiting.
    void Post(Item item) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.size() < threads_.size(); });
        waiting_.push_back(std::move(item));
        changed_.notify_all();
    }
    // Returns once everything posted so far is done.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return waiting_.empty() && busy_ == 0; });
    }

private:
    void Serve(std::size_t worker) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            Item item = std::move(waiting_.front());
            waiting_.pop_front();
            ++busy_;
            changed_.notify_all();
            lock.unlock();
            work_(worker, item);
            lock.lock();
            --busy_;
            changed_.notify_all();
        }
    }

    std::function<void(std::size_t, const Item&)> work_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> waiting_;
    std::size_t busy_ = 0;
    bool ending_ = false;
    std::vector<std::thread> threads_;
};
