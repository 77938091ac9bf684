#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/StepSpool.h"
#include "host/TransferWorkers.h"

// check's findings, told on standard output in the order of the walk. The
// comparisons of files on both sides (which may hash a local file) go to a
// number of threads at once; a finding waits for the comparisons before it,
// and the walk waits when too many do, so memory stays that of the threads.
class CheckReport {
public:
    // How a file of both sides differs, or empty when it agrees.
    using Compare = std::function<std::wstring(const PlanStep& step)>;

    // `threads`: comparisons at once; 1 compares on the walk's thread.
    CheckReport(std::size_t threads, Compare compare);
    CheckReport(const CheckReport&) = delete;
    CheckReport& operator=(const CheckReport&) = delete;

    // A step of the walk, in its order (Compare: a file to compare). Only a
    // comparison that `hashes` a local file goes to a thread: the others cost
    // less than the hand-off.
    void Add(const PlanStep& step, bool hashes);
    // Waits for every comparison and tells the rest.
    void Finish();

    std::size_t Equal() const { return equal_; }
    std::size_t Differences() const { return differences_; }

private:
    struct Slot {
        PlanStep step;
        bool settled = false;  // guarded by mutex_
    };
    void Settle(Slot& slot) const;
    // Tells the settled findings at the front; with `all`, or while too
    // many wait, waits for the front one.
    void Tell(bool all);
    void Print(const PlanStep& step);

    Compare compare_;
    std::size_t mostWaiting_;
    std::mutex mutex_;
    std::condition_variable settled_;
    std::deque<std::shared_ptr<Slot>> waiting_;
    std::size_t equal_ = 0, differences_ = 0;
    std::unique_ptr<TransferWorkers<std::shared_ptr<Slot>>> workers_;  // last: its threads end first
};
