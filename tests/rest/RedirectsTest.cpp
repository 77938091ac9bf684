// Where a download's redirect may lead.
#include <gtest/gtest.h>

#include "rest/Redirects.h"
#include "rest/transport/Answer.h"

using OxelLib::http::FollowLocation;
using OxelLib::http::OriginOf;

namespace {

TEST(Origins, SchemeHostAndPortWithDefaultsFilledIn) {
    EXPECT_EQ(OriginOf(("https://Cloud.Example:443/v1?x=1")), "https://cloud.example:443");
    EXPECT_EQ(OriginOf(("https://cloud.example/v1")), "https://cloud.example:443");
    EXPECT_EQ(OriginOf(("http://cloud.example/")), "http://cloud.example:80");
    EXPECT_NE(OriginOf(("https://127.0.0.1:8443/")), OriginOf(("https://127.0.0.1:8444/")));
    EXPECT_NE(OriginOf(("https://127.0.0.1/")), OriginOf(("https://localhost/")));
}

struct LocationCase {
    const char* name;
    const char* from;
    const char* location;  // nullptr: no Location header
    const char* followed;  // nullptr: refused
};

std::ostream& operator<<(std::ostream& out, const LocationCase& c) { return out << c.name; }

class Locations : public ::testing::TestWithParam<LocationCase> {};

TEST_P(Locations, ResolveOrRefuse) {
    const LocationCase& c = GetParam();
    web::http::http_response response(302);
    if (c.location != nullptr) response.headers().add(web::http::header_names::location, c.location);

    const auto target = FollowLocation(c.from, OxelLib::http::answer(response));

    if (c.followed == nullptr) {
        EXPECT_FALSE(target.refusal.empty());
        EXPECT_TRUE(target.address.empty());
    } else {
        EXPECT_EQ(target.refusal, "");
        EXPECT_EQ(target.address, c.followed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Locations,
    ::testing::Values(
        LocationCase{"Absolute", "https://a.example/d/1", "https://s.example:8443/f?sig=x",
                     "https://s.example:8443/f?sig=x"},
        LocationCase{"AbsolutePath", "https://a.example/d/1?x=1", "/storage/2", "https://a.example/storage/2"},
        LocationCase{"RelativePath", "https://a.example/d/1", "2?y=2", "https://a.example/d/2?y=2"},
        LocationCase{"SchemeRelative", "https://a.example/d/1", "//s.example/f", "https://s.example/f"},
        LocationCase{"UpgradeToHttps", "http://a.example/d", "https://s.example/f", "https://s.example/f"},
        LocationCase{"DowngradeToHttp", "https://a.example/d", "http://s.example/f", nullptr},
        LocationCase{"OtherScheme", "https://a.example/d", "file:///etc/passwd", nullptr},
        LocationCase{"NoLocation", "https://a.example/d", nullptr, nullptr},
        LocationCase{"EmptyLocation", "https://a.example/d", "", nullptr}),
    [](const ::testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

}  // namespace
