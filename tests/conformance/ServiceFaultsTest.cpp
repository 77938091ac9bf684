// Faults injected through the emulator, the same way for every service:
// passing failures are ridden out, lasting ones are reported, and nothing
// short is ever taken for complete.
#include "Suite.h"

#include <algorithm>
#include <functional>

#include "OxelLib/Strings.h"

namespace conformance {
namespace {

class ServiceFaults : public Conformance {
protected:
    void SetUp() override {
        Conformance::SetUp();
        if (IsSkipped()) return;
        faults_ = Service().Faults();
        // Made before a fault is queued: construction is not under test here.
        Storage();
    }

    FaultInjection& Faults() const { return *faults_; }

    // Big enough for a second chunk, and for a body that breaks midway.
    std::size_t Size() const { return std::max<std::size_t>(D().chunkSize + 1, 2u << 20); }

private:
    FaultInjection* faults_ = nullptr;
};

// The emulator's certificate stays untrusted only while one test needs it.
class UntrustedCertificate {
public:
    explicit UntrustedCertificate(FaultInjection& faults) : faults_(faults) { faults_.PresentUntrustedCertificate(true); }
    ~UntrustedCertificate() { faults_.PresentUntrustedCertificate(false); }
    UntrustedCertificate(const UntrustedCertificate&) = delete;
    UntrustedCertificate& operator=(const UntrustedCertificate&) = delete;

private:
    FaultInjection& faults_;
};

struct PassingFault {
    const char* name;
    const char* target;
    bool drop;  // else a burst of two 503 answers
    int skip;   // good requests of the target before the fault
};

// Uploads are of two chunks where the deliverable sends chunks.
const PassingFault kPassingFaults[] = {
    {"503 burst on a metadata call", "api", false, 0},
    {"dropped metadata call", "api", true, 0},
    {"503 burst on the first upload chunk", "upload", false, 0},
    {"dropped first upload chunk", "upload", true, 0},
    {"503 burst on the last upload chunk", "upload", false, 1},
    {"dropped last upload chunk", "upload", true, 1},
    {"503 burst on a download", "download", false, 0},
    {"dropped download", "download", true, 0},
};

TEST_P(ServiceFaults, PassingFailuresChangeNoByte) {
    unsigned seed = 0;
    std::string known;
    for (const PassingFault& c : kPassingFaults) {
        SCOPED_TRACE(c.name);
        if (const std::string fault = KnownFault(c.name); !fault.empty()) {
            known += std::string("\n  ") + c.name + ": " + fault;
            continue;
        }
        const std::wstring folder = Service().FreshFolder();
        const std::wstring path = Join(folder, L"entry.bin");
        const std::string bytes = Service().Sample(path, Size(), ++seed);
        if (std::string(c.target) != "upload") Service().SeedEntry(path, Size(), seed);
        const std::size_t before = Faults().Requests(c.target);
        const int faulted = c.drop ? 1 : 2;
        if (c.drop) {
            Faults().Drop(c.target, faulted, c.skip);
        } else {
            Faults().Answer(c.target, 503, faulted, c.skip);
        }

        if (std::string(c.target) == "api") {
            std::list<CFileInfo> entries;
            EXPECT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();
            EXPECT_EQ(Names(entries), std::vector<std::wstring>{L"entry.bin"});
        } else if (std::string(c.target) == "upload") {
            EXPECT_EQ(Write(path, bytes), Result::Success) << log_.All();
            EXPECT_TRUE(Service().StoredContent(path) == bytes);
        } else {
            std::string back;
            EXPECT_EQ(Read(path, back), Result::EndOfData) << log_.All();
            EXPECT_TRUE(back == bytes) << "read " << back.size() << " of " << bytes.size() << " bytes";
        }
        EXPECT_GE(Faults().Requests(c.target) - before, static_cast<std::size_t>(c.skip + faulted + 1))
            << "the fault did not happen";
    }
    if (!known.empty()) GTEST_SKIP() << "the other cases pass; known faults of " << D().library << ":" << known;
}

// The access token expires; the plug-in renews it with the stored refresh
// token and keeps the one the service hands out in the link. A service
// that rotates refresh tokens accepts the new one only.
TEST_P(ServiceFaults, ExpiredTokenIsRenewedAndTheNewOneStored) {
    const std::wstring folder = Service().FreshFolder();
    const std::size_t renewals = Faults().Requests("token");
    Faults().ExpireAccessTokens();

    std::list<CFileInfo> entries;
    EXPECT_EQ(Storage().GetListing(folder, entries), Result::Success) << log_.All();

    EXPECT_EQ(Faults().Requests("token"), renewals + 1);
    const std::string stored = OxelLib::strings::WstrToUTF8(link_.Get(L"Password"));
    const auto accepted = Faults().RefreshTokens();
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), stored), accepted.end())
        << "the link holds a refresh token the service no longer takes";
}

TEST_P(ServiceFaults, DownloadThatBreaksOffFailsTheRead) {
    const std::wstring path = Join(Service().FreshFolder(), L"entry.bin");
    Service().SeedEntry(path, Size(), 1);
    const std::string bytes = Service().StoredContent(path);
    const std::size_t cut = bytes.size() / 2 + 3;
    Faults().BreakBody("download", cut);

    unsigned int handle = 0;
    ASSERT_EQ(Storage().OpenFile(path, FileAccessMode::Read, handle), Result::Success) << log_.All();
    std::string back;
    EXPECT_EQ(harness::ReadAll(Storage(), handle, back, 4093), Result::Failure) << "a short body read as complete";
    EXPECT_EQ(Storage().CloseFile(handle), Result::Success);
    EXPECT_LE(back.size(), cut);
    EXPECT_TRUE(back == bytes.substr(0, back.size())) << "the bytes before the break are the file's";
    EXPECT_TRUE(LoggedError()) << log_.All();
}

// A refused download: the service's own words on why reach the log line,
// and not one byte of the refusal reaches the file.
TEST_P(ServiceFaults, RefusedDownloadIsLoggedWithTheServicesWords) {
    const std::wstring path = Join(Service().FreshFolder(), L"entry.bin");
    Service().SeedEntry(path, Size(), 1);
    const std::string reason = "The download quota for this file has been exceeded";
    Faults().Refuse("download", reason);

    std::string back;
    const int result = harness::Download(Storage(), path, back);
    EXPECT_NE(result, Result::Success);
    EXPECT_NE(result, Result::EndOfData);
    EXPECT_TRUE(back.empty()) << "the refusal's body was delivered as the file: " << back;
    EXPECT_TRUE(log_.Contains(OxelLib::strings::UTF8toWstr(reason))) << log_.All();
}

// The line that reports an operation's final failure is an error on every
// service, whatever the operation and whatever ended it; notices are for
// what is tried again.
TEST_P(ServiceFaults, FinalFailuresAreLoggedAsErrors) {
    const std::wstring folder = Service().FreshFolder();
    const std::wstring path = Join(folder, L"entry.bin");
    Service().SeedEntry(path, Size(), 2);
    const struct {
        const char* target;
        std::function<int()> operation;
    } cases[] = {
        {"api", [&] { std::list<CFileInfo> entries; return Storage().GetListing(folder, entries); }},
        {"upload", [&] { return Write(Join(folder, L"new.bin"), Service().Sample(path, Size(), 3)); }},
        {"download", [&] { std::string back; return harness::Download(Storage(), path, back); }},
    };
    for (const auto& c : cases) {
        for (const bool refused : {true, false}) {
            SCOPED_TRACE(std::string(c.target) + (refused ? " refused" : " dropped"));
            log_.Clear();
            const std::string reason = std::string("Refused for the severity check of ") + c.target;
            // Every time: some services start an upload again after a refusal.
            if (refused) {
                Faults().Refuse(c.target, reason, -1);
            } else {
                Faults().Drop(c.target, -1);
            }
            const int result = c.operation();
            Faults().ClearFaults();
            EXPECT_NE(result, Result::Success);
            const auto lines = log_.Lines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back().severity, LogEvent::Error) << log_.All();
            if (!refused) continue;
            bool named = false;
            for (const auto& line : lines) {
                named = named || (line.severity == LogEvent::Error &&
                                  line.text.find(OxelLib::strings::UTF8toWstr(reason)) != std::wstring::npos);
            }
            EXPECT_TRUE(named) << "the service's words are in an error line: " << log_.All();
        }
    }
}

// The service shows a certificate of a CA the plug-in does not trust: the
// plug-in refuses the connection and sends no request.
TEST_P(ServiceFaults, UntrustedCertificateIsRefusedBeforeAnyRequest) {
    const std::wstring folder = Service().FreshFolder();
    const std::size_t requests = Faults().Requests();
    const int refused = Faults().FailedHandshakes();
    {
        UntrustedCertificate untrusted(Faults());
        std::list<CFileInfo> entries;
        EXPECT_EQ(Storage().GetListing(folder, entries), Result::Failure);
        EXPECT_EQ(Write(Join(folder, L"f.bin"), "never sent"), Result::Failure);
    }
    EXPECT_EQ(Faults().Requests(), requests);
    EXPECT_GT(Faults().FailedHandshakes(), refused);
    EXPECT_TRUE(LoggedError()) << log_.All();
}

TEST_P(ServiceFaults, UntrustedCertificateRefusesTheRenewalAtConstruction) {
    if (D().tokens != TokenMode::RenewAndStore) GTEST_SKIP() << D().library << " renews its token later";
    const std::size_t requests = Faults().Requests();
    UntrustedCertificate untrusted(Faults());
    EXPECT_ANY_THROW(MakeStorage());
    EXPECT_EQ(Faults().Requests(), requests);
    EXPECT_GT(Faults().FailedHandshakes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Running, ServiceFaults,
                         ::testing::ValuesIn(Running([](const Deliverable& d) {
                             return std::holds_alternative<EmulatedService>(d.service);
                         })),
                         ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ServiceFaults);

}  // namespace
}  // namespace conformance
