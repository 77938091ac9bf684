#include "GoogleFixture.h"

namespace gdrivetest {

testsupport::EmulatorProcess& Emulator() { return testsupport::StartedEmulator("gdrive"); }

std::vector<std::string> Journal::SessionRanges() const {
    std::vector<std::string> ranges;
    for (const auto& put : Requests("PUT", kUploads)) {
        if (!put.at("query").has_field("upload_id")) continue;
        const auto& headers = put.at("headers");
        ranges.push_back(headers.has_field("Content-Range") ? headers.at("Content-Range").as_string() : "none");
    }
    return ranges;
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
