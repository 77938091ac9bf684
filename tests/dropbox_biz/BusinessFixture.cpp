/*
 * Runs one emulator process for the whole test program and gives each test a fresh state on it.
 * StartEmulatorAndSetSeams must come before the first Emulator() call, which dereferences the
 * global pointer unchecked. SetUp then resets the emulator and puts the same refresh token in it
 * and in the link, and the storage built from that link is dropped in TearDown. The team lookups
 * ask the emulator directly, not through the plug-in.
 */
#include "BusinessFixture.h"

#include <stdlib.h>

#include <memory>

#include "OxelLib/Strings.h"

namespace biztest {
namespace {

// Declared before the emulator, which is given a raw pointer to it, so that destruction at exit
// also ends the emulator first.
std::unique_ptr<testsupport::ThrowawayCa> g_ca;
std::unique_ptr<testsupport::EmulatorProcess> g_emulator;

const char* const kRefreshToken = "rt-team";

}  // namespace

testsupport::EmulatorProcess& Emulator() { return *g_emulator; }

void StartEmulatorAndSetSeams() {
    g_ca = std::make_unique<testsupport::ThrowawayCa>();
    testsupport::EmulatorOptions options;
    options.sourceDir = EMULATOR_SOURCE_DIR;
    options.service = "dropbox_biz";
    options.tls = g_ca.get();
    g_emulator = std::make_unique<testsupport::EmulatorProcess>(options);
    ::setenv("CONNECTOR_ORIGIN_DROPBOX_BIZ", g_emulator->origin().c_str(), 1);
    g_ca->trustInPlugins();
    ::setenv("CONNECTOR_PAUSE_SCALE", std::to_string(dropboxtest::kPauseScale).c_str(), 1);
}

void StopEmulator() {
    // The emulator goes first because its options pointed at the CA.
    g_emulator.reset();
    g_ca.reset();
}

void BusinessTest::SetUp() {
    Emulator().reset();
    Emulator().seedOAuth(DROPBOX_BIZ_CLIENT_ID, DROPBOX_BIZ_CLIENT_SECRET, kRefreshToken);
    link_.Set(L"Password", OxelLib::strings::UTF8toWstr(kRefreshToken));
}

void BusinessTest::TearDown() { storage_.reset(); }

IBackupDataWrite& BusinessTest::Storage() {
    // Built on first use, so a test can prepare the emulator beforehand; later calls share the
    // instance until storage_ is reset.
    if (!storage_) storage_ = harness::MakeStorage("dropbox_biz_connector", &log_, &link_);
    return *storage_;
}

int BusinessTest::Upload(const std::wstring& path, const std::string& bytes, unsigned int writeSize) {
    return harness::Upload(Storage(), path, bytes, writeSize);
}

int BusinessTest::Download(const std::wstring& path, std::string& bytes) {
    return harness::Download(Storage(), path, bytes);
}

Journal BusinessTest::TakeJournal() {
    Journal journal{Emulator().journal()};
    // Clearing after the read makes a second call return only requests made since the first.
    Emulator().clearJournal();
    return journal;
}

std::vector<std::wstring> BusinessTest::Errors() const {
    std::vector<std::wstring> lines;
    for (const auto& line : log_.Lines()) {
        if (line.severity == LogEvent::Error) lines.push_back(line.text);
    }
    return lines;
}

std::string BusinessTest::MemberId(const std::string& email) {
    const auto team = Emulator().control(web::http::methods::GET, "team");
    for (const auto& member : team.at("members").as_array()) {
        if (member.at("email").as_string() == email) return member.at("team_member_id").as_string();
    }
    // An unknown e-mail gives an empty id, not a failure.
    return std::string();
}

std::string BusinessTest::NamespaceId(const std::string& teamFolder) {
    const auto team = Emulator().control(web::http::methods::GET, "team");
    for (const auto& folder : team.at("team_folders").as_array()) {
        if (folder.at("name").as_string() == teamFolder) return folder.at("namespace_id").as_string();
    }
    return std::string();
}

std::string BusinessTest::AddMember(const std::string& email) {
    web::json::value body = web::json::value::object();
    body["email"] = web::json::value::string(email);
    return Emulator().control(web::http::methods::POST, "team/members", body).at("team_member_id").as_string();
}

}  // namespace biztest
