#include "OneDriveFixture.h"

// The emulators start only when tests run (not when ctest lists them), and
// before the first test loads a plug-in.
class EmulatorEnvironment : public ::testing::Environment {
public:
    void SetUp() override { onedrivetest::StartEmulatorsAndSetSeams(); }
    void TearDown() override { onedrivetest::StopEmulators(); }
};

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new EmulatorEnvironment);
    return RUN_ALL_TESTS();
}
