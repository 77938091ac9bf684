#include "YandexStorage.h"

#include "frame/Exports.h"
#include "rest/ApiCalls.h"

const std::string& YandexApiBase() {
    static const std::string base = YandexEndpoints().Resolve(std::string(YandexUrls::kApiBase));
    return base;
}

namespace {

// Error answers carry "message" (in the user's language), "description"
// (in English) and "error" (the error's name).
std::string YandexErrorText(const web::json::value& body) {
    for (const char* field : {"message", "description"}) {
        if (body.is_object() && body.has_string_field(field)) return body.at(field).as_string();
    }
    return std::string();
}

CloudServiceValues YandexValues() {
    CloudServiceValues values;
    values.serviceName = kYandexServiceName;
    values.retryStrategy = std::make_shared<Yandex_retry_strategy>();
    values.timeout = std::chrono::seconds(300);
    values.authorizationScheme = 0;
    values.tokenMode = TokenMode::RenewAndStore;
    values.errorText = YandexErrorText;
    values.clientId = OXEL_CLIENT_ID;
    values.clientSecret = OXEL_CLIENT_SECRET;
    values.authorizationEndpoint = YandexEndpoints().Resolve(std::string(YandexUrls::kAuthorize));
    values.tokenEndpoint = YandexEndpoints().Resolve(std::string(YandexUrls::kToken));
    return values;
}

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new PluginImplementation(log, link); }

PluginImplementation::PluginImplementation(ILog* log, ILink* link) : CloudStorage(log, link, YandexValues()) {
    TokenBelongsTo({YandexApiBase()});
}

std::string FixPath(const std::string& path) {
    if (path.empty()) return "/";
    std::string fixed = path;
    for (char& c : fixed) {
        if (c == '\\') c = '/';
    }
    if (fixed.front() != '/') fixed.insert(fixed.begin(), '/');
    return fixed;
}

std::string PluginImplementation::FixPath(const std::string& path) const { return ::FixPath(path); }

web::uri_builder PluginImplementation::ResourceUri(const std::string& apiPath, const std::string& fixedPath) {
    web::uri_builder uri(apiPath);
    uri.append_query("path=" + web::uri::encode_data_string(fixedPath), false);
    return uri;
}

OxelLib::http::result PluginImplementation::SendToApi(const web::http::method& method, const web::uri_builder& uri,
                                                      const web::json::value& body) {
    return SendApiRequest(MakeClient(YandexApiBase()), method, uri, body);
}

void PluginImplementation::LogFailure(const std::wstring& operation, const OxelLib::http::result& outcome,
                                      bool error) const {
    LogFailedRequest(*this, operation, outcome, error);
}

int PluginImplementation::UploadStagedFile(StagedUploadFile& record, std::uint64_t size) {
    return size != 0 ? UploadFileChunked(&record, 0) : UploadFile(&record);
}
