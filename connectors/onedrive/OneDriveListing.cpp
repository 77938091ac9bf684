#include "OxelLib/Strings.h"
#include "OneDriveStorage.h"
#include "rest/Redirects.h"

namespace http = OxelLib::http;

namespace {

// The children's fields, in pages as large as the service gives (its
// default is 200): a round trip per 1000 entries rather than per 200.
const std::string kListingQuery = std::string(kItemFields) + "&$top=1000";

// What a request to the link's origin names: the link's path (at least
// "/"), query and fragment as the service wrote them.
std::string TargetOfLink(const std::string& link) {
    const auto scheme = link.find("://");
    const auto authority = scheme == std::string::npos ? 0 : scheme + 3;
    const auto start = link.find_first_of("/?#", authority);
    if (start == std::string::npos) return "/";
    return link[start] == '/' ? link.substr(start) : "/" + link.substr(start);
}

}  // namespace

// Pages of the children collection; each page names the next one by an
// absolute link, used as the service gave it.
int OneDriveStorage::ListChildren(const std::string& path, std::list<CFileInfo>& entries) {
    const std::string fixed = FixPath(path);
    int result = Result::Success;
    const auto walk = OxelLib::http::WalkPages(
        [&](const std::string& nextLink) { return ListingPage(fixed, nextLink, entries); }, result);
    if (walk != OxelLib::http::page_walk::repeated) return result;
    LogMessage(L"getting listing failed: the service named the same page twice", true);
    return Result::Failure;
}

OxelLib::http::page_outcome OneDriveStorage::ListingPage(const std::string& fixedPath,
                                                              const std::string& nextLink,
                                                              std::list<CFileInfo>& entries) {
    std::string base = flavour_.apiBase;
    http::request request(http::methods::GET);
    if (nextLink.empty()) {
        request = ApiRequest(http::methods::GET, ItemAddress(fixedPath, "children"), kListingQuery);
    } else {
        base = http::OriginOf(nextLink);
        if (base.empty()) {
            LogMessage(L"getting listing failed: the service named a next page that is no absolute address: " +
                           OxelLib::strings::UTF8toWstr(nextLink),
                       true);
            return {Result::Failure, {}};
        }
        request.SetTarget(TargetOfLink(nextLink));
    }
    const auto outcome = MakeClient(base).Send(request);
    if (outcome.StatusCode() == http::status_codes::NotFound) return {Result::NotFound, {}};
    if (outcome.StatusCode() != http::status_codes::OK) {
        LogFailure(L"Cannot get listing", fixedPath, L"obtaining directory listing", L"obtaining directory listing",
                   outcome, request, base);
        return {Result::Failure, {}};
    }
    const auto body = outcome.Json();
    std::list<CFileInfo> page;
    for (const auto& item : body.At("value").AsArray()) {
        page.emplace_back(OxelLib::strings::UTF8toWstr(item.At("name").AsString()), ParseAttributes(item));
    }
    entries.splice(entries.end(), page);
    if (!body.HasString("@odata.nextLink")) return {Result::Success, {}};
    return {Result::Success, body.At("@odata.nextLink").AsString()};
}
