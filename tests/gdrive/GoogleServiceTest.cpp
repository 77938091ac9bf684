// The service around the files: its rate limits, its tokens, and the
// endpoints the test origin replaces.
#include "GoogleFixture.h"

#include <set>

#include "OxelLib/Strings.h"

using namespace gdrivetest;

namespace {

// Counts the lines of exactly this severity whose text begins with `start`. The rfind from
// position 0 can match only at the beginning, so a phrase further inside a line does not count,
// and each comparison adds 0 or 1.
std::size_t CountLines(const harness::RecordingLog& log, LogEvent::ID severity, const std::wstring& start) {
    std::size_t count = 0;
    for (const auto& line : log.Lines()) count += line.severity == severity && line.text.rfind(start, 0) == 0;
    return count;
}

// Builds a fault for the listing request alone: the pattern is anchored at both ends, so longer
// paths below it do not match. The reason in the body is what sets a rate limit apart from any
// other 403. A count of -1 keeps the fault in force for every try.
web::json::value Throttled(int status, const std::string& reason, int count) {
    web::json::value rule = Fault("GET", "^/drive/v3/files$", "status", status, count);
    rule["body"] = RateLimitBody(status, reason);
    return rule;
}

// In each row `requests` is `waits` plus one, the first try: a fault that hits twice gives 3
// requests and 2 waits.
struct ThrottleCase {
    const char* name;
    web::json::value fault;
    int result;
    std::size_t requests;
    std::size_t waits;
    const wchar_t* error;  // the line of a failure
};

// 429 and the two documented 403 reasons are waited out with a growing,
// jittered wait; any other 403 is final; a limit that stays ends with the
// service's words.
TEST_F(GoogleDrive, RateLimitsAreWaitedOutWithinTheBound) {
    // Queued for one request only, so a wrong retry would succeed and show up as a wrong result
    // and a second request.
    web::json::value forbidden = Fault("GET", "^/drive/v3/files$", "status", 403, 1);
    const ThrottleCase cases[] = {
        {"403 rateLimitExceeded", Throttled(403, "rateLimitExceeded", 2), Result::Success, 3, 2, nullptr},
        {"403 userRateLimitExceeded", Throttled(403, "userRateLimitExceeded", 2), Result::Success, 3, 2, nullptr},
        {"429", Throttled(429, "rateLimitExceeded", 2), Result::Success, 3, 2, nullptr},
        {"403 for lack of permission", forbidden, Result::Failure, 1, 0,
         L"Google Drive: getting listing failed, status code 403, description: The user does not have sufficient "
         L"permissions for this file."},
        {"a limit that stays", Throttled(403, "userRateLimitExceeded", -1), Result::Failure, 11, 10,
         L"Google Drive: getting listing failed, status code 403, description: User Rate Limit Exceeded"},
    };
    for (const ThrottleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Storage();
        // The lasting limit of one case must not reach into another, nor may earlier requests and
        // log lines enter the counts below.
        Emulator().clearFaults();
        Emulator().clearJournal();
        log_.Clear();
        Emulator().queueFault(c.fault);
        std::list<CFileInfo> entries;

        EXPECT_EQ(Storage().GetListing(L"", entries), c.result) << log_.All();

        const auto gets = TakeJournal().Requests("GET", kFiles);
        EXPECT_EQ(gets.size(), c.requests);
        // The case that gives up after 10 waits is expected to log one more such line than it
        // waits, 11 in all.
        EXPECT_EQ(CountLines(log_, LogEvent::Notice, L"Google Drive: Status code "), c.waits + (c.waits == 10 ? 1 : 0))
            << log_.All();
        double waited = 0;
        for (std::size_t i = 1; i < gets.size(); ++i) {
            // The gaps add up to the time from the first request to the last, and to 0 when there
            // is only one.
            waited += gets[i].at("time").as_double() - gets[i - 1].at("time").as_double();
        }
        // 1, 2, 4, ... seconds, each taken at 50 to 100 per cent.
        double least = 0;
        // The shortest total the jitter allows, before scaling: 2 waits give 0.5 + 1 = 1.5
        // seconds; 10 waits, capped at 64 from the seventh on, give 159.5.
        for (std::size_t i = 0; i < c.waits; ++i) least += 0.5 * std::min(64.0, static_cast<double>(1u << i));
        // Only a lower bound is checked, with a tenth of slack, so a slow machine cannot fail it.
        EXPECT_GE(waited, least * kPauseScale * 0.9);
        if (c.error != nullptr) {
            EXPECT_EQ(CountLines(log_, LogEvent::Error, c.error), 1u) << log_.All();
        } else {
            EXPECT_FALSE(Logged(LogEvent::Error, L"")) << log_.All();
        }
        if (c.waits == 10) {
            EXPECT_TRUE(Logged(LogEvent::Notice, L"still throttled after 10 waits")) << log_.All();
        }
    }
}

// The test origin stands for every host of the deliverable: the API, the
// uploads and the token endpoint, and the sign-in endpoints it describes.
TEST_F(GoogleDrive, TestOriginReplacesEveryEndpoint) {
    InfoPtr info(harness::Plugin("gdrive_connector").GetPluginInfo());
    const auto params = info->GetPluginAuthParams();
    ASSERT_NE(params, nullptr);
    const std::string origin = Emulator().origin();
    EXPECT_EQ(OxelLib::strings::WstrToUTF8(params->AuthorizationEndpoint), origin + "/o/oauth2/v2/auth");
    EXPECT_EQ(OxelLib::strings::WstrToUTF8(params->TokenEndpoint), origin + "/oauth2/v4/token");
    EXPECT_EQ(params->Scope, L"https://www.googleapis.com/auth/drive");

    // Cleared before the new storage object is made, so that its token request is in the journal
    // too.
    Emulator().clearJournal();
    auto storage = MakeStorage();
    ASSERT_EQ(storage->CreateFolder(L"made"), Result::Success) << log_.All();
    unsigned int handle = 0;
    ASSERT_EQ(storage->OpenFile(L"made\\f.bin", FileAccessMode::Write, handle), Result::Success);
    const std::string bytes = "abc";
    ASSERT_EQ(harness::WriteAll(*storage, handle, bytes), Result::Success);
    ASSERT_EQ(storage->CloseFile(handle), Result::Success) << log_.All();
    // A set drops repeated requests, and comparing it whole fails on a missing endpoint as well as
    // on an unexpected path.
    std::set<std::string> paths;
    const Journal journal = TakeJournal();
    for (const auto& entry : journal.entries.as_array()) paths.insert(entry.at("path").as_string());
    EXPECT_EQ(paths, (std::set<std::string>{"/oauth2/v4/token", kFiles, kUploads}));
}

}  // namespace
