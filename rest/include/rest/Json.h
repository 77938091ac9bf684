#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace OxelLib {
namespace json {

// A read of a value as what it is not, or of a member or item it lacks.
class json_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class value;
using array = std::vector<value>;
// An object's members in the order they were written or read; a name read
// twice keeps its first value for every look-up.
using object = std::vector<std::pair<std::string, value>>;

// The JSON value of the REST layer and of the connectors: what the services
// exchange, parsed from an answer's text and written into a request's body.
// Strings are UTF-8. Numbers keep whether they were written as integers
// (sizes and positions must not pass through a double).
class value {
public:
    enum class kind { null, boolean, integer, real, string, array, object };

    // null
    value() = default;

    static value Null() { return value(); }
    static value Boolean(bool b);
    static value Number(std::int64_t n);
    // Beyond the int64 range still an integer.
    static value Number(std::uint64_t n);
    static value Number(double d);
    // Any other integer type, as a 64-bit integer of its signedness.
    template <typename Integer, typename = std::enable_if_t<std::is_integral_v<Integer> && !std::is_same_v<Integer, bool>>>
    static value Number(Integer n) {
        if constexpr (std::is_signed_v<Integer>) {
            return Number(static_cast<std::int64_t>(n));
        } else {
            return Number(static_cast<std::uint64_t>(n));
        }
    }
    static value String(std::string text);
    static value Array(array items = {});
    static value Object();

    kind Kind() const;
    bool IsNull() const { return Kind() == kind::null; }
    bool IsBoolean() const { return Kind() == kind::boolean; }
    // An integer or a real.
    bool IsNumber() const;
    bool IsInteger() const { return Kind() == kind::integer; }
    bool IsString() const { return Kind() == kind::string; }
    bool IsArray() const { return Kind() == kind::array; }
    bool IsObject() const { return Kind() == kind::object; }

    // Each throws json_error when the value is not of its kind. AsInt64
    // takes an integer, or a real with no fraction within range; AsDouble
    // any number.
    bool AsBool() const;
    std::int64_t AsInt64() const;
    // An integer from 0 to 2^64 - 1 (sizes may be written up to there).
    bool IsUInt64() const;
    std::uint64_t AsUInt64() const;
    double AsDouble() const;
    const std::string& AsString() const;
    const array& AsArray() const;
    array& AsArray();
    const object& AsObject() const;

    // Members of an object; on any other value, no member is there.
    bool Has(std::string_view name) const;
    bool HasString(std::string_view name) const;
    bool HasNumber(std::string_view name) const;
    bool HasInteger(std::string_view name) const;
    bool HasBoolean(std::string_view name) const;
    bool HasObject(std::string_view name) const;
    bool HasArray(std::string_view name) const;
    // Null when absent.
    const value* Find(std::string_view name) const;
    // Throws json_error when absent or when this is no object.
    const value& At(std::string_view name) const;
    value& At(std::string_view name);
    // The member, added as null when absent; a null value becomes an empty
    // object first. Throws json_error on any other kind.
    value& operator[](std::string_view name);
    // True when a member went.
    bool Erase(std::string_view name);

    // Items of an array. At throws json_error when out of range or when
    // this is no array; Push makes a null value an empty array first.
    const value& At(std::size_t index) const;
    void Push(value item);

    // Members of an object, items of an array, 0 for anything else.
    std::size_t Size() const;

    // Compact JSON text (no white space), members in their order; control
    // characters, '"' and '\\' escaped, other UTF-8 as it is. A real that
    // is not finite is written as null.
    std::string Serialize() const;

    // The value `text` holds, or nothing when it is not one whole JSON
    // text (RFC 8259; white space around it allowed). Nesting deeper than
    // kMaxDepth is refused rather than followed: the text comes from
    // outside.
    static std::optional<value> Parse(std::string_view text);
    static constexpr int kMaxDepth = 256;

    bool operator==(const value& other) const;
    bool operator!=(const value& other) const { return !(*this == other); }

private:
    template <typename Content>
    static value Holding(Content content) {
        value v;
        v.data_ = std::move(content);
        return v;
    }

    // The alternatives in the order of `kind`; an integer beyond the int64
    // range (a size near 2^64) is held in the last one.
    std::variant<std::monostate, bool, std::int64_t, double, std::string, array, object, std::uint64_t> data_;
};

}  // namespace json
}  // namespace OxelLib
