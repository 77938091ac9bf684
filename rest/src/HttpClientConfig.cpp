#include "rest/HttpClientConfig.h"

namespace OxelLib {
namespace http {

http_client_config::http_client_config()
    : Throttle(std::make_shared<const throttle_policy>()), Sleeper(&OxelLib::Pause) {}
http_client_config::~http_client_config() = default;

}  // namespace http
}  // namespace OxelLib
