#pragma once
#include <cpprest/http_client.h>
#include <cpprest/http_msg.h>

namespace OxelLib {
namespace http {

// Makes the body of `request` one that can be read once and never rewound,
// reading in place from the body it had. A request without a body gets an
// empty one and says "Content-Length: 0" (which the SDK sends for a POST or
// PUT anyway; a GET or DELETE carries it as the one visible change).
//
// On a kept-alive connection whose answer breaks off before the status line,
// the SDK sends the request again on a new connection without telling
// anyone: a body it can rewind, and any bodiless request. A body that cannot
// be rewound makes it report the failure instead, so that the caller sees
// the lost answer, and the service sees only the attempts the caller makes.
// Calling it again on the same request changes nothing.
void MakeBodyOnceOnly(web::http::http_request& request);

// Sends `request` with a once-only body on `client` and waits for the
// answer's headers; throws as the SDK does. A request that the SDK would
// have sent again throws as a lost answer: "Failed to read HTTP status
// line", as when the service closes a new connection without answering.
// After that the SDK has put a connection it never opened into the pool of
// `client` (it had taken one for the second send): the caller sends nothing
// more on `client`, or the next request fails without reaching the service.
web::http::http_response SendOnce(web::http::client::http_client& client, web::http::http_request& request);

}  // namespace http
}  // namespace OxelLib
