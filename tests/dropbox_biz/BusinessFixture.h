#pragma once
// The Dropbox Business plug-in as the host loads it, against the emulator's
// team: "admin@team.example" (the administrator) and "member@team.example",
// each with a space of their own. The journal helpers are the Dropbox
// tests'.
#include "DropboxFixture.h"

namespace biztest {

using dropboxtest::Journal;

constexpr const char* kAdminEmail = "admin@team.example";
constexpr const char* kMemberEmail = "member@team.example";
constexpr const char* kSelectAdmin = "Dropbox-API-Select-Admin";
constexpr const char* kSelectUser = "Dropbox-API-Select-User";

testsupport::EmulatorProcess& Emulator();
void StartEmulatorAndSetSeams();
void StopEmulator();

class BusinessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    IBackupDataWrite& Storage();
    int Upload(const std::wstring& path, const std::string& bytes, unsigned int writeSize = 1u << 20);
    int Download(const std::wstring& path, std::string& bytes);
    // The journal since the last call (or the reset).
    Journal TakeJournal();
    std::vector<std::wstring> Errors() const;

    // The team as the emulator has it: e-mail -> team member id, team
    // folder name -> namespace id.
    std::string MemberId(const std::string& email);
    std::string NamespaceId(const std::string& teamFolder);
    std::string AddMember(const std::string& email);

    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;
};

}  // namespace biztest
