// The token stored under "Password", row by row of the deliverable's token
// mode: when it is renewed, what is written back (the same in every mode),
// what a passing failure of the token endpoint and a refusal do.
#include "Suite.h"

#include "DeliverableFacts.h"
#include "OxelLib/Strings.h"

namespace conformance {
namespace {

using OxelLib::strings::UTF8toWstr;
using OxelLib::strings::WstrToUTF8;

class Tokens : public Conformance {
protected:
    void SetUp() override {
        Conformance::SetUp();
        if (IsSkipped()) return;
        faults_ = Service().Faults();
        stored_ = link_.Get(L"Password");
    }

    FaultInjection& Faults() const { return *faults_; }
    bool RenewsAtOnce() const { return D().tokens == TokenMode::RenewAndStore; }

    std::size_t PasswordWrites() const {
        std::size_t writes = 0;
        for (const auto& write : link_.Writes()) writes += write.first == L"Password";
        return writes;
    }

    int ListRoot() {
        std::list<CFileInfo> entries;
        return Storage().GetListing(Service().FreshFolder(), entries);
    }

    std::wstring stored_;

private:
    FaultInjection* faults_ = nullptr;
};

TEST_P(Tokens, RenewedWhenTheModeSays) {
    Storage();
    EXPECT_EQ(Faults().Requests("token"), RenewsAtOnce() || D().callsAtConstruction ? 1u : 0u)
        << "grants while the object was made";
    EXPECT_EQ(ListRoot(), Result::Success) << log_.All();
    EXPECT_EQ(Faults().Requests("token"), 1u);

    Faults().ExpireAccessTokens();
    EXPECT_EQ(ListRoot(), Result::Success) << log_.All();
    EXPECT_EQ(Faults().Requests("token"), 2u) << "one renewal for the refused access token";
    EXPECT_EQ(Faults().RefreshTokens(), std::vector<std::string>{WstrToUTF8(link_.Get(L"Password"))})
        << "the link holds a refresh token the service no longer takes";
}

// The service may answer a renewal with a new refresh token, the one
// presented, or none: the link is written when the token is new, and never
// emptied, whenever the grant comes.
class TokenAnswers : public Tokens {
protected:
    void Check(bool rotates, bool holdsRefreshToken) {
        Faults().TokenAnswers(rotates, holdsRefreshToken);
        ASSERT_EQ(ListRoot(), Result::Success) << log_.All();
        Faults().ExpireAccessTokens();
        ASSERT_EQ(ListRoot(), Result::Success) << log_.All();

        EXPECT_EQ(Faults().Requests("token"), 2u);
        const bool isNew = rotates && holdsRefreshToken;
        EXPECT_EQ(PasswordWrites(), isNew ? 2u : 0u) << "at the first grant and at the renewal";
        const auto accepted = Faults().RefreshTokens();
        ASSERT_EQ(accepted.size(), 1u);
        EXPECT_EQ(link_.Get(L"Password"), UTF8toWstr(accepted[0]));
        if (!isNew) {
            EXPECT_EQ(link_.Get(L"Password"), stored_);
        }
    }
};

TEST_P(TokenAnswers, ANewRefreshTokenIsWritten) { Check(true, true); }
TEST_P(TokenAnswers, TheSameRefreshTokenIsNotWrittenAgain) { Check(false, true); }
TEST_P(TokenAnswers, AnAnswerWithoutARefreshTokenLeavesTheLinkAsItIs) { Check(true, false); }

// A passing failure of the token endpoint is sent again like any other
// request, whether the grant comes at construction or at the first call.
class TokenEndpointFaults : public Tokens {
protected:
    void Check() {
        ASSERT_NO_THROW(Storage()) << log_.All();
        EXPECT_EQ(ListRoot(), Result::Success) << log_.All();

        EXPECT_EQ(Faults().Requests("token"), 2u);
        EXPECT_EQ(Faults().RefreshTokens().size(), 1u);
        EXPECT_FALSE(LoggedError()) << log_.All();
    }
};

TEST_P(TokenEndpointFaults, UnavailableIsSentAgain) {
    Faults().Answer("token", 503, 1);
    Check();
}

TEST_P(TokenEndpointFaults, ThrottledIsSentAgain) {
    Faults().Answer("token", 429, 1);
    Check();
}

TEST_P(TokenEndpointFaults, DroppedIsSentAgain) {
    Faults().Drop("token", 1);
    Check();
}

// A refusal of the stored token is final: one grant, the link unchanged.
// The mode that renews at once fails the construction with the service's
// reason, as the host expects; the other fails the call that needed it.
TEST_P(Tokens, RefusedTokenIsAskedForOnce) {
    link_.Set(L"Password", L"rt-revoked");
    const std::string refusal = "token renewal refused, status code 400: invalid_grant";
    if (RenewsAtOnce()) {
        try {
            MakeStorage();
            ADD_FAILURE() << "made with a refused token";
        } catch (const std::exception& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind(WstrToUTF8(harness::Facts(D().library).name) + ": ", 0), 0u) << text;
            EXPECT_NE(text.find(refusal), std::string::npos) << text;
        }
    } else {
        EXPECT_EQ(ListRoot(), Result::Failure);
        EXPECT_TRUE(log_.Contains(L"Failed to authorize.")) << log_.All();
        EXPECT_TRUE(log_.Contains(UTF8toWstr(refusal))) << log_.All();
    }
    EXPECT_EQ(Faults().Requests("token"), 1u);
    EXPECT_EQ(link_.Get(L"Password"), L"rt-revoked");
}

bool SignsIn(const Deliverable& d) {
    return d.tokens != TokenMode::None && std::holds_alternative<EmulatedService>(d.service);
}

INSTANTIATE_TEST_SUITE_P(Running, Tokens, ::testing::ValuesIn(Running(SignsIn)), ParamName);
INSTANTIATE_TEST_SUITE_P(Running, TokenAnswers, ::testing::ValuesIn(Running(SignsIn)), ParamName);
INSTANTIATE_TEST_SUITE_P(Running, TokenEndpointFaults, ::testing::ValuesIn(Running(SignsIn)), ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Tokens);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TokenAnswers);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TokenEndpointFaults);

}  // namespace
}  // namespace conformance
