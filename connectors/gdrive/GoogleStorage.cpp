#include "GoogleStorage.h"

#include "OxelLib/Strings.h"
#include "rest/HashTexts.h"
#include "frame/Exports.h"
#include "rest/ApiCalls.h"
#include "rest/Redirects.h"
#include "rest/TimeTexts.h"

const std::string& GoogleApiBase() {
    static const std::string base = ThisService().Resolve(GoogleUrls::kApiBase);
    return base;
}

namespace {

// The service writes RFC 3339 ("2024-01-31T23:59:59.000Z"); a text that is
// not of that form leaves the time unset.
void ReadTime(const OxelLib::json::value& item, const char* name, std::int64_t& target, CFileAttributes& attributes,
              std::uint8_t bit) {
    if (OxelLib::times::ReadTimeField(item, name, OxelLib::times::kRfc3339, target)) attributes.ValidFields |= bit;
}

// The service writes 64-bit numbers as decimal texts.
void ReadSize(const OxelLib::json::value& item, CFileAttributes& attributes) {
    if (!item.Has("size")) return;
    const auto& size = item.At("size");
    std::string text;
    if (size.IsString()) {
        text = size.AsString();
    } else if (size.IsUInt64()) {
        text = std::to_string(size.AsUInt64());
    }
    // Beyond 64 bits: no size rather than a wrong one.
    const auto parsed = OxelLib::strings::ParseDecimal(text);
    if (!parsed) return;
    attributes.Size = *parsed;
    attributes.ValidFields |= ValidField::Size;
}

// The service's hashes of a file's content as "<algorithm>:<hex>", so that
// a host can check a transfer against them.
void ReadHash(const OxelLib::json::value& item, const char* field, const char* algorithm, std::size_t digits,
              std::wstring& target) {
    if (!item.HasString(field)) return;
    target = OxelLib::hashes::HexHashText(algorithm, item.At(field).AsString(), digits);
}

}  // namespace

bool ParseItem(const OxelLib::json::value& item, GoogleItem& parsed) {
    if (!item.IsObject() || !item.HasString("id") || !item.HasString("name") || !item.HasString("mimeType")) {
        return false;
    }
    parsed.id = item.At("id").AsString();
    parsed.name = item.At("name").AsString();
    parsed.folder = item.At("mimeType").AsString() == GoogleApi::kFolderType;
    if (parsed.id.empty()) return false;
    CFileAttributes& attributes = parsed.attributes;
    ReadTime(item, "createdTime", attributes.CreationTime, attributes, ValidField::CreationTime);
    ReadTime(item, "modifiedTime", attributes.ModificationTime, attributes, ValidField::ModificationTime);
    attributes.Attributes = parsed.folder ? FileAttributeBits::Directory : FileAttributeBits::Normal;
    if (!parsed.folder) {
        ReadSize(item, attributes);
        ReadHash(item, "sha256Checksum", "sha256", 64, attributes.Text1);
        ReadHash(item, "md5Checksum", "md5", 32, attributes.Text2);
    }
    return true;
}

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new GoogleDriveStorage(log, link); }

GoogleDriveStorage::GoogleDriveStorage(ILog* log, ILink* link) : CloudStorage(log, link, ThisService().StorageValues()) {
    TokenBelongsTo({GoogleApiBase()});
}

int GoogleDriveStorage::OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) {
    if (mode != FileAccessMode::Read && mode != FileAccessMode::Write) return Result::NotSupported;
    return CloudStorage::OpenFile(path, mode, handle);
}

std::string GoogleDriveStorage::FixPath(const std::string& path) const { return JoinParts(PathParts(path)); }

std::string GoogleDriveStorage::ItemPath(const char* base, const std::string& id) {
    return std::string(base) + "/" + OxelLib::http::EncodeDataString(id);
}

OxelLib::http::result GoogleDriveStorage::SendToApi(const OxelLib::http::method& method,
                                                    const OxelLib::http::address& target,
                                                    const OxelLib::json::value& body) {
    return SendApiRequest(MakeClient(GoogleApiBase()), method, target, body);
}

