#pragma once
// Both OneDrive deliverables as the host loads them, each against its
// flavour of the emulator (tests/emulators/onedrive.py). The plug-ins read
// their test seams when they are loaded, so main() starts both emulators
// and sets the seams before the first test loads a plug-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connector_fixture.h"

namespace onedrivetest {

// Fragments of 19 x 320 KiB.
constexpr std::size_t kFragment = 19u * 320u * 1024u;
// Pauses of the plug-ins last this part of their nominal length.
constexpr double kPauseScale = 0.01;

// What tells the two deliverables apart in a test.
struct Flavour {
    const char* name;
    const char* library;
    const char* module;          // run.py --service
    const char* originVariable;  // CONNECTOR_ORIGIN_*
    const char* apiPrefix;       // the API's paths begin so
    const wchar_t* serviceName;  // first word of the plug-in's log lines
    const char* tokenPath;       // the OAuth token endpoint's path
    const char* scope;           // what the refresh grant asks for
    bool business;
};

extern const Flavour kPersonal;
extern const Flavour kBusiness;

// Both emulators, for the deliverables' seams.
::testing::Environment* EmulatorsOfBothFlavours();

class OneDrive : public testsupport::ConnectorTest<::testing::TestWithParam<const Flavour*>> {
protected:
    void SetUp() override;

    const Flavour& F() const { return *GetParam(); }
    testsupport::EmulatorProcess& Emulator() const override;
    testsupport::Deliverable Under() const override;

    // Journal entries whose method matches ("" any) and whose path matches
    // `pathRegex`, oldest first.
    std::vector<web::json::value> Requests(const std::string& method, const std::string& pathRegex) const;
    // The Content-Range of every fragment sent.
    std::vector<std::string> FragmentRanges() const;
    std::size_t CountLines(LogEvent::ID severity, const std::wstring& text) const;
    // "<service name>: <text>".
    std::wstring Line(const std::wstring& text) const { return std::wstring(F().serviceName) + L": " + text; }

    testsupport::TempDir staging_{"onedrive-staging-"};
};

std::string ParamName(const ::testing::TestParamInfo<const Flavour*>& info);

using testsupport::Fault;

constexpr const char* kUploadUrl = "^/upload/";
constexpr const char* kDownloadUrl = "^/download/";

}  // namespace onedrivetest

// Every flavour: both deliverables run the cases of a test suite.
#define ONEDRIVE_FLAVOURS(suite)                                                                               \
    INSTANTIATE_TEST_SUITE_P(Flavours, suite,                                                                  \
                             ::testing::Values(&onedrivetest::kPersonal, &onedrivetest::kBusiness), \
                             onedrivetest::ParamName)
