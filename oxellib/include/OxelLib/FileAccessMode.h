#pragma once
#include <cstdint>

// Open mode of a file as the host passes it. Values other than Read and Write
// do reach the plug-ins and must be refused by them, so the enumeration keeps
// a fixed 32-bit underlying type that can hold any value.
namespace FileAccessMode {
enum ID : std::int32_t { Read = 0, Write = 1 };
}
