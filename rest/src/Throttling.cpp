#include "rest/Throttling.h"

#include "rest/transport/Answer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>

#include <cpprest/asyncrt_utils.h>

namespace OxelLib {
namespace http {
namespace {

std::string Trimmed(const std::string& text) {
    const auto first = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
    const auto last = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); });
    return first < last.base() ? std::string(first, last.base()) : std::string();
}

// Digits with at most one decimal point: what a delta-seconds value may be
// (the fraction is a liberty some services take).
bool IsDecimalSeconds(const std::string& text) {
    bool point = false;
    bool digit = false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            digit = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    return digit;
}

std::optional<double> DecimalSeconds(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double seconds = 0;
    in >> seconds;
    if (in.fail() || !std::isfinite(seconds)) return std::nullopt;
    return seconds;
}

// Seconds as a short decimal: "2", "0.25", "1.5".
std::wstring SecondsText(double seconds) {
    std::wostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(6) << seconds;
    return out.str();
}

bool IsThrottledByEveryService(const throttle_answer& answer, const std::string& retryAfter) {
    const auto status = answer.Status();
    return status == status_codes::TooManyRequests ||
           (status == status_codes::ServiceUnavailable && !retryAfter.empty());
}

}  // namespace

throttle_answer::throttle_answer(answer& response, bool bodyReadable)
    : response_(response), read_(!bodyReadable) {}

status_code throttle_answer::Status() const { return response_.Status(); }

std::string throttle_answer::Header(const std::string& name) const { return response_.Header(name); }

const json::value& throttle_answer::Json() {
    if (read_) return json_;
    read_ = true;
    // Whoever judges the answer after us reads the same body.
    json_ = response_.Json();
    return json_;
}

std::optional<double> RetryAfterSeconds(const std::string& value, const std::string& serverDate) {
    const std::string text = Trimmed(value);
    if (text.empty()) return std::nullopt;
    if (IsDecimalSeconds(text)) return DecimalSeconds(text);
    const auto when = utility::datetime::from_string(text, utility::datetime::RFC_1123);
    if (!when.is_initialized()) return std::nullopt;
    auto now = utility::datetime::from_string(Trimmed(serverDate), utility::datetime::RFC_1123);
    if (!now.is_initialized()) now = utility::datetime::utc_now();
    const double ticks = static_cast<double>(static_cast<std::int64_t>(when.to_interval() - now.to_interval()));
    // The clock unit of utility::datetime is 100 ns.
    return std::max(0.0, ticks / 1e7);
}

throttle_budget::throttle_budget(std::shared_ptr<const throttle_policy> policy)
    : policy_(policy ? std::move(policy) : std::make_shared<const throttle_policy>()),
      jitter_(std::random_device{}()) {}

throttle_budget::decision throttle_budget::Judge(answer& response, bool bodyReadable) {
    throttle_answer answer(response, bodyReadable);
    const std::string retryAfter = answer.Header("Retry-After");
    throttle_verdict verdict;
    verdict.throttled = IsThrottledByEveryService(answer, retryAfter);
    if (policy_->serviceRule) {
        const throttle_verdict own = policy_->serviceRule(answer);
        if (own.throttled) {
            verdict.throttled = true;
            verdict.askedSeconds = own.askedSeconds;
        }
    }
    if (!verdict.throttled) return decision{};

    std::optional<double> asked = verdict.askedSeconds;
    if (!asked) asked = RetryAfterSeconds(retryAfter, answer.Header("Date"));
    const double seconds =
        std::min(asked && *asked >= 0 && std::isfinite(*asked) ? *asked : Backoff(), policy_->maxWaitSeconds);
    if (waits_ >= policy_->maxWaits || waited_ + seconds > policy_->maxTotalSeconds) {
        return decision{step::exhausted, seconds};
    }
    ++waits_;
    waited_ += seconds;
    return decision{step::wait, seconds};
}

double throttle_budget::Backoff() {
    const double doubled = policy_->firstBackoffSeconds * std::pow(2.0, static_cast<double>(std::min(waits_, 30u)));
    const double capped = std::min(doubled, policy_->maxBackoffSeconds);
    std::uniform_real_distribution<double> share(0.5, 1.0);
    return capped * share(jitter_);
}

std::wstring ThrottlingNotice(status_code status, const throttle_budget::decision& decision,
                              const throttle_budget& budget) {
    const std::wstring code = L"Status code " + std::to_wstring(status);
    if (decision.kind == throttle_budget::step::wait) {
        return code + L": the service asks to slow down. Trying again in " + SecondsText(decision.seconds) + L" s...";
    }
    const throttle_policy& policy = budget.Policy();
    if (budget.Waits() >= policy.maxWaits) {
        return code + L": still throttled after " + std::to_wstring(budget.Waits()) + L" waits of " +
               SecondsText(budget.WaitedSeconds()) + L" s in all; giving up.";
    }
    return code + L": the service asks for a wait of " + SecondsText(decision.seconds) +
           L" s, more than is left of the " + SecondsText(policy.maxTotalSeconds) +
           L" s that one request may wait; giving up.";
}

}  // namespace http
}  // namespace OxelLib
