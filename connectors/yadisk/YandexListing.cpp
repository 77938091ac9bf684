#include "OxelLib/Strings.h"
#include "YandexStorage.h"

namespace http = OxelLib::http;

namespace {

const char* const kListingFields =
    "_embedded.offset,_embedded.total,_embedded.items.name,_embedded.items.size,"
    "_embedded.items.type,_embedded.items.custom_properties,_embedded.items.md5,_embedded.items.sha256";

// Entries asked for per page; the service's default is 20. A service that
// gives fewer is asked again from where its page ended.
constexpr std::uint64_t kPageLimit = 1000;

}  // namespace

// Pages of up to kPageLimit entries, by offset; each page gives its folders
// first, then its files.
int YandexDiskStorage::ListChildren(const std::string& path, std::list<CFileInfo>& entries) {
    auto base = ResourceUri("/disk/resources", FixPath(path));
    base.AppendEncodedQuery("fields", kListingFields);
    base.AppendQuery("limit", std::to_string(kPageLimit));
    int result = Result::Success;
    const auto walk = OxelLib::http::WalkPages(
        [&](const std::string& cursor) {
            const std::uint64_t offset = cursor.empty() ? 0 : std::stoull(cursor);
            return ListingPage(path, base, offset, entries);
        },
        result);
    if (walk != OxelLib::http::page_walk::repeated) return result;
    // An empty page before the end would ask for the same page for ever.
    LogMessage(L"getting listing failed: the service sent an empty page", true);
    return Result::Failure;
}

OxelLib::http::page_outcome YandexDiskStorage::ListingPage(const std::string& path, const http::address& base,
                                                           std::uint64_t offset, std::list<CFileInfo>& entries) {
    http::address page = base;
    page.AppendQuery("offset", std::to_string(offset));
    const auto outcome = SendToApi(http::methods::GET, page);
    if (!outcome.HasAnswer()) {
        LogError(L"Obtaining directory listing", outcome.ExceptionMessage, true);
        return {Result::Failure, {}};
    }
    if (outcome.StatusCode() == http::status_codes::NotFound) return {Result::NotFound, {}};
    if (outcome.StatusCode() != http::status_codes::OK) {
        LogError(L"getting listing", outcome, true);
        return {Result::Failure, {}};
    }
    const auto body = outcome.Json();
    if (!body.HasObject("_embedded")) {
        // The path names a file, not a folder.
        LogMessage(L"getting listing failed: '" + OxelLib::strings::UTF8toWstr(FixPath(path)) + L"' is not a folder",
                   true);
        return {Result::Failure, {}};
    }
    const auto& embedded = body.At("_embedded");
    const auto total = static_cast<std::uint64_t>(embedded.At("total").AsInt64());
    const auto& items = embedded.At("items").AsArray();
    const std::uint64_t next = offset + items.size();
    std::list<CFileInfo> files;
    for (const auto& item : items) {
        CFileInfo entry(OxelLib::strings::UTF8toWstr(item.At("name").AsString()), ParseAttributes(item));
        (entry.Attributes.IsDirectory() ? entries : files).push_back(std::move(entry));
    }
    entries.splice(entries.end(), files);
    if (next >= total) return {Result::Success, {}};
    return {Result::Success, std::to_string(next)};
}
