#include "GoogleFixture.h"

namespace gdrivetest {

testsupport::EmulatorProcess& Emulator() { return testsupport::StartedEmulator("gdrive"); }

namespace {

std::string HeaderOrNone(const web::json::value& entry, const char* name) {
    const auto& headers = entry.at("headers");
    return headers.has_field(name) ? headers.at(name).as_string() : "none";
}

}  // namespace

std::vector<web::json::value> Journal::SessionPuts() const {
    std::vector<web::json::value> puts;
    for (const auto& put : Requests("PUT", kUploads)) {
        if (put.at("query").has_field("upload_id")) puts.push_back(put);
    }
    return puts;
}

std::vector<std::string> Journal::SessionRanges() const {
    std::vector<std::string> ranges;
    for (const auto& put : SessionPuts()) ranges.push_back(HeaderOrNone(put, "Content-Range"));
    return ranges;
}

std::vector<std::string> Journal::EmptyRangeLengths() const {
    std::vector<std::string> lengths;
    for (const auto& put : SessionPuts()) {
        if (HeaderOrNone(put, "Content-Range").rfind("bytes */", 0) == 0) {
            lengths.push_back(HeaderOrNone(put, "Content-Length"));
        }
    }
    return lengths;
}

web::json::value RateLimitBody(int status, const std::string& reason) {
    const std::string message = reason == "userRateLimitExceeded" ? "User Rate Limit Exceeded" : "Rate Limit Exceeded";
    web::json::value item = web::json::value::object();
    item["domain"] = web::json::value::string("usageLimits");
    item["reason"] = web::json::value::string(reason);
    item["message"] = web::json::value::string(message);
    web::json::value error = web::json::value::object();
    error["errors"] = web::json::value::array({item});
    error["code"] = web::json::value::number(status);
    error["message"] = web::json::value::string(message);
    web::json::value body = web::json::value::object();
    body["error"] = error;
    return body;
}

testsupport::Deliverable GoogleDrive::Under() const {
    return {"gdrive_connector", GDRIVE_CLIENT_ID, GDRIVE_CLIENT_SECRET};
}

Journal GoogleDrive::TakeJournal() { return Journal{{Emulator().journal()}}; }

std::vector<web::json::value> GoogleDrive::Items(const std::string& path) {
    const auto answer = Emulator().control(web::http::methods::GET, "items?path=" + web::uri::encode_data_string(path));
    std::vector<web::json::value> items;
    for (const auto& item : answer.at("items").as_array()) items.push_back(item);
    return items;
}

std::string GoogleDrive::Content(const std::string& path) {
    const auto bytes = Emulator().fileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

bool GoogleDrive::Logged(LogEvent::ID severity, const std::wstring& text) const {
    for (const auto& line : Lines(severity)) {
        if (line.find(text) != std::wstring::npos) return true;
    }
    return false;
}

}  // namespace gdrivetest
