#include "rest/Json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace OxelLib {
namespace json {
namespace {

std::string Quoted(std::string_view name) {
    std::string text;
    text.reserve(name.size() + 2);
    text += '"';
    text += name;
    text += '"';
    return text;
}

// The messages name what was asked for, never the value: a value may hold
// a token or a user's file name.
[[noreturn]] void NotA(const char* what) {
    throw json_error(std::string("JSON value is not ") + what);
}

[[noreturn]] void NoMember(std::string_view name, bool isObject) {
    throw json_error(isObject ? "JSON object has no member " + Quoted(name)
                              : "JSON value is no object to hold member " + Quoted(name));
}

bool MemberIs(const value& v, std::string_view name, bool (value::*is)() const) {
    const value* member = v.Find(name);
    return member && (member->*is)();
}

// ---- writing ---------------------------------------------------------

void WriteString(std::string_view text, std::string& out) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + plainFrom, i - plainFrom);
        plainFrom = i + 1;
        out += '\\';
        switch (c) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '\b': out += 'b'; break;
        case '\f': out += 'f'; break;
        case '\n': out += 'n'; break;
        case '\r': out += 'r'; break;
        case '\t': out += 't'; break;
        default:
            out += "u00";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    out.append(text.data() + plainFrom, text.size() - plainFrom);
    out += '"';
}

template <typename Integer>
void WriteInteger(Integer n, std::string& out) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

// The shortest text that reads back as the same double, independent of the
// process's locale. A real with no fraction gets ".0" so that it reads back
// as a real, not as an integer.
void WriteReal(double d, std::string& out) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    char digits[40];
    const auto end = std::to_chars(digits, digits + sizeof digits, d).ptr;
    out.append(digits, end);
    if (std::find_if(digits, end, [](char c) { return c == '.' || c == 'e'; }) == end) out += ".0";
}

}  // namespace

// ---- construction and kinds -----------------------------------------

value value::Boolean(bool b) { return Holding(b); }

value value::Number(std::int64_t n) { return Holding(n); }

value value::Number(std::uint64_t n) {
    // Within the int64 range an integer has one form only, so that equal
    // numbers compare equal.
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return Number(static_cast<std::int64_t>(n));
    return Holding(n);
}

value value::Number(double d) { return Holding(d); }

value value::String(std::string text) { return Holding(std::move(text)); }

value value::Array(array items) { return Holding(std::move(items)); }

value value::Object() { return Holding(object()); }

value::kind value::Kind() const {
    // The variant's alternatives are listed in the order of `kind`, but for
    // the large unsigned integers at the end.
    if (std::holds_alternative<std::uint64_t>(data_)) return kind::integer;
    return static_cast<kind>(data_.index());
}

bool value::IsNumber() const {
    return IsInteger() || Kind() == kind::real;
}

// ---- reads -----------------------------------------------------------

bool value::AsBool() const {
    if (const bool* b = std::get_if<bool>(&data_)) return *b;
    NotA("a boolean");
}

bool value::IsUInt64() const {
    if (const std::int64_t* n = std::get_if<std::int64_t>(&data_)) return *n >= 0;
    return std::holds_alternative<std::uint64_t>(data_);
}

std::uint64_t value::AsUInt64() const {
    if (const std::uint64_t* n = std::get_if<std::uint64_t>(&data_)) return *n;
    if (const std::int64_t* n = std::get_if<std::int64_t>(&data_)) {
        if (*n >= 0) return static_cast<std::uint64_t>(*n);
        NotA("a whole number from 0 to 2^64 - 1");
    }
    NotA("an integer");
}

std::int64_t value::AsInt64() const {
    if (const std::int64_t* n = std::get_if<std::int64_t>(&data_)) return *n;
    if (std::holds_alternative<std::uint64_t>(data_)) NotA("a whole number within 64 bits");
    if (const double* d = std::get_if<double>(&data_)) {
        // 2^63 itself is out of range; -2^63 is in it. NaN fails both.
        if (*d >= -9223372036854775808.0 && *d < 9223372036854775808.0 && std::trunc(*d) == *d)
            return static_cast<std::int64_t>(*d);
        NotA("a whole number within 64 bits");
    }
    NotA("a number");
}

double value::AsDouble() const {
    if (const std::int64_t* n = std::get_if<std::int64_t>(&data_)) return static_cast<double>(*n);
    if (const std::uint64_t* n = std::get_if<std::uint64_t>(&data_)) return static_cast<double>(*n);
    if (const double* d = std::get_if<double>(&data_)) return *d;
    NotA("a number");
}

const std::string& value::AsString() const {
    if (const std::string* s = std::get_if<std::string>(&data_)) return *s;
    NotA("a string");
}

const array& value::AsArray() const {
    if (const array* a = std::get_if<array>(&data_)) return *a;
    NotA("an array");
}

array& value::AsArray() {
    if (array* a = std::get_if<array>(&data_)) return *a;
    NotA("an array");
}

const object& value::AsObject() const {
    if (const object* o = std::get_if<object>(&data_)) return *o;
    NotA("an object");
}

// ---- members ---------------------------------------------------------

const value* value::Find(std::string_view name) const {
    const object* members = std::get_if<object>(&data_);
    if (!members) return nullptr;
    // The first of the members of one name is the one every look-up sees.
    for (const auto& member : *members)
        if (member.first == name) return &member.second;
    return nullptr;
}

bool value::Has(std::string_view name) const {
    return Find(name) != nullptr;
}

bool value::HasString(std::string_view name) const {
    return MemberIs(*this, name, &value::IsString);
}

bool value::HasNumber(std::string_view name) const {
    return MemberIs(*this, name, &value::IsNumber);
}

bool value::HasInteger(std::string_view name) const {
    return MemberIs(*this, name, &value::IsInteger);
}

bool value::HasBoolean(std::string_view name) const {
    return MemberIs(*this, name, &value::IsBoolean);
}

bool value::HasObject(std::string_view name) const {
    return MemberIs(*this, name, &value::IsObject);
}

bool value::HasArray(std::string_view name) const {
    return MemberIs(*this, name, &value::IsArray);
}

const value& value::At(std::string_view name) const {
    if (const value* member = Find(name)) return *member;
    NoMember(name, IsObject());
}

value& value::At(std::string_view name) {
    return const_cast<value&>(static_cast<const value&>(*this).At(name));
}

value& value::operator[](std::string_view name) {
    if (IsNull()) data_ = object();
    object* members = std::get_if<object>(&data_);
    if (!members) NoMember(name, false);
    if (const value* found = Find(name)) return const_cast<value&>(*found);
    members->emplace_back(std::string(name), value());
    return members->back().second;
}

bool value::Erase(std::string_view name) {
    object* members = std::get_if<object>(&data_);
    if (!members) return false;
    // Every member of that name goes: were only the first to go, a
    // duplicate behind it would take its place in look-ups.
    const auto from = std::remove_if(members->begin(), members->end(),
                                     [name](const auto& member) { return member.first == name; });
    const bool erased = from != members->end();
    members->erase(from, members->end());
    return erased;
}

// ---- items -----------------------------------------------------------

const value& value::At(std::size_t index) const {
    const array* items = std::get_if<array>(&data_);
    if (!items) throw json_error("JSON value is no array to hold item " + std::to_string(index));
    if (index >= items->size()) throw json_error("JSON array has no item " + std::to_string(index));
    return (*items)[index];
}

void value::Push(value item) {
    if (IsNull()) data_ = array();
    array* items = std::get_if<array>(&data_);
    if (!items) NotA("an array to push an item onto");
    items->push_back(std::move(item));
}

std::size_t value::Size() const {
    if (const array* items = std::get_if<array>(&data_)) return items->size();
    if (const object* members = std::get_if<object>(&data_)) return members->size();
    return 0;
}

// ---- comparison ------------------------------------------------------

// Same kind and same content, objects member by member in their order.
// An integer and a real are different kinds even when they are equal as
// numbers (1 and 1.0): a size read as a real has lost what an integer keeps.
bool value::operator==(const value& other) const {
    return data_ == other.data_;
}

// ---- serialization ---------------------------------------------------

std::string value::Serialize() const {
    std::string out;
    // Iterative, so that a value built deeper than any parsed one cannot
    // exhaust the stack here.
    struct Frame {
        const value* container;
        std::size_t next;
    };
    std::vector<Frame> open;
    const value* current = this;
    for (;;) {
        if (current) {
            switch (current->Kind()) {
            case kind::null: out += "null"; break;
            case kind::boolean: out += std::get<bool>(current->data_) ? "true" : "false"; break;
            case kind::integer:
                if (const std::uint64_t* large = std::get_if<std::uint64_t>(&current->data_)) {
                    WriteInteger(*large, out);
                } else {
                    WriteInteger(std::get<std::int64_t>(current->data_), out);
                }
                break;
            case kind::real: WriteReal(std::get<double>(current->data_), out); break;
            case kind::string: WriteString(std::get<std::string>(current->data_), out); break;
            case kind::array:
                out += '[';
                open.push_back({current, 0});
                break;
            case kind::object:
                out += '{';
                open.push_back({current, 0});
                break;
            }
            current = nullptr;
        }
        if (open.empty()) return out;
        Frame& top = open.back();
        if (const array* items = std::get_if<array>(&top.container->data_)) {
            if (top.next == items->size()) {
                out += ']';
                open.pop_back();
                continue;
            }
            if (top.next > 0) out += ',';
            current = &(*items)[top.next++];
        } else {
            const object& members = std::get<object>(top.container->data_);
            if (top.next == members.size()) {
                out += '}';
                open.pop_back();
                continue;
            }
            if (top.next > 0) out += ',';
            const auto& member = members[top.next++];
            WriteString(member.first, out);
            out += ':';
            current = &member.second;
        }
    }
}

// ---- parsing ---------------------------------------------------------

namespace {

// A strict reader of one JSON text. Containers are kept on an explicit
// stack, so nesting costs heap, not call stack, and is bounded by kMaxDepth.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool AtEnd() {
        SkipSpace();
        return pos_ == text_.size();
    }

    void SkipSpace() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
            ++pos_;
        }
    }

    // The next character after white space, taken when it is `c`.
    bool Take(char c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    char Peek() {
        SkipSpace();
        return pos_ < text_.size() ? text_[pos_] : '\0';
    }

    bool Word(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // The text of a string, its opening quote next.
    bool String(std::string& out) {
        if (!Take('"')) return false;
        out.clear();
        for (;;) {
            const std::size_t plainFrom = pos_;
            while (pos_ < text_.size()) {
                const unsigned char c = static_cast<unsigned char>(text_[pos_]);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++pos_;
            }
            out.append(text_.data() + plainFrom, pos_ - plainFrom);
            if (pos_ == text_.size()) return false;
            const unsigned char c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                if (!Utf8Sequence(out)) return false;
            } else if (!Escape(out)) {
                return false;
            }
        }
    }

    // A number, its first character next. Whole numbers within 64 bits are
    // integers; fractions, exponents and anything larger are reals.
    bool Number(value& out) {
        const std::size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == '0') {
            ++pos_;
        } else if (!Digits()) {
            return false;
        }
        bool whole = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (!Digits()) return false;
            whole = false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (!Digits()) return false;
            whole = false;
        }
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        if (whole) {
            std::int64_t n = 0;
            const auto read = std::from_chars(first, last, n);
            if (read.ec == std::errc() && read.ptr == last) {
                out = value::Number(n);
                return true;
            }
            std::uint64_t large = 0;
            const auto unsignedRead = std::from_chars(first, last, large);
            if (unsignedRead.ec == std::errc() && unsignedRead.ptr == last) {
                out = value::Number(large);
                return true;
            }
        }
        double d = 0;
        const auto read = std::from_chars(first, last, d);
        if (read.ec == std::errc::result_out_of_range) {
            // Too small comes back as an error too; strtod gives the
            // nearest double (0 or a subnormal), or infinity when too large.
            d = OutOfRange(first, last);
        } else if (read.ec != std::errc() || read.ptr != last) {
            return false;
        }
        // A number beyond any double is refused rather than read as
        // infinity, which could not be written back.
        if (!std::isfinite(d)) return false;
        out = value::Number(d);
        return true;
    }

private:
    bool Digits() {
        const std::size_t from = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
        return pos_ > from;
    }

    static double OutOfRange(const char* first, const char* last) {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t());
        const std::string number(first, last);
        return strtod_l(number.c_str(), nullptr, c);
    }

    // One UTF-8 encoded code point, copied as it is when well formed: no
    // overlong forms, no surrogates, nothing beyond U+10FFFF.
    bool Utf8Sequence(std::string& out) {
        const auto byte = [this](std::size_t at) { return static_cast<unsigned char>(text_[at]); };
        const unsigned char lead = byte(pos_);
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text_.size() - pos_ < length) return false;
        if (byte(pos_ + 1) < low || byte(pos_ + 1) > high) return false;
        for (std::size_t i = 2; i < length; ++i)
            if ((byte(pos_ + i) & 0xC0) != 0x80) return false;
        out.append(text_.data() + pos_, length);
        pos_ += length;
        return true;
    }

    bool Hex4(std::uint32_t& unit) {
        if (text_.size() - pos_ < 4) return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[pos_++];
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= static_cast<std::uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f') unit |= static_cast<std::uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') unit |= static_cast<std::uint32_t>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // An escape, its backslash next.
    bool Escape(std::string& out) {
        ++pos_;
        if (pos_ == text_.size()) return false;
        const char c = text_[pos_++];
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return false;
        }
        std::uint32_t code;
        if (!Hex4(code)) return false;
        if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low half with no high one
        if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t lowHalf;
            if (!Word("\\u") || !Hex4(lowHalf) || lowHalf < 0xDC00 || lowHalf > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (lowHalf - 0xDC00);
        }
        AppendUtf8(code, out);
        return true;
    }

    static void AppendUtf8(std::uint32_t code, std::string& out) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<value> value::Parse(std::string_view text) {
    Reader reader(text);
    // The containers still open, innermost last, each with the name of the
    // member whose value comes next when it is an object.
    struct Open {
        value container;
        std::string name;
    };
    std::vector<Open> open;
    value done;
    for (;;) {
        // A value starts here.
        const char c = reader.Peek();
        bool scalar = true;
        if (c == '[' || c == '{') {
            if (open.size() >= static_cast<std::size_t>(kMaxDepth)) return std::nullopt;
            reader.Take(c);
            Open next;
            if (c == '[') next.container.data_ = array();
            else next.container.data_ = object();
            const char close = c == '[' ? ']' : '}';
            if (reader.Take(close)) {
                done = std::move(next.container);
            } else {
                if (c == '{' && (!reader.String(next.name) || !reader.Take(':'))) return std::nullopt;
                open.push_back(std::move(next));
                scalar = false;
            }
        } else if (c == '"') {
            std::string s;
            if (!reader.String(s)) return std::nullopt;
            done = value::String(std::move(s));
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            if (!reader.Number(done)) return std::nullopt;
        } else if (reader.Word("true")) {
            done = value::Boolean(true);
        } else if (reader.Word("false")) {
            done = value::Boolean(false);
        } else if (reader.Word("null")) {
            done = value();
        } else {
            return std::nullopt;
        }
        if (!scalar) continue;

        // `done` is complete: it goes into the innermost open container,
        // which may complete in its turn.
        for (;;) {
            if (open.empty()) {
                if (!reader.AtEnd()) return std::nullopt;
                return std::optional<value>(std::move(done));
            }
            Open& top = open.back();
            if (array* items = std::get_if<array>(&top.container.data_)) {
                items->push_back(std::move(done));
                if (reader.Take(',')) break;
                if (!reader.Take(']')) return std::nullopt;
            } else {
                std::get<object>(top.container.data_).emplace_back(std::move(top.name), std::move(done));
                if (reader.Take(',')) {
                    if (!reader.String(top.name) || !reader.Take(':')) return std::nullopt;
                    break;
                }
                if (!reader.Take('}')) return std::nullopt;
            }
            done = std::move(top.container);
            open.pop_back();
        }
    }
}

}  // namespace json
}  // namespace OxelLib
