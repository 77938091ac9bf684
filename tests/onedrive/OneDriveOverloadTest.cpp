// Throttling and Graph's overload: the waits the service asks for, where
// they end, and the lines that say so.
#include "OneDriveFixture.h"

using namespace onedrivetest;

namespace {

const char* const kOverloadMessage = "Unable to retrieve user's mysite URL.";

class Overload : public OneDrive {
protected:
    std::string Item() const { return "^" + std::string(F().apiPrefix) + "/drive/root:/x:$"; }

    // An answer of `status` with `retryAfter` ("" for none) and, for a 400,
    // Graph's overload text.
    web::json::value Answer(int status, const std::string& retryAfter, int count,
                            const char* message = kOverloadMessage) const {
        web::json::value rule = Fault("GET", Item(), "status", status, count);
        if (!retryAfter.empty()) {
            rule["headers"] = web::json::value::object();
            rule["headers"]["Retry-After"] = web::json::value::string(retryAfter);
        }
        if (status == 400) {
            rule["body"] = web::json::value::object();
            rule["body"]["error"] = web::json::value::object();
            rule["body"]["error"]["code"] = web::json::value::string("generalException");
            rule["body"]["error"]["message"] = web::json::value::string(message);
        }
        return rule;
    }

    int Attributes() {
        Emulator().putFile("/x", std::string("x"));
        CFileAttributes attributes;
        return Storage().GetElementAttributes(L"x", attributes);
    }

    std::wstring Waiting(int status, const std::wstring& seconds) const {
        return Line(L"Status code " + std::to_wstring(status) + L": the service asks to slow down. Trying again in " +
                    seconds + L" s...");
    }

    std::vector<double> Gaps() const {
        std::vector<double> gaps;
        const auto sent = Requests("GET", Item());
        for (std::size_t i = 1; i < sent.size(); ++i) {
            gaps.push_back(sent[i].at("time").as_double() - sent[i - 1].at("time").as_double());
        }
        return gaps;
    }
};

struct WaitCase {
    const char* name;
    int status;
    std::string retryAfter;
    int retryAfterDate;  // above 0: an HTTP date this many seconds after the answer's own
    int count;
    double seconds;          // each wait, before the pause scale
    std::wstring shown;
    bool businessOnly;       // personal accounts do not know the overload
};

const WaitCase kWaits[] = {
    {"TooManyRequestsWaitsWhatIsAsked", 429, "5", 0, 3, 5, L"5", false},
    {"FractionalSeconds", 429, "2.128", 0, 1, 2.128, L"2.128", false},
    {"HttpDate", 429, "", 3, 1, 3, L"3", false},
    {"UnavailableWithRetryAfter", 503, "1", 0, 2, 1, L"1", false},
    {"LongWaitIsCut", 429, "70000", 0, 1, 300, L"300", false},
    {"OverloadTextIsRepeatedLikeA429", 400, "2", 0, 2, 2, L"2", true},
    {"NoRetryAfterWaitsTwoMinutes", 429, "", 0, 1, 120, L"120", true},
};

class OverloadWaits : public Overload {};

// Every case above, on both deliverables where it applies: the request is
// sent again after each wait, and the operation succeeds without an error.
TEST_P(OverloadWaits, WaitsWhatTheServiceAsks) {
    for (const WaitCase& c : kWaits) {
        if (c.businessOnly && !F().business) continue;
        SCOPED_TRACE(c.name);
        Storage();
        Emulator().clearJournal();
        Emulator().clearFaults();
        log_.Clear();
        web::json::value rule = Answer(c.status, c.retryAfter, c.count);
        if (c.retryAfterDate > 0) rule["retry_after_date"] = web::json::value::number(c.retryAfterDate);
        Emulator().queueFault(rule);

        EXPECT_EQ(Attributes(), Result::Success) << log_.All();

        EXPECT_EQ(Requests("GET", Item()).size(), static_cast<std::size_t>(c.count + 1));
        EXPECT_EQ(CountLines(LogEvent::Notice, Waiting(c.status, c.shown)), static_cast<std::size_t>(c.count))
            << log_.All();
        for (double gap : Gaps()) EXPECT_GE(gap, c.seconds * kPauseScale * 0.9);
        EXPECT_FALSE(log_.Contains(L"failed")) << log_.All();
    }
}

ONEDRIVE_FLAVOURS(OverloadWaits);

// A 400 with any other text is an ordinary failure; on OneDrive for
// personal accounts the overload text is one too.
TEST_P(Overload, OtherBadRequestsAreNotRepeated) {
    for (const char* message : {"Invalid request", kOverloadMessage}) {
        if (F().business && std::string(message) == kOverloadMessage) continue;
        SCOPED_TRACE(message);
        Storage();
        Emulator().clearJournal();
        log_.Clear();
        Emulator().queueFault(Answer(400, "", 1, message));

        EXPECT_EQ(Attributes(), Result::Failure);

        EXPECT_EQ(Requests("GET", Item()).size(), 1u);
        EXPECT_EQ(CountLines(LogEvent::ActionRequired,
                             Line(L"the error above means that the service is overloaded now. We have repeated this "
                                  L"operation for 10 times with no success.")),
                  0u);
    }
}

// An overload that lasts: ten sends on OneDrive for Business, then the
// operation fails with its lines and the overload line right after the
// status line.
TEST_P(Overload, LastingOverloadEndsWithTheOverloadLine) {
    Emulator().queueFault(Answer(429, "1", -1));

    EXPECT_EQ(Attributes(), Result::Failure);

    std::vector<std::pair<LogEvent::ID, std::wstring>> lines;
    for (const auto& line : log_.Lines()) {
        if (line.severity != LogEvent::Notice) lines.emplace_back(line.severity, line.text);
    }
    const std::wstring status =
        Line(L"obtaining file metadata failed, status code 429, description: The app or user has been throttled.");
    const std::wstring overload = Line(L"the error above means that the service is overloaded now. We have repeated "
                                       L"this operation for 10 times with no success.");
    if (F().business) {
        EXPECT_EQ(Requests("GET", Item()).size(), 10u);
        ASSERT_EQ(lines.size(), 4u) << log_.All();
        EXPECT_EQ(lines[2], std::make_pair(LogEvent::ActionRequired, overload));
    } else {
        EXPECT_EQ(Requests("GET", Item()).size(), 11u);
        ASSERT_EQ(lines.size(), 3u) << log_.All();
    }
    EXPECT_EQ(lines[0], std::make_pair(LogEvent::Error, std::wstring(L"Cannot get element attributes x")));
    EXPECT_EQ(lines[1], std::make_pair(LogEvent::Error, status));
    EXPECT_EQ(lines.back().first, LogEvent::Error);
    EXPECT_EQ(lines.back().second.rfind(L"GET ", 0), 0u) << "the request";
}

// Fragments meet the same waits; the fragment then goes again whole.
TEST_P(Overload, ThrottledFragmentWaitsAndGoesAgain) {
    Emulator().makeFolder("/backup");
    Storage();
    web::json::value rule = Fault("PUT", kUploadUrl, "status", 429, 2);
    rule["headers"] = web::json::value::object();
    rule["headers"]["Retry-After"] = web::json::value::string("4");
    Emulator().queueFault(rule);
    const std::string bytes = harness::PatternBytes(5000, 9);

    ASSERT_EQ(Upload(L"\\backup\\t.bin", bytes), Result::Success) << log_.All();

    EXPECT_EQ(FragmentRanges(), std::vector<std::string>(3, "bytes 0-4999/5000"));
    EXPECT_EQ(CountLines(LogEvent::Notice, Waiting(429, L"4")), 2u) << log_.All();
    const auto stored = Emulator().fileBytes("/backup/t.bin");
    EXPECT_TRUE(std::string(stored.begin(), stored.end()) == bytes);
}

ONEDRIVE_FLAVOURS(Overload);

}  // namespace
