#include "GoogleFixture.h"

#include <stdlib.h>

#include <memory>

#include "OxelLib/Strings.h"

namespace gdrivetest {
namespace {

std::unique_ptr<testsupport::ThrowawayCa> g_ca;
std::unique_ptr<testsupport::EmulatorProcess> g_emulator;

const char* const kRefreshToken = "rt-initial";

}  // namespace

testsupport::EmulatorProcess& Emulator() { return *g_emulator; }

void StartEmulatorAndSetSeams() {
    g_ca = std::make_unique<testsupport::ThrowawayCa>();
    g_emulator = std::make_unique<testsupport::EmulatorProcess>(EMULATOR_SOURCE_DIR, "gdrive", g_ca.get());
    ::setenv("CONNECTOR_ORIGIN_GDRIVE", g_emulator->origin().c_str(), 1);
    ::setenv("SSL_CERT_FILE", g_ca->certFile().c_str(), 1);
    ::setenv("CONNECTOR_PAUSE_SCALE", std::to_string(kPauseScale).c_str(), 1);
}

void StopEmulator() {
    g_emulator.reset();
    g_ca.reset();
}

std::vector<web::json::value> Journal::Requests(const std::string& method, const std::string& prefix) const {
    std::vector<web::json::value> found;
    for (const auto& entry : entries.as_array()) {
        if ((method.empty() || entry.at("method").as_string() == method) &&
            entry.at("path").as_string().rfind(prefix, 0) == 0) {
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<std::string> Journal::SessionRanges() const {
    std::vector<std::string> ranges;
    for (const auto& put : Requests("PUT", kUploads)) {
        if (!put.at("query").has_field("upload_id")) continue;
        const auto& headers = put.at("headers");
        ranges.push_back(headers.has_field("Content-Range") ? headers.at("Content-Range").as_string() : "none");
    }
    return ranges;
}

web::json::value Fault(const std::string& method, const std::string& pathRegex, const std::string& action,
                       int status, int count, int skip) {
    web::json::value rule = web::json::value::object();
    rule["method"] = web::json::value::string(method);
    rule["path_regex"] = web::json::value::string(pathRegex);
    rule["action"] = web::json::value::string(action);
    if (status != 0) rule["status"] = web::json::value::number(status);
    rule["count"] = web::json::value::number(count);
    rule["skip"] = web::json::value::number(skip);
    return rule;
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

void GoogleDrive::SetUp() {
    Emulator().reset();
    Emulator().seedOAuth(GDRIVE_CLIENT_ID, GDRIVE_CLIENT_SECRET, kRefreshToken);
    link_.Set(L"Password", OxelLib::strings::UTF8toWstr(kRefreshToken));
}

void GoogleDrive::TearDown() { storage_.reset(); }

harness::StoragePtr GoogleDrive::MakeStorage() { return harness::MakeStorage("gdrive_connector", &log_, &link_); }

IBackupDataWrite& GoogleDrive::Storage() {
    if (!storage_) {
        storage_ = MakeStorage();
        Emulator().clearJournal();
    }
    return *storage_;
}

int GoogleDrive::Upload(const std::wstring& path, const std::string& bytes, unsigned int writeSize) {
    unsigned int handle = 0;
    const int opened = Storage().OpenFile(path, FileAccessMode::Write, handle);
    if (opened != Result::Success) return opened;
    const int written = harness::WriteAll(Storage(), handle, bytes, writeSize);
    const int closed = Storage().CloseFile(handle);
    return written != Result::Success ? written : closed;
}

int GoogleDrive::Download(const std::wstring& path, std::string& bytes) {
    unsigned int handle = 0;
    const int opened = Storage().OpenFile(path, FileAccessMode::Read, handle);
    const int read = opened == Result::Success ? harness::ReadAll(Storage(), handle, bytes) : opened;
    Storage().CloseFile(handle);
    return read;
}

Journal GoogleDrive::TakeJournal() { return Journal{Emulator().journal()}; }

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
    for (const auto& line : log_.Lines()) {
        if (line.severity == severity && line.text.find(text) != std::wstring::npos) return true;
    }
    return false;
}

}  // namespace gdrivetest
