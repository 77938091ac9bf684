#pragma once
// What the tests of every cloud connector share: the emulators the plug-ins
// are pointed at when they are loaded, the journal's requests, and a fixture
// holding the host's log and link and the storage object of one test.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "OxelLib/Strings.h"
#include "PluginHarness.h"
#include "emulator_process.h"

namespace testsupport {

// One emulated service: its module (run.py --service) and the variable
// that points its deliverable at it (CONNECTOR_ORIGIN_*).
struct EmulatedService {
    std::string module;
    std::string originVariable;
};

// Starts a throwaway CA (and, when asked, one of an unrelated CA that the
// plug-ins do not trust, for the emulators to show on request) and an
// emulator serving HTTPS with it for each service, and points the plug-ins
// at them, trusting that CA, with their pauses scaled by `pauseScale`. The
// plug-ins read these seams when they are loaded: start before the first
// test loads one.
void StartEmulators(const std::vector<EmulatedService>& services, double pauseScale, bool untrustedCa = false);
// Before main() returns: the SDK's own statics are gone at exit.
void StopEmulators();
EmulatorProcess& StartedEmulator(const std::string& module);

// A gtest environment that starts the emulators when tests run (not when
// ctest lists them) and stops them at the end.
::testing::Environment* EmulatorEnvironment(std::vector<EmulatedService> services, double pauseScale,
                                            bool untrustedCa = false);

struct Journal {
    web::json::value entries;
    // Entries whose method matches ("" any) and whose path starts with
    // `prefix`, oldest first.
    std::vector<web::json::value> Requests(const std::string& method, const std::string& prefix) const;
};

// The refresh token every connector test starts with, under "Password".
constexpr const char* kRefreshToken = "rt-initial";

// The deliverable a fixture loads and what its emulator is seeded with.
struct Deliverable {
    std::string library;
    std::string clientId;
    std::string clientSecret;
};

// The fixture of a connector's tests (`Base` is ::testing::Test, or
// TestWithParam for tests run over several deliverables).
template <typename Base = ::testing::Test>
class ConnectorTest : public Base {
protected:
    virtual EmulatorProcess& Emulator() const = 0;
    virtual Deliverable Under() const = 0;

    void SetUp() override {
        Emulator().reset();
        const Deliverable under = Under();
        Emulator().seedOAuth(under.clientId, under.clientSecret, kRefreshToken);
        link_.Set(L"Password", OxelLib::strings::UTF8toWstr(kRefreshToken));
    }
    void TearDown() override { storage_.reset(); }

    harness::StoragePtr MakeStorage() { return harness::MakeStorage(Under().library, &log_, &link_); }
    // The storage object of this test, made on first use; unless told
    // otherwise, what its construction sent is taken off the journal.
    IBackupDataWrite& Storage() {
        if (!storage_) {
            storage_ = MakeStorage();
            if (clearJournalAfterConstruction_) Emulator().clearJournal();
        }
        return *storage_;
    }

    // Open for writing, write everything in `writeSize` pieces, close: the
    // first code that is not 0, or the close result.
    int Upload(const std::wstring& path, const std::string& bytes, unsigned int writeSize = 1u << 20) {
        return harness::Upload(Storage(), path, bytes, writeSize);
    }
    // Open for reading and read to the end: the last result code.
    int Download(const std::wstring& path, std::string& bytes, unsigned int chunk = 65536) {
        return harness::Download(Storage(), path, bytes, chunk);
    }

    // Log lines of a severity.
    std::vector<std::wstring> Lines(LogEvent::ID severity) const {
        std::vector<std::wstring> lines;
        for (const auto& line : log_.Lines()) {
            if (line.severity == severity) lines.push_back(line.text);
        }
        return lines;
    }

    bool clearJournalAfterConstruction_ = true;
    harness::RecordingLog log_;
    harness::MapLink link_;
    harness::StoragePtr storage_;
};

}  // namespace testsupport
