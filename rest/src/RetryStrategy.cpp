#include "rest/RetryStrategy.h"

#include <algorithm>
#include <cmath>

namespace OxelLib {
namespace http {

retry_strategy::retry_strategy(std::uint64_t trials) : trials_(trials) {}

unsigned long retry_strategy::GetTrialsCount() const { return static_cast<unsigned long>(trials_); }

unsigned long retry_strategy::GetBackoffTime(unsigned long attempt) const {
    const unsigned long exponent = std::min(attempt, GetTrialsCount());
    return static_cast<unsigned long>(std::pow(2.0, static_cast<double>(exponent)));
}

bool IsRetriedStatus(unsigned short status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

}  // namespace http
}  // namespace OxelLib
