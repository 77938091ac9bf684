#include "rest/Pause.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <thread>

namespace OxelLib {
namespace {

// A value that is not a plain non-negative decimal leaves the real length.
double ReadScale() {
    const char* text = std::getenv("CONNECTOR_PAUSE_SCALE");
    if (text == nullptr || *text == '\0') return 1.0;
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double scale = 1.0;
    in >> scale;
    if (in.fail() || !in.eof() || !std::isfinite(scale) || scale < 0) return 1.0;
    return scale;
}

const double kScale = ReadScale();

}  // namespace

double PauseScale() { return kScale; }

void Pause(double seconds) { Pause(seconds, nullptr); }

void Pause(double seconds, const stop_flag* stop) {
    const double scaled = seconds * kScale;
    if (!(scaled > 0)) return;
    if (stop != nullptr) {
        stop->WaitFor(scaled);
        return;
    }
    // sleep_for resumes after a signal with the time that is left.
    std::this_thread::sleep_for(std::chrono::duration<double>(scaled));
}

void stop_flag::Raise() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        raised_.store(true);
    }
    raisedChanged_.notify_all();
}

void stop_flag::WaitFor(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    raisedChanged_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return raised_.load(); });
}

}  // namespace OxelLib
