#include "Backend.h"

#include <stdexcept>

namespace conformance {
namespace {

struct Maker {
    const std::wstring& baseFolder;
    std::unique_ptr<Backend> operator()(const std::monostate&) const {
        throw std::logic_error("a deliverable that runs the suite names its service");
    }
    std::unique_ptr<Backend> operator()(const EmulatedService& service) const { return MakeEmulatedBackend(service, baseFolder); }
    std::unique_ptr<Backend> operator()(const ThrowawayPostgres&) const { return MakePostgresBackend(); }
};

}  // namespace

std::unique_ptr<Backend> MakeBackend(const Deliverable& deliverable) { return std::visit(Maker{deliverable.baseFolder}, deliverable.service);
}

}  // namespace conformance
