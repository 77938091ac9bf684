#include "OneDriveStorage.h"

#include <string_view>

#include "OxelLib/Strings.h"
#include "rest/ApiCalls.h"

namespace {

// Every character of a name but the unreserved ones goes percent-encoded;
// the service decodes each name of the path on its own.
std::string EncodedPath(const std::string& fixedPath) {
    const std::size_t from = fixedPath.empty() || fixedPath.front() != '/' ? 0 : 1;
    return "/" + OxelLib::http::EncodePath(std::string_view(fixedPath).substr(from));
}

}  // namespace

OneDriveStorage::OneDriveStorage(ILog* log, ILink* link, OneDriveFlavour flavour)
    : CloudStorage(log, link, flavour.values), flavour_(std::move(flavour)) {
    TokenBelongsTo({flavour_.apiBase});
}

std::string FixPath(const std::string& path) {
    std::string fixed = path;
    for (char& c : fixed) {
        if (c == '\\') c = '/';
    }
    if (!fixed.empty() && fixed.back() == '/') fixed.pop_back();
    return fixed;
}

std::string OneDriveStorage::FixPath(const std::string& path) const { return ::FixPath(path); }

std::string ItemAddress(const std::string& fixedPath, const std::string& segment) {
    const std::string tail = segment.empty() ? std::string() : "/" + segment;
    if (fixedPath.empty() || fixedPath == "/") return "/drive/root" + tail;
    return "/drive/root:" + EncodedPath(fixedPath) + ":" + tail;
}

std::shared_ptr<OxelLib::http::throttle_policy> OneDriveThrottlePolicy() {
    auto policy = std::make_shared<OxelLib::http::throttle_policy>();
    policy->maxWaitSeconds = 300;
    return policy;
}

ServiceDescriptor OneDriveDescriptor() {
    ServiceDescriptor service;
    service.throttle = OneDriveThrottlePolicy();
    service.errorText = OneDriveErrorText;
    return service;
}

OneDriveFlavour CommonFlavour(const CloudService& service, const char* apiBase) {
    OneDriveFlavour flavour;
    flavour.values = service.StorageValues();
    flavour.apiBase = service.Resolve(apiBase);
    return flavour;
}

std::string OneDriveErrorText(const OxelLib::json::value& body) {
    if (!body.IsObject() || !body.HasObject("error")) return std::string();
    const auto& error = body.At("error");
    return error.HasString("message") ? error.At("message").AsString() : std::string();
}

const char* const kItemFields = "$select=name,size,folder,file,fileSystemInfo";

OxelLib::http::request ApiRequest(const OxelLib::http::method& method, const std::string& address,
                                  const std::string& query) {
    return OxelLib::http::request(method, query.empty() ? address : address + "?" + query);
}

OxelLib::http::result OneDriveStorage::SendToApi(const OxelLib::http::request& request,
                                                 const OxelLib::json::value& body) const {
    return SendApiRequest(MakeClient(flavour_.apiBase), request, body);
}

int OneDriveStorage::UploadStagedFile(StagedUploadFile& record, std::uint64_t size) {
    const bool uploaded = size != 0 ? UploadFileChunked(record, size) : UploadFileSimple(record);
    return uploaded ? Result::Success : Result::Failure;
}
