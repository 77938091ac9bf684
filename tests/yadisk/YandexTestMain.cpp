#include "YandexFixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(testsupport::EmulatorEnvironment(
        {{"yadisk", "CONNECTOR_ORIGIN_YADISK"}}, yadisktest::kPauseScale));
    return RUN_ALL_TESTS();
}
