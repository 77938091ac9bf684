#pragma once
#include <cstdint>

namespace OxelLib {
namespace http {

// How often a request is tried and how long to wait between the tries.
class retry_strategy {
public:
    virtual ~retry_strategy();
    virtual unsigned long GetTrialsCount() const = 0;
    // 2 to the power of min(attempt, trials count), in whole seconds.
    virtual unsigned long GetBackoffTime(unsigned long attempt) const;
};

// A strategy with a fixed trial count; each deliverable names its own.
class counted_retry_strategy : public retry_strategy {
public:
    explicit counted_retry_strategy(std::uint64_t trials);
    unsigned long GetTrialsCount() const override;

private:
    std::uint64_t trials_;
};

}  // namespace http
}  // namespace OxelLib
