#pragma once
#include <cstdint>
#include <optional>

#include "rest/Json.h"

#include "OxelLib/FileAttributes.h"

// Sizes and offsets in the services' JSON answers, read so that a garbled
// number never passes for a count of bytes.
namespace OxelLib::fields {

// The number field `name` of `object` as a count of bytes: a whole number
// from 0 to 2^64 - 1, or a fraction in that range (rounded down; some
// answers write counts as doubles). None when the field is absent, no
// number, negative or beyond 64 bits.
std::optional<std::uint64_t> ByteCount(const OxelLib::json::value& object, const char* name);

// The description's "size" as a count of bytes into Size, with its bit;
// left unset when it is none.
void ReadSize(const OxelLib::json::value& description, CFileAttributes& attributes);

}  // namespace OxelLib::fields
