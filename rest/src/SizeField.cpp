#include "rest/SizeField.h"

#include <cmath>

namespace OxelLib::fields {

namespace {

// 2^64: the first double that no count of bytes reaches.
constexpr double kBeyondCounts = 18446744073709551616.0;

}  // namespace

std::optional<std::uint64_t> ByteCount(const web::json::value& object, const char* name) {
    if (!object.is_object() || !object.has_number_field(name)) return std::nullopt;
    const auto& number = object.at(name).as_number();
    if (number.is_integral()) {
        if (!number.is_uint64()) return std::nullopt;
        return number.to_uint64();
    }
    const double value = object.at(name).as_double();
    // Casting one out of range would be undefined.
    if (!std::isfinite(value) || value < 0 || value >= kBeyondCounts) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

void ReadSize(const web::json::value& description, CFileAttributes& attributes) {
    const auto size = ByteCount(description, "size");
    if (!size) return;
    attributes.Size = *size;
    attributes.ValidFields |= ValidField::Size;
}

}  // namespace OxelLib::fields
