// Listings that follow a cursor from page to page.
#include <gtest/gtest.h>

#include <map>

#include "rest/Paging.h"

using OxelLib::http::page_outcome;
using OxelLib::http::page_walk;
using OxelLib::http::WalkPages;

namespace {

struct PagingCase {
    const char* name;
    // What the page of each cursor says.
    std::map<std::string, page_outcome> pages;
    std::vector<std::string> expectedCursors;
    page_walk expectedWalk;
    int expectedResult;
};

std::ostream& operator<<(std::ostream& out, const PagingCase& c) { return out << c.name; }

class Paging : public ::testing::TestWithParam<PagingCase> {};

TEST_P(Paging, FollowsCursorsUntilTheLastPage) {
    const PagingCase& c = GetParam();
    std::vector<std::string> asked;
    int result = -1;

    const page_walk walk = WalkPages(
        [&](const std::string& cursor) {
            asked.push_back(cursor);
            return c.pages.at(cursor);
        },
        result);

    EXPECT_EQ(asked, c.expectedCursors);
    EXPECT_EQ(walk, c.expectedWalk);
    EXPECT_EQ(result, c.expectedResult);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Paging,
    ::testing::Values(
        PagingCase{"OnePage", {{"", {0, {}}}}, {""}, page_walk::done, 0},
        PagingCase{"Offsets", {{"", {0, "20"}}, {"20", {0, "40"}}, {"40", {0, {}}}}, {"", "20", "40"}, page_walk::done, 0},
        PagingCase{"NextLinks",
                   {{"", {0, "https://api.example/items?skiptoken=a"}},
                    {"https://api.example/items?skiptoken=a", {0, {}}}},
                   {"", "https://api.example/items?skiptoken=a"},
                   page_walk::done,
                   0},
        PagingCase{"FailingPageStopsTheWalk", {{"", {0, "c1"}}, {"c1", {3, "c2"}}}, {"", "c1"}, page_walk::stopped, 3},
        // An offset that does not move (a page size of 0), or a cursor that
        // comes round again, would ask for the same pages for ever.
        PagingCase{"CursorThatDoesNotMove", {{"", {0, "0"}}, {"0", {0, "0"}}}, {"", "0"}, page_walk::repeated, 0},
        PagingCase{"CursorsInACircle",
                   {{"", {0, "a"}}, {"a", {0, "b"}}, {"b", {0, "a"}}},
                   {"", "a", "b"},
                   page_walk::repeated,
                   0},
        PagingCase{"BackToTheFirstPage", {{"", {0, "a"}}, {"a", {0, ""}}}, {"", "a"}, page_walk::repeated, 0}),
    [](const ::testing::TestParamInfo<PagingCase>& info) { return std::string(info.param.name); });

}  // namespace
