#include "DropboxFixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(testsupport::EmulatorEnvironment(
        {{"dropbox", "CONNECTOR_ORIGIN_DROPBOX"}}, dropboxtest::kPauseScale, /*untrustedCa=*/true));
    return RUN_ALL_TESTS();
}
