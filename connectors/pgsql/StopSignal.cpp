/*
 * Keeps the set of cancel handles under a mutex and cancels them all on a stop.
 */
#include "StopSignal.h"

void StopSignal::Register(PGcancel* cancel) {
    if (cancel == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    running_.insert(cancel);
}

void StopSignal::Unregister(PGcancel* cancel) {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(cancel);
}

void StopSignal::Stop() {
    // Set before locking, so a handle registered after the loop finds Requested() already true.
    requested_.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    for (PGcancel* cancel : running_) {
        char error[256];
        // A failed cancel leaves the statement to its own time-outs.
        PQcancel(cancel, error, sizeof error);
    }
}
