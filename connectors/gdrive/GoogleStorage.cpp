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
void ReadTime(const web::json::value& item, const char* name, std::int64_t& target, CFileAttributes& attributes,
              std::uint8_t bit) {
    if (OxelLib::times::ReadTimeField(item, name, OxelLib::times::kRfc3339, target)) attributes.ValidFields |= bit;
}

// The service writes 64-bit numbers as decimal texts.
void ReadSize(const web::json::value& item, CFileAttributes& attributes) {
    if (!item.has_field("size")) return;
    const auto& size = item.at("size");
    std::string text;
    if (size.is_string()) {
        text = size.as_string();
    } else if (size.is_number() && size.as_number().is_uint64()) {
        text = std::to_string(size.as_number().to_uint64());
    }
    // Beyond 64 bits: no size rather than a wrong one.
    const auto parsed = OxelLib::strings::ParseDecimal(text);
    if (!parsed) return;
    attributes.Size = *parsed;
    attributes.ValidFields |= ValidField::Size;
}

// The service's hashes of a file's content as "<algorithm>:<hex>", so that
// a host can check a transfer against them.
void ReadHash(const web::json::value& item, const char* field, const char* algorithm, std::size_t digits,
              std::wstring& target) {
    if (!item.has_string_field(field)) return;
    target = OxelLib::hashes::HexHashText(algorithm, item.at(field).as_string(), digits);
}

}  // namespace

bool ParseItem(const web::json::value& item, GoogleItem& parsed) {
    if (!item.is_object() || !item.has_string_field("id") || !item.has_string_field("name") ||
        !item.has_string_field("mimeType")) {
        return false;
    }
    parsed.id = item.at("id").as_string();
    parsed.name = item.at("name").as_string();
    parsed.folder = item.at("mimeType").as_string() == GoogleApi::kFolderType;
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
    return std::string(base) + "/" + web::uri::encode_data_string(id);
}

OxelLib::http::result GoogleDriveStorage::SendToApi(const web::http::method& method, const web::uri_builder& uri,
                                                      const web::json::value& body) {
    return SendApiRequest(MakeClient(GoogleApiBase()), method, uri, body);
}

