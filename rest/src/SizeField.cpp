#include "rest/SizeField.h"

#include <cmath>

namespace OxelLib::fields {

namespace {

// 2^64: the first double that no count of bytes reaches.
constexpr double kBeyondCounts = 18446744073709551616.0;

}  // namespace

std::optional<std::uint64_t> ByteCount(const json::value& object, const char* name) {
    if (!object.HasNumber(name)) return std::nullopt;
    const json::value& number = object.At(name);
    if (number.IsInteger()) {
        if (!number.IsUInt64()) return std::nullopt;
        return number.AsUInt64();
    }
    const double value = number.AsDouble();
    // Casting one out of range would be undefined.
    if (!std::isfinite(value) || value < 0 || value >= kBeyondCounts) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

void ReadSize(const json::value& description, CFileAttributes& attributes) {
    const auto size = ByteCount(description, "size");
    if (!size) return;
    attributes.Size = *size;
    attributes.ValidFields |= ValidField::Size;
}

}  // namespace OxelLib::fields
