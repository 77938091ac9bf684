#include "YandexStorage.h"

#include "frame/Exports.h"
#include "rest/ApiCalls.h"

const std::string& YandexApiBase() {
    static const std::string base = ThisService().Resolve(YandexUrls::kApiBase);
    return base;
}

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new YandexDiskStorage(log, link); }

YandexDiskStorage::YandexDiskStorage(ILog* log, ILink* link) : CloudStorage(log, link, ThisService().StorageValues()) {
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

std::string YandexDiskStorage::FixPath(const std::string& path) const { return ::FixPath(path); }

OxelLib::http::address YandexDiskStorage::ResourceUri(const std::string& apiPath, const std::string& fixedPath) {
    OxelLib::http::address target(apiPath);
    target.AppendQuery("path", fixedPath);
    return target;
}

OxelLib::http::result YandexDiskStorage::SendToApi(const OxelLib::http::method& method,
                                                   const OxelLib::http::address& target,
                                                   const OxelLib::json::value& body) {
    return SendApiRequest(MakeClient(YandexApiBase()), method, target, body);
}

int YandexDiskStorage::UploadStagedFile(StagedUploadFile& record, std::uint64_t size) {
    const int result = size != 0 ? UploadFileChunked(&record) : UploadFile(&record);
    awaitingHashes_ = result == Result::Success ? record.RemotePath() : std::string();
    return result;
}
