// A backup is checked when it is made, with the rules its restore will
// apply: what a restore would refuse fails the backup (or warns, with
// BackupCheck WARN), and what a restore takes back passes both.
#include <gtest/gtest.h>

#include "PgTestSupport.h"

namespace {

using pgtest::Connector;
using pgtest::Format;
using pgtest::Wide;

class BackupCheckTest : public ::testing::TestWithParam<Format> {};

// Backslashes where SQL holds them as text: at the start of a line inside a
// string, and a row that reads like a psql command.
TEST_P(BackupCheckTest, TextThatLooksLikeCommandsBacksUpAndRestores) {
    const std::string db = pgtest::FreshDatabase("backslashes");
    Cluster().Sql(db, "CREATE TABLE public.shares (id integer, path text);"
                      "COMMENT ON TABLE public.shares IS E'Windows share:\\n\\\\\\\\server\\\\share';"
                      "INSERT INTO public.shares VALUES (1, '\\unrestrict x'), (2, E'\\n\\\\.\\n'), (3, '\\! id')");
    const std::string rows = pgtest::TableChecksum(db, "public.shares");
    const std::string comment = Cluster().SqlValue(db, "SELECT obj_description('public.shares'::regclass)");
    Connector connector({{L"BackupFormat", GetParam().setting}});
    const std::string dump = pgtest::DumpOf(connector, Wide(db) + L"/public/shares");
    ASSERT_FALSE(dump.empty());

    Cluster().Sql(db, "DELETE FROM public.shares; COMMENT ON TABLE public.shares IS NULL");
    const auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/shares", dump);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.thrown << pgtest::Narrow(connector.log.All());
    EXPECT_EQ(pgtest::TableChecksum(db, "public.shares"), rows);
    EXPECT_EQ(Cluster().SqlValue(db, "SELECT obj_description('public.shares'::regclass)"), comment);
}

// A rule can act on other tables whenever the table is used, so a restore
// never creates one: a table with a rule cannot be backed up as it is.
TEST_P(BackupCheckTest, DumpThatARestoreWouldRefuseFailsWhenItIsMade) {
    const std::string db = pgtest::FreshDatabase("with_rule");
    Cluster().Sql(db, "CREATE TABLE public.audited (id integer); CREATE TABLE public.log (id integer);"
                      "CREATE RULE keep_log AS ON INSERT TO public.audited DO ALSO INSERT INTO public.log VALUES "
                      "(NEW.id)");
    Connector failing({{L"BackupFormat", GetParam().setting}});
    std::string dump;
    EXPECT_EQ(pgtest::DumpThroughPlugin(failing, Wide(db) + L"/public/audited", dump), Result::Failure);
    EXPECT_TRUE(failing.log.Contains(L"Failed to dump table audited in the database " + Wide(db) +
                                     L". Error: a restore of this dump would be refused: "))
        << failing.log.All();
    EXPECT_TRUE(failing.log.Contains(L"a rule")) << failing.log.All();

    Connector warning({{L"BackupFormat", GetParam().setting}, {L"BackupCheck", L"WARN"}});
    dump.clear();
    EXPECT_EQ(pgtest::DumpThroughPlugin(warning, Wide(db) + L"/public/audited", dump), Result::EndOfData)
        << warning.log.All();
    EXPECT_TRUE(warning.log.Contains(L"BackupCheck WARN: the backup goes on")) << warning.log.All();
    EXPECT_NE((pgtest::IsPlain(GetParam()) ? dump : pgtest::ArchiveAsSql(dump)).find("CREATE RULE keep_log"),
              std::string::npos)
        << "the whole dump arrives";
}

INSTANTIATE_TEST_SUITE_P(Backup, BackupCheckTest, ::testing::Values(pgtest::kPlain, pgtest::kCustom),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.name; });

}  // namespace
