#include "OneDriveFixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(onedrivetest::EmulatorsOfBothFlavours());
    return RUN_ALL_TESTS();
}
