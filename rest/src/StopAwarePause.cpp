#include "rest/StopAwarePause.h"

namespace OxelLib {
namespace http {

bool PauseUnlessStopped(const http_client_config& config, double seconds) {
    if (config.Sleeper) config.Sleeper(seconds);
    return !StopRaised(config);
}

}  // namespace http
}  // namespace OxelLib
