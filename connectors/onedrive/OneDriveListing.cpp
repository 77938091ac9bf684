#include "OxelLib/Strings.h"
#include "OneDriveStorage.h"
#include "rest/Redirects.h"

namespace http = web::http;

namespace {

// The children's fields, in pages as large as the service gives (its
// default is 200): a round trip per 1000 entries rather than per 200.
const std::string kListingQuery = std::string(kItemFields) + "&$top=1000";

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
    http::http_request request(http::methods::GET);
    if (nextLink.empty()) {
        request = ApiRequest(http::methods::GET, ItemAddress(fixedPath, "children"), kListingQuery);
    } else {
        const web::uri link(nextLink);
        base = OxelLib::http::OriginOf(link);
        request.set_request_uri(web::uri_builder().set_path(link.path()).set_query(link.query()).set_fragment(
            link.fragment()).to_uri());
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
    for (const auto& item : body.at("value").as_array()) {
        page.emplace_back(OxelLib::strings::UTF8toWstr(item.at("name").as_string()), ParseAttributes(item));
    }
    entries.splice(entries.end(), page);
    if (!body.has_string_field("@odata.nextLink")) return {Result::Success, {}};
    return {Result::Success, body.at("@odata.nextLink").as_string()};
}
