#pragma once
#include "rest/transport/HttpClientConfig.h"

namespace OxelLib {
namespace http {

// Every wait of the requests and of the service operations: `seconds`
// through the configuration's sleeper (which a stop ends early). False when
// the host has asked to stop, before the wait or during it: the caller sends
// nothing more.
bool PauseUnlessStopped(const http_client_config& config, double seconds);

}  // namespace http
}  // namespace OxelLib
