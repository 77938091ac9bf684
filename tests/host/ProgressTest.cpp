#include <gtest/gtest.h>

#include "host/Progress.h"

namespace {

TEST(ProgressLine, ShowsShareRateAndTimeLeftWhenTheTotalIsKnown) {
    EXPECT_EQ(ProgressLine(L"big.bin", 50u << 20, 100u << 20, 10.0),
              L"big.bin  50.0 MiB of 100.0 MiB (50%)  5.0 MiB/s  0:10 left");
    EXPECT_EQ(ProgressLine(L"big.bin", 3u << 20, 0, 2.0), L"big.bin  3.0 MiB  1.5 MiB/s");
    const std::wstring slow = ProgressLine(L"big.bin", 1u << 20, 4000u << 20, 1.0);
    EXPECT_EQ(slow.substr(slow.size() - 12), L"1:06:39 left") << slow;
}

}  // namespace
