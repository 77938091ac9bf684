#include "GoogleStorage.h"

#include "OxelLib/Strings.h"
#include "frame/Exports.h"
#include "rest/ApiCalls.h"
#include "rest/Redirects.h"
#include "rest/TimeTexts.h"

const std::string& GoogleApiBase() {
    static const std::string base = GoogleEndpoints().Resolve(std::string(GoogleUrls::kApiBase));
    return base;
}

namespace {

const web::json::value& ErrorObject(const web::json::value& body) {
    static const web::json::value none;
    return body.is_object() && body.has_object_field("error") ? body.at("error") : none;
}

// The documented error object: {"error": {"errors": [...], "code", "message"}}.
std::string GoogleErrorText(const web::json::value& body) {
    const auto& error = ErrorObject(body);
    return error.has_string_field("message") ? error.at("message").as_string() : std::string();
}

// Rate limits are 429 (shared by every service) and 403 with one of these
// reasons; other 403 answers (permissions, a quota of storage) are final.
OxelLib::http::throttle_verdict GoogleThrottling(OxelLib::http::throttle_answer& answer) {
    OxelLib::http::throttle_verdict verdict;
    if (answer.Status() != web::http::status_codes::Forbidden) return verdict;
    const auto& error = ErrorObject(answer.Json());
    if (!error.has_array_field("errors")) return verdict;
    for (const auto& item : error.at("errors").as_array()) {
        if (!item.has_string_field("reason")) continue;
        const std::string reason = item.at("reason").as_string();
        if (reason == "rateLimitExceeded" || reason == "userRateLimitExceeded") verdict.throttled = true;
    }
    return verdict;
}

CloudServiceValues GoogleValues() {
    CloudServiceValues values;
    values.serviceName = kGoogleServiceName;
    values.retryStrategy = std::make_shared<Google_retry_strategy>();
    auto throttle = std::make_shared<OxelLib::http::throttle_policy>();
    throttle->serviceRule = GoogleThrottling;
    values.throttle = throttle;
    values.timeout = std::chrono::seconds(300);
    values.authorizationScheme = 1;
    // The service answers a renewal without a refresh token, and then
    // nothing is written; should it ever send a new one, the stored one may
    // no longer be valid, so the new one is kept.
    values.tokenMode = TokenMode::RenewAndStore;
    values.errorText = GoogleErrorText;
    values.clientId = OXEL_CLIENT_ID;
    values.clientSecret = OXEL_CLIENT_SECRET;
    values.authorizationEndpoint = GoogleEndpoints().Resolve(std::string(GoogleUrls::kAuthorize));
    values.tokenEndpoint = GoogleEndpoints().Resolve(std::string(GoogleUrls::kToken));
    values.scope = OxelLib::strings::WstrToUTF8(GoogleUrls::kScope);
    return values;
}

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
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return;
    try {
        attributes.Size = std::stoull(text);
        attributes.ValidFields |= ValidField::Size;
    } catch (const std::exception&) {
        // Beyond 64 bits: no size rather than a wrong one.
    }
}

// The service's hashes of a file's content as "<algorithm>:<hex>", so that
// a host can check a transfer against them.
void ReadHash(const web::json::value& item, const char* field, const char* algorithm, std::wstring& target) {
    if (!item.has_string_field(field) || item.at(field).as_string().empty()) return;
    target = OxelLib::strings::UTF8toWstr(std::string(algorithm) + ":" + item.at(field).as_string());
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
    attributes.ValidFields &= static_cast<std::uint8_t>(~ValidField::LowFour);
    ReadTime(item, "createdTime", attributes.CreationTime, attributes, ValidField::CreationTime);
    ReadTime(item, "modifiedTime", attributes.ModificationTime, attributes, ValidField::ModificationTime);
    attributes.Attributes = parsed.folder ? FileAttributeBits::Directory : FileAttributeBits::Normal;
    if (!parsed.folder) {
        ReadSize(item, attributes);
        ReadHash(item, "sha256Checksum", "sha256", attributes.Text1);
        ReadHash(item, "md5Checksum", "md5", attributes.Text2);
    }
    return true;
}

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new PluginImplementation(log, link); }

PluginImplementation::PluginImplementation(ILog* log, ILink* link) : CloudStorage(log, link, GoogleValues()) {
    TokenBelongsTo({GoogleApiBase()});
}

int PluginImplementation::OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) {
    if (mode != FileAccessMode::Read && mode != FileAccessMode::Write) return Result::NotSupported;
    return CloudStorage::OpenFile(path, mode, handle);
}

std::string PluginImplementation::FixPath(const std::string& path) const { return JoinParts(PathParts(path)); }

std::string PluginImplementation::ItemPath(const char* base, const std::string& id) {
    return std::string(base) + "/" + web::uri::encode_data_string(id);
}

OxelLib::http::result PluginImplementation::SendToApi(const web::http::method& method, const web::uri_builder& uri,
                                                      const web::json::value& body) {
    return SendApiRequest(MakeClient(GoogleApiBase()), method, uri, body);
}

void PluginImplementation::LogFailure(const std::wstring& operation, const OxelLib::http::result& outcome,
                                      bool error) const {
    LogFailedRequest(*this, operation, outcome, error);
}
