#include "BusinessFixture.h"

// The emulator starts only when tests run (not when ctest lists them), and
// before the plug-in is loaded by the first test.
class EmulatorEnvironment : public ::testing::Environment {
public:
    void SetUp() override { biztest::StartEmulatorAndSetSeams(); }
    void TearDown() override { biztest::StopEmulator(); }
};

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EmulatorEnvironment);
    return RUN_ALL_TESTS();
}
