#pragma once
#include <libpq-fe.h>

#include <atomic>
#include <mutex>
#include <set>

// The host's request to stop (OnStop), which may come from another thread
// while a statement of the plug-in waits, for instance for a lock: it
// cancels the statements running on the registered connections, and the
// ones after it do not start.
class StopSignal {
public:
    void Register(PGcancel* cancel);
    void Unregister(PGcancel* cancel);
    // From any thread.
    void Stop();
    bool Requested() const { return requested_.load(); }
    // A new operation of the host starts afresh.
    void Clear() { requested_.store(false); }

private:
    std::mutex mutex_;
    std::set<PGcancel*> running_;
    std::atomic<bool> requested_{false};
};
