#pragma once

// Result codes of the storage interface.
namespace Result {
constexpr int Success = 0;
constexpr int Failure = 1;
constexpr int NotFound = 3;
constexpr int EndOfData = 5;
constexpr int NotSupported = 6;
constexpr int InsufficientSpace = 7;
}  // namespace Result
