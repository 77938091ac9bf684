#include <cctype>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "OxelLib/Strings.h"
#include "rest/HashTexts.h"
#include "rest/SizeField.h"
#include "YandexStorage.h"

// File times live only in the resource's custom properties, as basic
// ISO 8601 UTC texts.

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

bool DigitsAt(const std::string& text, std::size_t from, std::size_t count) {
    if (text.size() < from + count) return false;
    for (std::size_t i = from; i < from + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

// "YYYYMMDDTHHMMSS" with an optional ",fraction"; boost alone would also
// take forms that are not basic ISO date-times.
bool HasBasicIsoShape(const std::string& text) {
    if (!DigitsAt(text, 0, 8) || text.size() < 15 || text[8] != 'T' || !DigitsAt(text, 9, 6)) return false;
    if (text.size() == 15) return true;
    return text[15] == ',' && text.size() > 16 && DigitsAt(text, 16, text.size() - 16);
}

void ReadTime(const OxelLib::json::value& properties, const char* name, std::int64_t& target,
              std::uint8_t& validFields, std::uint8_t bit) {
    if (!properties.HasString(name)) return;
    std::int64_t seconds = 0;
    if (!ParseBasicIsoTime(properties.At(name).AsString(), seconds)) return;
    target = seconds;
    validFields |= bit;
}

// The service's own hashes of a file's content, as "<algorithm>:<hex>", so
// that a host can verify a transfer against them.
void ReadHash(const OxelLib::json::value& description, const char* algorithm, std::size_t digits,
              std::wstring& target) {
    if (!description.HasString(algorithm)) return;
    target = OxelLib::hashes::HexHashText(algorithm, description.At(algorithm).AsString(), digits);
}

}  // namespace

std::string FormatBasicIsoTime(std::int64_t seconds) {
    const boost::posix_time::ptime time = kEpoch + boost::posix_time::seconds(static_cast<long>(seconds));
    return boost::posix_time::to_iso_string(time);
}

bool ParseBasicIsoTime(const std::string& text, std::int64_t& seconds) {
    if (!HasBasicIsoShape(text)) return false;
    try {
        const boost::posix_time::ptime time = boost::posix_time::from_iso_string(text);
        if (time.is_special()) return false;
        seconds = (time - kEpoch).total_seconds();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

CFileAttributes ParseAttributes(const OxelLib::json::value& description) {
    CFileAttributes attributes;
    if (description.Has("custom_properties")) {
        const auto& properties = description.At("custom_properties");
        ReadTime(properties, "created", attributes.CreationTime, attributes.ValidFields, ValidField::CreationTime);
        ReadTime(properties, "modified", attributes.ModificationTime, attributes.ValidFields,
                 ValidField::ModificationTime);
    }
    OxelLib::fields::ReadSize(description, attributes);
    ReadHash(description, "sha256", 64, attributes.Text1);
    ReadHash(description, "md5", 32, attributes.Text2);
    // "type" is required: a description without it throws, and the
    // operation reports the failure.
    attributes.Attributes = description.At("type").AsString() == "dir" ? FileAttributeBits::Directory
                                                                        : FileAttributeBits::Normal;
    return attributes;
}
