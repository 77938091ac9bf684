// A table written from a dump and read back dumps to the same bytes.
#include "Suite.h"

namespace conformance {
namespace {

class TableDumps : public Conformance {};

TEST_P(TableDumps, RestoredTableDumpsToTheSameBytes) {
    const std::wstring folder = Service().FreshFolder();
    // A few lines, and more than a pipe holds at once.
    for (const std::size_t size : {std::size_t{2000}, std::size_t{6} << 20}) {
        SCOPED_TRACE(size);
        const std::wstring path = Join(folder, L"table" + std::to_wstring(size));
        const std::string dump = Service().Sample(path, size, 7);
        ASSERT_EQ(Write(path, dump), Result::Success) << log_.All();
        std::string back;
        ASSERT_EQ(Read(path, back, 4093), Result::EndOfData) << log_.All();
        EXPECT_TRUE(Service().Comparable(back) == Service().Comparable(dump))
            << "read " << back.size() << " bytes, wrote " << dump.size();
    }
    EXPECT_FALSE(LoggedError()) << log_.All();
}

INSTANTIATE_TEST_SUITE_P(Running, TableDumps,
                         ::testing::ValuesIn(Running([](const Deliverable& d) {
                             return d.content == Content::TableDumps;
                         })),
                         ParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(TableDumps);

}  // namespace
}  // namespace conformance
