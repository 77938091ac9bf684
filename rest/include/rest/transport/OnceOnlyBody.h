#pragma once
#include <memory>
#include <optional>

#include <cpprest/http_client.h>
#include <cpprest/http_msg.h>

#include "rest/transport/Failure.h"

namespace OxelLib {
namespace http {

// How far the SDK has read a once-only body; written on its threads.
class body_progress;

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
// Calling it again on the same request changes nothing but the progress it
// returns, which starts afresh.
std::shared_ptr<const body_progress> MakeBodyOnceOnly(web::http::http_request& request);

// What the transport observed of a once-only body so far.
send_progress ProgressOf(const body_progress& progress);

// One send: the answer (its headers in), or why none came.
struct sent_once {
    std::optional<web::http::http_response> answer;
    transport_failure failure;
};

// Sends `request` with a once-only body on `client` and waits for the
// answer's headers. Never throws: a failure comes back classified, a
// request that the SDK would have sent again as a lost answer. After that
// the SDK has put a connection it never opened into the pool of `client`
// (it had taken one for the second send): the caller sends nothing more on
// `client`, or the next request fails without reaching the service.
sent_once SendOnce(web::http::client::http_client& client, web::http::http_request& request);

// The answer's body goes to a stream the caller set on the request (a
// download), so waiting for it to be read would wait for ever.
bool AnswerGoesToOwnStream(const web::http::http_request& request);

// The handles to `request` that exist now, the SDK's among them.
long RequestHolders(const web::http::http_request& request);

// Waits until the SDK's thread has let go of `request` (only `holders`
// handles are left), for 50 ms at most; see the definition for why.
void AwaitRequestRelease(const web::http::http_request& request, long holders);

}  // namespace http
}  // namespace OxelLib
