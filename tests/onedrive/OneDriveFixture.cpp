#include "OneDriveFixture.h"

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

::testing::Environment* EmulatorsOfBothFlavours() {
    return testsupport::EmulatorEnvironment(
        {{kPersonal.module, kPersonal.originVariable}, {kBusiness.module, kBusiness.originVariable}}, kPauseScale);
}

std::string ParamName(const ::testing::TestParamInfo<const Flavour*>& info) { return info.param->name; }

testsupport::EmulatorProcess& OneDrive::Emulator() const { return testsupport::StartedEmulator(F().module); }

testsupport::Deliverable OneDrive::Under() const {
    return {F().library, ONEDRIVE_CLIENT_ID, ONEDRIVE_CLIENT_SECRET};
}

void OneDrive::SetUp() {
    ConnectorTest::SetUp();
    link_.Set(L"WSTempPath", OxelLib::strings::UTF8toWstr(staging_.path()));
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
