#include "GoogleFixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(testsupport::EmulatorEnvironment(
        {{"gdrive", "CONNECTOR_ORIGIN_GDRIVE"}}, gdrivetest::kPauseScale));
    return RUN_ALL_TESTS();
}
