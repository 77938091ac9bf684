// Built as its own program: the plug-in here trusts an unrelated CA, so the
// emulator's certificate must be refused.
#include "YandexFixture.h"

using namespace yadisktest;

namespace {

TEST_F(YandexDisk, UntrustedCertificateRefusesTheTokenRenewal) { EXPECT_ANY_THROW(MakeStorage()); }

TEST_F(YandexDisk, UntrustedCertificateRefusesEveryRequest) {
    link_.Set(L"Password", L"");
    CFileAttributes attributes;
    EXPECT_EQ(Storage().GetElementAttributes(L"", attributes), Result::Failure);
    EXPECT_TRUE(log_.Contains(L"Yandex Disk: obtaining file metadata failed due to network error. ")) << log_.All();
    EXPECT_TRUE(TakeJournal().Requests("GET", "/").empty());
}

}  // namespace
