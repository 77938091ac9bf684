#pragma once
// The Dropbox plug-in as the host loads it, against the emulator. The
// plug-in reads its test seams when it is loaded, so main() sets them
// before the first test loads it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "connector_fixture.h"

namespace dropboxtest {

constexpr std::size_t kChunk = 5u << 20;
// Pauses of the plug-in last this part of their nominal length.
constexpr double kPauseScale = 0.01;

// The emulator the plug-in was pointed at when it was loaded (able to show
// a certificate of an unrelated CA).
testsupport::EmulatorProcess& Emulator();

// Path prefixes of the calls in the journal.
constexpr const char* kStart = "/2/files/upload_session/start";
constexpr const char* kAppend = "/2/files/upload_session/append_v2";
constexpr const char* kFinish = "/2/files/upload_session/finish";
constexpr const char* kToken = "/oauth2/token";

struct Journal : testsupport::Journal {
    // Entries of method POST (every call of the service) whose path starts
    // with `prefix`.
    std::vector<web::json::value> Requests(const std::string& prefix) const {
        return testsupport::Journal::Requests("POST", prefix);
    }
};

// The Dropbox-API-Arg of a journal entry, parsed; null without one.
web::json::value Argument(const web::json::value& entry);
std::string Header(const web::json::value& entry, const std::string& name);
int Status(const web::json::value& entry);

// A fault rule of the emulator: `action` on the requests whose path matches
// `pathRegex`, `count` times (-1: always) after `skip` good ones.
web::json::value Fault(const std::string& pathRegex, const std::string& action, int status = 0, int count = 1,
                       int skip = 0);
// {"error_summary": ..., "error": ...} of an incorrect_offset naming `offset`.
web::json::value IncorrectOffset(std::uint64_t offset);

class DropboxTest : public testsupport::ConnectorTest<> {
protected:
    // The storage object sends nothing when it is made: the journal is
    // left as it is.
    DropboxTest() { clearJournalAfterConstruction_ = false; }
    testsupport::EmulatorProcess& Emulator() const override { return dropboxtest::Emulator(); }
    testsupport::Deliverable Under() const override;

    Journal TakeJournal();
};

}  // namespace dropboxtest
