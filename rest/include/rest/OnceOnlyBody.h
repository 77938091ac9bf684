#pragma once
#include <cpprest/http_msg.h>

namespace OxelLib {
namespace http {

// Makes the body of `request` one that can be read once and never rewound,
// reading in place from the body it had (a request without a body gets an
// empty one; a POST or PUT then says "Content-Length: 0" as the SDK would).
//
// On a kept-alive connection whose answer breaks off before the status line,
// the SDK rewinds the body and sends the request again on a new connection
// without telling anyone. A body that cannot be rewound makes it report the
// failure instead, so that the caller sees the lost answer and can ask the
// service what it holds.
void MakeBodyOnceOnly(web::http::http_request& request);

// The SDK's words when it would have sent a once-only body a second time.
bool IsRefusedReplay(const std::string& what);

}  // namespace http
}  // namespace OxelLib
