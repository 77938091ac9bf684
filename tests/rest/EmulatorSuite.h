#pragma once
// Tests that share one emulator (plain HTTP) for its token endpoint; the
// API answers they need come from elsewhere.
#include <gtest/gtest.h>

#include "emulator_process.h"

namespace resttest {

class EmulatorSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { emulator_ = new testsupport::EmulatorProcess(EMULATOR_SOURCE_DIR, "yadisk"); }
    static void TearDownTestSuite() {
        delete emulator_;
        emulator_ = nullptr;
    }

    static inline testsupport::EmulatorProcess* emulator_ = nullptr;
};

}  // namespace resttest
