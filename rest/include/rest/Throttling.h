#pragma once
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "rest/Json.h"
#include "rest/Request.h"

namespace OxelLib {
namespace http {

class answer;

// One answer as a throttle rule sees it. The body is read only when a rule
// asks for it, and put back so that the caller can still read it.
class throttle_answer {
public:
    // `bodyReadable` false: the body goes to a stream of the caller's (a
    // download), and waiting for it here would wait for ever.
    explicit throttle_answer(answer& response, bool bodyReadable = true);

    status_code Status() const;
    // The header's value ("" when absent); names are compared without case.
    std::string Header(const std::string& name) const;
    // The body as JSON; null when it is no JSON or cannot be read.
    const json::value& Json();

private:
    answer& response_;
    bool read_;
    json::value json_;
};

// What a rule makes of one answer.
struct throttle_verdict {
    bool throttled = false;
    // A wait the service named in its body, in seconds. Without it the
    // "Retry-After" header decides, and without that the back-off.
    std::optional<double> askedSeconds;
};

// A service's own signs of throttling (a 403 with a rate-limit reason, an
// overload text), on top of the ones every service shares: 429, and 503
// with "Retry-After".
using throttle_rule = std::function<throttle_verdict(throttle_answer&)>;

// How long one request may be held up by throttling answers.
struct throttle_policy {
    throttle_rule serviceRule;
    unsigned maxWaits = 10;
    double maxTotalSeconds = 900;
    // A wait the service asks for beyond this is cut to it instead of
    // holding the request up for as long as asked (or giving it up when
    // that is past the total). Unbounded unless a service sets it.
    double maxWaitSeconds = std::numeric_limits<double>::infinity();
    // Back-off when the service names no wait: first, doubled per wait, cap;
    // each wait is then taken at a random 50 to 100 per cent of that.
    double firstBackoffSeconds = 1;
    double maxBackoffSeconds = 64;
};

// The seconds a "Retry-After" value asks for: a decimal number of seconds
// (fractions allowed) or an HTTP date, counted from the answer's own "Date"
// when it has one (`serverDate`), else from now. Empty when unreadable.
std::optional<double> RetryAfterSeconds(const std::string& value, const std::string& serverDate);

// The throttling waits of one request, within the policy's bounds.
class throttle_budget {
public:
    explicit throttle_budget(std::shared_ptr<const throttle_policy> policy);

    enum class step {
        none,       // not a throttling answer
        wait,       // wait `seconds`, then send again
        exhausted,  // throttled, but the bound would be passed: give up
    };
    struct decision {
        step kind = step::none;
        double seconds = 0;
    };

    // `bodyReadable` as throttle_answer takes it.
    decision Judge(answer& response, bool bodyReadable = true);

    unsigned Waits() const { return waits_; }
    double WaitedSeconds() const { return waited_; }
    const throttle_policy& Policy() const { return *policy_; }

private:
    double Backoff();

    std::shared_ptr<const throttle_policy> policy_;
    unsigned waits_ = 0;
    double waited_ = 0;
    std::mt19937 jitter_;
};

// The notice of a throttling answer with `status`: the wait that follows,
// or, for an exhausted budget, why the request gives up.
std::wstring ThrottlingNotice(status_code status, const throttle_budget::decision& decision,
                              const throttle_budget& budget);

}  // namespace http
}  // namespace OxelLib
