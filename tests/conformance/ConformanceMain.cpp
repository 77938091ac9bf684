// conformance_tests [--deliverable=NAME] [GoogleTest flags]
//
// Runs the behaviour suite over one deliverable (or every one). Its service
// starts once, when the tests run (not when they are listed), before the
// plug-in is loaded. Exits with 77 when every case that ran was skipped, so
// that ctest shows a deliverable that cannot join yet as skipped.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <iostream>
#include <string>

#include "Suite.h"

namespace {

constexpr int kAllSkipped = 77;

class BackendEnvironment : public ::testing::Environment {
public:
    explicit BackendEnvironment(std::string only) : only_(std::move(only)) {}
    void SetUp() override { conformance::StartBackends(only_); }
    void TearDown() override { conformance::StopBackends(); }

private:
    std::string only_;
};

bool Described(const std::string& library) {
    for (const auto& d : conformance::Deliverables()) {
        if (d.library == library) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::string only;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--deliverable=", 0) == 0) only = argument.substr(14);
    }
    if (!only.empty()) {
        if (!Described(only)) {
            std::cerr << only << " has no description in tests/conformance/Deliverables.cpp\n";
            return 1;
        }
        if (GTEST_FLAG_GET(filter) == "*") GTEST_FLAG_SET(filter, "*/" + only + ":*/" + only + "_*");
    }
    ::setenv("CONNECTOR_PAUSE_SCALE", std::to_string(conformance::kPauseScale).c_str(), 1);
    ::testing::AddGlobalTestEnvironment(new BackendEnvironment(only));
    const int result = RUN_ALL_TESTS();
    const auto& run = *::testing::UnitTest::GetInstance();
    if (result == 0 && run.successful_test_count() == 0 && run.skipped_test_count() > 0) return kAllSkipped;
    return result;
}
