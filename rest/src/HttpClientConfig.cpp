#include "rest/HttpClientConfig.h"

namespace OxelLib {
namespace http {

http_client_config::http_client_config() : Sleeper(&OxelLib::Pause) {}
http_client_config::~http_client_config() = default;

}  // namespace http
}  // namespace OxelLib
