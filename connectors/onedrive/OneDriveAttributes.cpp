#include "OneDriveStorage.h"
#include "rest/HashTexts.h"
#include "rest/SizeField.h"
#include "rest/TimeTexts.h"

namespace {

// A time the item states, when its text reads as one: the services write
// ISO 8601 in UTC ("2024-01-31T23:59:59Z", "...05.88Z", seven fraction
// digits), other clients' values may carry an offset. A text that does not
// read leaves the time unset.
void ReadTime(const OxelLib::json::value& info, const char* name, std::int64_t& target, std::uint8_t& validFields,
              std::uint8_t bit) {
    if (OxelLib::times::ReadTimeField(info, name, OxelLib::times::kIsoUtcUnlessZoned, target)) validFields |= bit;
}

// The item's content hashes: "sha1Hash" in hex (personal accounts only) and
// "quickXorHash" in base64 (both flavours), as the host's attribute texts.
void ReadHashes(const OxelLib::json::value& item, CFileAttributes& attributes) {
    if (!item.HasObject("file") || !item.At("file").HasObject("hashes")) return;
    const auto& hashes = item.At("file").At("hashes");
    if (hashes.HasString("sha1Hash"))
        attributes.Text1 = OxelLib::hashes::HexHashText("sha1", hashes.At("sha1Hash").AsString(), 40);
    if (hashes.HasString("quickXorHash"))
        attributes.Text2 = OxelLib::hashes::Base64HashText("quickxor", hashes.At("quickXorHash").AsString(), 20);
}

}  // namespace

CFileAttributes ParseAttributes(const OxelLib::json::value& item) {
    CFileAttributes attributes;
    OxelLib::fields::ReadSize(item, attributes);
    if (item.HasObject("fileSystemInfo")) {
        const auto& info = item.At("fileSystemInfo");
        ReadTime(info, "createdDateTime", attributes.CreationTime, attributes.ValidFields, ValidField::CreationTime);
        ReadTime(info, "lastModifiedDateTime", attributes.ModificationTime, attributes.ValidFields,
                 ValidField::ModificationTime);
    }
    attributes.Attributes = item.Has("folder") ? FileAttributeBits::Directory : FileAttributeBits::Normal;
    ReadHashes(item, attributes);
    return attributes;
}
