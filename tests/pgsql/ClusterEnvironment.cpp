// The one cluster of a test binary, started when its tests run (not when
// ctest lists them) and stopped after the last one.
#include <gtest/gtest.h>

#include <stdexcept>

#include "ThrowawayCluster.h"

namespace {

ThrowawayCluster* theCluster = nullptr;

class ClusterEnvironment : public ::testing::Environment {
public:
    void SetUp() override { theCluster = new ThrowawayCluster(); }
    void TearDown() override {
        delete theCluster;
        theCluster = nullptr;
    }
};

[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

}  // namespace

ThrowawayCluster& Cluster() {
    if (theCluster == nullptr) throw std::runtime_error("the throwaway cluster is not running");
    return *theCluster;
}
