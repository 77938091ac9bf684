#pragma once
#include <functional>

namespace OxelLib {

// Every pause a plug-in makes (retry back-off, status polls, attribute
// waits) ends here. The length is multiplied by the decimal factor in the
// environment variable CONNECTOR_PAUSE_SCALE, read once when the library is
// loaded, so that tests run the real pause sequences without real waiting.
void Pause(double seconds);

// The factor in force (1 unless the environment says otherwise).
double PauseScale();

namespace http {
// How a client configuration pauses; tests put a recorder here.
using sleeper = std::function<void(double seconds)>;
}  // namespace http

}  // namespace OxelLib
