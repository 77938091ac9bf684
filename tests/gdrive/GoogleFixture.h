#pragma once
// The Google Drive plug-in as the host loads it, against the emulator. The
// plug-in reads its test seams when it is loaded, so main() sets them
// before the first test loads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector_fixture.h"

namespace gdrivetest {

constexpr std::size_t kChunk = 3u << 20;
// Pauses of the plug-in last this part of their nominal length.
constexpr double kPauseScale = 0.01;

constexpr const char* kFiles = "/drive/v3/files";
constexpr const char* kUploads = "/upload/drive/v3/files";

testsupport::EmulatorProcess& Emulator();

struct Journal : testsupport::Journal {
    // "Content-Range" of every PUT to an upload session ("none" without).
    std::vector<std::string> SessionRanges() const;
    // "Content-Length" ("none" without) of every PUT to an upload session
    // whose range names no bytes ("bytes */..."): the question where the
    // session stands, and an empty end of the file.
    std::vector<std::string> EmptyRangeLengths() const;

private:
    std::vector<web::json::value> SessionPuts() const;
};

using testsupport::Fault;
// The documented body of a rate limit: 403 with this reason, or 429.
web::json::value RateLimitBody(int status, const std::string& reason);

class GoogleDrive : public testsupport::ConnectorTest<> {
protected:
    testsupport::EmulatorProcess& Emulator() const override { return gdrivetest::Emulator(); }
    testsupport::Deliverable Under() const override;

    Journal TakeJournal();
    // Every item of one name in one folder, as the service holds them.
    std::vector<web::json::value> Items(const std::string& path);
    std::string Content(const std::string& path);
    bool Logged(LogEvent::ID severity, const std::wstring& text) const;
};

}  // namespace gdrivetest
