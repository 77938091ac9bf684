#include "OneDriveFixture.h"

#include <stdlib.h>

#include <map>
#include <memory>
#include <regex>

#include "OxelLib/Strings.h"

namespace onedrivetest {

const Flavour kPersonal{"OneDrive",
                        "onedrive_connector",
                        "onedrive",
                        "CONNECTOR_ORIGIN_ONEDRIVE",
                        "/v1.0",
                        L"OneDrive",
                        "/oauth20_token.srf",
                        "onedrive.readwrite offline_access",
                        false};
const Flavour kBusiness{"OneDriveForBusiness",
                        "onedrive_biz_connector",
                        "onedrive_biz",
                        "CONNECTOR_ORIGIN_ONEDRIVE_BIZ",
                        "/v1.0/me",
                        L"OneDrive for Business",
                        "/common/oauth2/v2.0/token",
                        "files.readwrite.all offline_access",
                        true};

namespace {

std::unique_ptr<testsupport::ThrowawayCa> g_ca;
std::map<std::string, std::unique_ptr<testsupport::EmulatorProcess>> g_emulators;

const char* const kRefreshToken = "rt-initial";

}  // namespace

void StartEmulatorsAndSetSeams() {
    g_ca = std::make_unique<testsupport::ThrowawayCa>();
    for (const Flavour* flavour : {&kPersonal, &kBusiness}) {
        auto emulator = std::make_unique<testsupport::EmulatorProcess>(EMULATOR_SOURCE_DIR, flavour->module, g_ca.get());
        ::setenv(flavour->originVariable, emulator->origin().c_str(), 1);
        g_emulators[flavour->module] = std::move(emulator);
    }
    ::setenv("SSL_CERT_FILE", g_ca->certFile().c_str(), 1);
    ::setenv("CONNECTOR_PAUSE_SCALE", std::to_string(kPauseScale).c_str(), 1);
}

void StopEmulators() {
    g_emulators.clear();
    g_ca.reset();
}

std::string ParamName(const ::testing::TestParamInfo<const Flavour*>& info) { return info.param->name; }

testsupport::EmulatorProcess& OneDrive::Emulator() const { return *g_emulators.at(F().module); }

void OneDrive::SetUp() {
    Emulator().reset();
    Emulator().seedOAuth(ONEDRIVE_CLIENT_ID, ONEDRIVE_CLIENT_SECRET, kRefreshToken);
    link_.Set(L"Password", OxelLib::strings::UTF8toWstr(kRefreshToken));
    link_.Set(L"WSTempPath", OxelLib::strings::UTF8toWstr(staging_.path()));
}

void OneDrive::TearDown() { storage_.reset(); }

harness::StoragePtr OneDrive::MakeStorage() { return harness::MakeStorage(F().library, &log_, &link_); }

IBackupDataWrite& OneDrive::Storage() {
    if (!storage_) {
        storage_ = MakeStorage();
        Emulator().clearJournal();
    }
    return *storage_;
}

int OneDrive::Upload(const std::wstring& path, const std::string& bytes) {
    unsigned int handle = 0;
    const int opened = Storage().OpenFile(path, FileAccessMode::Write, handle);
    if (opened != Result::Success) return opened;
    const int written = harness::WriteAll(Storage(), handle, bytes, 1u << 20);
    const int closed = Storage().CloseFile(handle);
    return written != Result::Success ? written : closed;
}

int OneDrive::Download(const std::wstring& path, std::string& bytes) {
    unsigned int handle = 0;
    const int opened = Storage().OpenFile(path, FileAccessMode::Read, handle);
    const int read = opened == Result::Success ? harness::ReadAll(Storage(), handle, bytes) : opened;
    Storage().CloseFile(handle);
    return read;
}

std::vector<web::json::value> OneDrive::Requests(const std::string& method, const std::string& pathRegex) const {
    const std::regex pattern(pathRegex);
    std::vector<web::json::value> found;
    const web::json::value journal = Emulator().journal();
    for (const auto& entry : journal.as_array()) {
        if ((method.empty() || entry.at("method").as_string() == method) &&
            std::regex_search(entry.at("path").as_string(), pattern)) {
            found.push_back(entry);
        }
    }
    return found;
}

std::vector<std::string> OneDrive::FragmentRanges() const {
    std::vector<std::string> ranges;
    for (const auto& put : Requests("PUT", kUploadUrl)) {
        const auto& headers = put.at("headers");
        ranges.push_back(headers.has_field("Content-Range") ? headers.at("Content-Range").as_string() : "none");
    }
    return ranges;
}

std::size_t OneDrive::CountLines(LogEvent::ID severity, const std::wstring& text) const {
    std::size_t count = 0;
    for (const auto& line : log_.Lines()) count += line.severity == severity && line.text == text;
    return count;
}

}  // namespace onedrivetest
