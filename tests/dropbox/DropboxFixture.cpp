#include "DropboxFixture.h"

#include <stdlib.h>

#include <memory>

#include "OxelLib/Strings.h"

namespace dropboxtest {
namespace {

std::unique_ptr<testsupport::ThrowawayCa> g_ca;
std::unique_ptr<testsupport::ThrowawayCa> g_untrusted;
std::unique_ptr<testsupport::EmulatorProcess> g_emulator;

const char* const kRefreshToken = "rt-initial";

}  // namespace

testsupport::EmulatorProcess& Emulator() { return *g_emulator; }

void StartEmulatorAndSetSeams() {
    g_ca = std::make_unique<testsupport::ThrowawayCa>();
    g_untrusted = std::make_unique<testsupport::ThrowawayCa>("Unrelated Test CA");
    testsupport::EmulatorOptions options;
    options.sourceDir = EMULATOR_SOURCE_DIR;
    options.service = "dropbox";
    options.tls = g_ca.get();
    options.untrustedTls = g_untrusted.get();
    g_emulator = std::make_unique<testsupport::EmulatorProcess>(options);
    ::setenv("CONNECTOR_ORIGIN_DROPBOX", g_emulator->origin().c_str(), 1);
    ::setenv("SSL_CERT_FILE", g_ca->certFile().c_str(), 1);
    ::setenv("CONNECTOR_PAUSE_SCALE", std::to_string(kPauseScale).c_str(), 1);
}

void StopEmulator() {
    g_emulator.reset();
    g_untrusted.reset();
    g_ca.reset();
}

std::vector<web::json::value> Journal::Requests(const std::string& prefix) const {
    std::vector<web::json::value> found;
    for (const auto& entry : entries.as_array()) {
        if (entry.at("method").as_string() == "POST" && entry.at("path").as_string().rfind(prefix, 0) == 0) {
            found.push_back(entry);
        }
    }
    return found;
}

std::string Header(const web::json::value& entry, const std::string& name) {
    const auto& headers = entry.at("headers");
    return headers.has_string_field(name) ? headers.at(name).as_string() : std::string();
}

web::json::value Argument(const web::json::value& entry) {
    const std::string text = Header(entry, "Dropbox-API-Arg");
    return text.empty() ? web::json::value::null() : web::json::value::parse(text);
}

int Status(const web::json::value& entry) {
    const auto& status = entry.at("status");
    return status.is_integer() ? status.as_integer() : 0;
}

web::json::value Fault(const std::string& pathRegex, const std::string& action, int status, int count, int skip) {
    web::json::value rule = web::json::value::object();
    rule["method"] = web::json::value::string("POST");
    rule["path_regex"] = web::json::value::string(pathRegex);
    rule["action"] = web::json::value::string(action);
    if (status != 0) rule["status"] = web::json::value::number(status);
    rule["count"] = web::json::value::number(count);
    rule["skip"] = web::json::value::number(skip);
    return rule;
}

web::json::value IncorrectOffset(std::uint64_t offset) {
    web::json::value error = web::json::value::object();
    error[".tag"] = web::json::value::string("incorrect_offset");
    error["correct_offset"] = web::json::value::number(offset);
    web::json::value body = web::json::value::object();
    body["error_summary"] = web::json::value::string("incorrect_offset/..");
    body["error"] = error;
    return body;
}

void DropboxTest::SetUp() {
    Emulator().reset();
    Emulator().seedOAuth(DROPBOX_CLIENT_ID, DROPBOX_CLIENT_SECRET, kRefreshToken);
    link_.Set(L"Password", OxelLib::strings::UTF8toWstr(kRefreshToken));
}

void DropboxTest::TearDown() { storage_.reset(); }

harness::StoragePtr DropboxTest::MakeStorage() { return harness::MakeStorage("dropbox_connector", &log_, &link_); }

IBackupDataWrite& DropboxTest::Storage() {
    if (!storage_) storage_ = MakeStorage();
    return *storage_;
}

int DropboxTest::Upload(const std::wstring& path, const std::string& bytes, unsigned int writeSize) {
    return harness::Upload(Storage(), path, bytes, writeSize);
}

int DropboxTest::Download(const std::wstring& path, std::string& bytes) {
    return harness::Download(Storage(), path, bytes);
}

Journal DropboxTest::TakeJournal() { return Journal{Emulator().journal()}; }

std::vector<std::wstring> DropboxTest::Lines(LogEvent::ID severity) const {
    std::vector<std::wstring> lines;
    for (const auto& line : log_.Lines()) {
        if (line.severity == severity) lines.push_back(line.text);
    }
    return lines;
}

}  // namespace dropboxtest
