#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace OxelLib {

// Every pause a plug-in makes (retry back-off, status polls, attribute
// waits) ends here. The length is multiplied by the decimal factor in the
// environment variable CONNECTOR_PAUSE_SCALE, read once when the library is
// loaded, so that tests run the real pause sequences without real waiting.
void Pause(double seconds);

// The factor in force (1 unless the environment says otherwise).
double PauseScale();

// The host's request to stop (OnStop, from any thread). Raised once, it
// stays raised: the chunk loops send nothing more and every pause that
// watches it ends at once.
class stop_flag {
public:
    void Raise();
    bool Raised() const { return raised_.load(); }
    // Waits `seconds` (already scaled) or until raised.
    void WaitFor(double seconds) const;

private:
    std::atomic<bool> raised_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable raisedChanged_;
};

// Pause that ends at once when `stop` is raised (or already is).
void Pause(double seconds, const stop_flag* stop);

namespace http {
// How a client configuration pauses; tests put a recorder here.
using sleeper = std::function<void(double seconds)>;
}  // namespace http

}  // namespace OxelLib
