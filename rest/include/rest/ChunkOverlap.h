#pragma once
#include <cstddef>

namespace OxelLib {
namespace http {

// A chunk is got ready (filled by the host, or read from the staging file)
// while the one before it is sent only when the two fit in this much memory:
// the overlap holds a second chunk, and the plug-in's memory must stay
// within what the backup application allows it (the upload's peak is about
// 15 MiB besides its chunks). Larger chunks are got ready after the one
// before them has been answered.
constexpr std::size_t kOverlapBudget = 8u << 20;

constexpr bool OverlapFits(std::size_t chunkSize) { return chunkSize <= kOverlapBudget / 2; }

}  // namespace http
}  // namespace OxelLib
