// The cloud skeleton's construction (token modes) and its status log line,
// on a storage object of this test's own against the emulator's token
// endpoint (plain HTTP).
#include "EmulatorSuite.h"
#include "PluginHarness.h"

#include <stdexcept>

#include "OxelLib/Strings.h"
#include "rest/CloudStorage.h"
#include "rest/transport/Answer.h"

namespace {

// A service with one operation: an attribute query that asks the
// emulator's disk resource.
class TestCloud final : public CloudStorage {
public:
    TestCloud(ILog* log, ILink* link, const CloudServiceValues& values, std::string apiBase)
        : CloudStorage(log, link, values), apiBase_(std::move(apiBase)) {
        TokenBelongsTo({apiBase_});
    }

    int ReadAttributes(const std::string&, CFileAttributes&) override {
        auto client = MakeClient(apiBase_);
        const auto outcome = client.Send(OxelLib::http::request(OxelLib::http::methods::GET, "/disk"));
        return outcome.StatusCode() == OxelLib::http::status_codes::OK ? Result::Success : Result::Failure;
    }
    int ListChildren(const std::string&, std::list<CFileInfo>&) override { return Result::NotSupported; }
    int WriteAttributes(const std::string&, const CFileAttributes&) override { return Result::NotSupported; }
    int AddFolder(const std::string&) override { return Result::NotSupported; }
    int RemoveFile(const std::string&) override { return Result::NotSupported; }

protected:
    std::string FixPath(const std::string& path) const override { return path; }
    int DownloadFile(StreamedDownloadFile&) override { return Result::NotSupported; }
    int UploadStagedFile(StagedUploadFile&, std::uint64_t) override { return Result::NotSupported; }

private:
    std::string apiBase_;
};

class CloudSkeleton : public resttest::EmulatorSuite {
protected:
    void SetUp() override {
        emulator_->reset();
        emulator_->seedOAuth("client-1", "secret-1", "rt-stored");
        link_.Set(L"Password", L"rt-stored");
    }

    CloudServiceValues Values(TokenMode mode) const {
        CloudServiceValues values;
        values.serviceName = L"Svc";
        values.trials = 3;
        values.authorizationScheme = 0;
        values.tokenMode = mode;
        values.clientId = "client-1";
        values.clientSecret = "secret-1";
        values.authorizationEndpoint = emulator_->origin() + "/authorize";
        values.tokenEndpoint = emulator_->origin() + "/token";
        return values;
    }

    std::unique_ptr<TestCloud> Make(TokenMode mode) {
        return std::make_unique<TestCloud>(&log_, &link_, Values(mode), emulator_->origin() + "/v1");
    }

    static long Grants() { return emulator_->oauthState().at("grants").as_integer(); }

    harness::RecordingLog log_;
    harness::MapLink link_;
};

using Write = std::pair<std::wstring, std::wstring>;

TEST_F(CloudSkeleton, RenewAndStoreWritesTheRotatedTokenBack) {
    auto storage = Make(TokenMode::RenewAndStore);
    EXPECT_EQ(Grants(), 1);
    const auto refresh = emulator_->refreshTokens();
    ASSERT_EQ(refresh.size(), 1u);
    EXPECT_EQ(link_.Writes(), (std::vector<Write>{{L"Password", OxelLib::strings::UTF8toWstr(refresh[0])}}));
    CFileAttributes attributes;
    EXPECT_EQ(storage->GetElementAttributes(L"", attributes), Result::Success) << log_.All();
    EXPECT_EQ(Grants(), 1);
}

TEST_F(CloudSkeleton, RenewWithoutStoringWritesNothingAtConstruction) {
    auto storage = Make(TokenMode::RenewWithoutStoring);
    EXPECT_EQ(Grants(), 1);
    EXPECT_TRUE(link_.Writes().empty());
    CFileAttributes attributes;
    EXPECT_EQ(storage->GetElementAttributes(L"", attributes), Result::Success) << log_.All();
}

// The stored refresh token is used when the first request needs it, and a
// service that sends no new refresh token leaves the stored one alone.
TEST_F(CloudSkeleton, RenewWhenNeededSendsNothingAtConstruction) {
    web::json::value options = web::json::value::object();
    options["refresh_in_answer"] = web::json::value::boolean(false);
    emulator_->setOAuth(options);
    auto storage = Make(TokenMode::RenewWhenNeeded);
    EXPECT_EQ(Grants(), 0);
    EXPECT_TRUE(emulator_->journal().as_array().size() == 0);

    CFileAttributes attributes;
    EXPECT_EQ(storage->GetElementAttributes(L"", attributes), Result::Success) << log_.All();
    EXPECT_EQ(storage->GetElementAttributes(L"", attributes), Result::Success) << log_.All();

    EXPECT_EQ(Grants(), 1);
    const auto journal = emulator_->journal().as_array();
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_EQ(journal.at(0).at("path").as_string(), "/token");
    for (std::size_t i = 1; i < journal.size(); ++i) EXPECT_EQ(journal.at(i).at("status").as_integer(), 200);
    EXPECT_TRUE(link_.Writes().empty());
    EXPECT_EQ(link_.Get(L"Password"), L"rt-stored");
}

// The exception that leaves the entry point says why, without the token.
TEST_F(CloudSkeleton, RefusedRenewalAtConstructionThrowsWithTheReason) {
    link_.Set(L"Password", L"rt-revoked");
    for (TokenMode mode : {TokenMode::RenewAndStore, TokenMode::RenewWithoutStoring}) {
        try {
            Make(mode);
            ADD_FAILURE() << "constructed";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("Svc: token renewal refused, status code 400: invalid_grant", 0), 0u) << what;
            EXPECT_EQ(what.find("rt-revoked"), std::string::npos) << what;
        }
    }
    EXPECT_TRUE(link_.Writes().empty());
}

// The service's own words in an error answer come from the connector's
// hook; without one the line ends with the status.
TEST_F(CloudSkeleton, StatusLineTakesTheServiceTextFromTheHook) {
    link_.Set(L"Password", L"");
    const std::string body = R"({"message": "m", "detail": "%s 100% gone"})";

    for (bool withHook : {false, true}) {
        CloudServiceValues values = Values(TokenMode::RenewAndStore);
        if (withHook) values.errorText = [](const OxelLib::json::value& b) { return b.At("detail").AsString(); };
        TestCloud storage(&log_, &link_, values, emulator_->origin() + "/v1");
        log_.Clear();
        web::http::http_response response(404);
        response.set_body(body, "application/json");
        OxelLib::http::result answer;
        answer.Response = std::make_shared<OxelLib::http::answer>(response);
        storage.LogError(L"op", answer, true);
        const auto lines = log_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].severity, LogEvent::Error);
        EXPECT_EQ(lines[0].text,
                  withHook ? L"Svc: op failed, status code 404, description: %s 100% gone" : L"Svc: op failed, status code 404");
    }
}

}  // namespace
