#pragma once
#include <cstdint>

namespace OxelLib {
namespace http {

// How often a request is tried and how long to wait between the tries; each
// deliverable states its trial count in its service descriptor.
class retry_strategy {
public:
    explicit retry_strategy(std::uint64_t trials);
    unsigned long GetTrialsCount() const;
    // 2 to the power of min(attempt, trials count), in whole seconds.
    unsigned long GetBackoffTime(unsigned long attempt) const;

private:
    std::uint64_t trials_;
};

// The statuses a request is sent again for: server errors that may pass.
bool IsRetriedStatus(unsigned short status);

}  // namespace http
}  // namespace OxelLib
