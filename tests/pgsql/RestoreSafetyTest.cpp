// A restore replaces a table or changes nothing: damaged, foreign or hostile
// dumps and blocking dependents leave the earlier table as it was, and no
// command of a dump runs on the client. Each restore here goes onto a table
// that was changed after its dump, so that a restore that went through
// shows in the table's checksum.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "OxelLib/Strings.h"
#include "PgTestSupport.h"

namespace {

using pgtest::Connector;
using pgtest::Describe;
using pgtest::Wide;

using pgtest::Format;
using pgtest::IsPlain;
using pgtest::kCustom;
using pgtest::kPlain;

// A database with public.important, its dump in both formats, and the table
// changed since: a restore that goes through brings `dumped` back, one that
// does not leaves `current`.
struct Important {
    explicit Important(const char* prefix, int rows = 200) : db(pgtest::FreshDatabase(prefix)) {
        pgtest::CreateSampleTable(db, "public.important", rows);
        dumped = pgtest::TableChecksum(db, "public.important");
        Connector plainConnector({{L"BackupFormat", L"SQL"}});
        Connector customConnector({{L"BackupFormat", L"CUSTOM"}});
        plain = pgtest::DumpOf(plainConnector, Path());
        custom = pgtest::DumpOf(customConnector, Path());
        Cluster().Sql(db, "DELETE FROM public.important WHERE id % 3 = 0; UPDATE public.important SET note = 'later'");
        current = pgtest::TableChecksum(db, "public.important");
    }
    std::wstring Path() const { return Wide(db) + L"/public/important"; }
    const std::string& DumpIn(const Format& format) const { return IsPlain(format) ? plain : custom; }
    const std::string& OtherDump(const Format& format) const { return IsPlain(format) ? custom : plain; }
    std::string Checksum() const { return pgtest::TableChecksum(db, "public.important"); }

    std::string db;
    std::string plain, custom;
    std::string dumped, current;
};

// One table for all the cases that must leave it unchanged: a case that
// changed it fails, and so may the ones after it.
const Important& Unchanging() {
    static const Important table("unchanging");
    return table;
}

// The text between `from` (included) and the end of its line.
std::string LineStarting(const std::string& text, const std::string& from) {
    const auto start = text.find(from);
    if (start == std::string::npos) return std::string();
    return text.substr(start, text.find('\n', start) - start);
}

std::string Without(std::string text, const std::string& piece) {
    const auto at = text.find(piece);
    if (at != std::string::npos) text.erase(at, piece.size());
    return text;
}

std::string InsertBefore(std::string text, const std::string& anchor, const std::string& insert) {
    const auto at = text.find(anchor);
    return at == std::string::npos ? text : text.insert(at, insert);
}

// --- a damaged or foreign dump -------------------------------------------

struct Damage {
    const char* name;
    std::function<std::string(const Important&, const Format&)> make;
    bool plainOnly;
};

const Damage kDamages[] = {
    {"Empty", [](const Important&, const Format&) { return std::string(); }, false},
    {"CutInTheData",
     [](const Important& t, const Format& f) { return t.DumpIn(f).substr(0, t.DumpIn(f).size() * 6 / 10); }, false},
    // The end of the input falls inside a row: psql must not get to finish
    // that row with anything of the plug-in's.
    {"CutMidRow",
     [](const Important& t, const Format&) {
         const auto data = t.plain.find('\n', t.plain.find("COPY public.important")) + 1;
         std::size_t row = data;
         for (int i = 0; i < 3; ++i) row = t.plain.find('\n', row) + 1;
         return t.plain.substr(0, row + 2);
     },
     true},
    {"WrongFormat", [](const Important& t, const Format& f) { return t.OtherDump(f); }, false},
    {"CutBeforeTheClosingLines",
     [](const Important& t, const Format&) {
         return t.plain.substr(0, t.plain.find("--\n-- PostgreSQL database dump complete"));
     },
     true},
    {"CutBeforeUnrestrict",
     [](const Important& t, const Format&) { return t.plain.substr(0, t.plain.find("\\unrestrict ")); }, true},
    {"StatementAfterTheEnd",
     [](const Important& t, const Format&) { return t.plain + "DELETE FROM public.important;\n"; }, true},
};

struct DamageCase {
    Format format;
    const Damage* damage;
};
void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.format.name << c.damage->name; }

std::vector<DamageCase> DamageCases() {
    std::vector<DamageCase> cases;
    for (const auto& damage : kDamages) {
        cases.push_back({kPlain, &damage});
        if (!damage.plainOnly) cases.push_back({kCustom, &damage});
    }
    return cases;
}

class DamagedDumpTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedDumpTest, LeavesTheEarlierTableAsItWas) {
    const DamageCase& c = GetParam();
    const Important& table = Unchanging();
    Connector connector({{L"BackupFormat", c.format.setting}});
    const auto outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), c.damage->make(table, c.format));
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_EQ(table.Checksum(), table.current) << Describe(outcome, connector);
}

INSTANTIATE_TEST_SUITE_P(Restore, DamagedDumpTest, ::testing::ValuesIn(DamageCases()),
                         [](const ::testing::TestParamInfo<DamageCase>& info) {
                             return std::string(info.param.format.name) + info.param.damage->name;
                         });

class EachFormat : public ::testing::TestWithParam<Format> {};

INSTANTIATE_TEST_SUITE_P(Restore, EachFormat, ::testing::Values(kPlain, kCustom),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.name; });

// The controls of the damage cases: a whole dump goes through, also one
// by a pg_dump older than the \restrict framing.
TEST_P(EachFormat, WholeDumpReplacesTheTable) {
    const Important table("whole");
    Connector connector({{L"BackupFormat", GetParam().setting}});
    std::vector<std::string> dumps = {table.DumpIn(GetParam())};
    if (IsPlain(GetParam())) {
        const std::string restrictLine = LineStarting(table.plain, "\\restrict ") + "\n";
        const std::string unrestrictLine = LineStarting(table.plain, "\\unrestrict ") + "\n";
        ASSERT_GT(restrictLine.size(), 12u);
        dumps.push_back(Without(Without(table.plain, restrictLine), unrestrictLine));
    }
    for (const auto& dump : dumps) {
        Cluster().Sql(table.db, "DELETE FROM public.important WHERE id < 50");
        const auto outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), dump);
        EXPECT_TRUE(outcome.Succeeded()) << Describe(outcome, connector);
        EXPECT_EQ(table.Checksum(), table.dumped);
    }
}

// The dump refers to a role that no longer exists: the restore stops there.
TEST_P(EachFormat, MissingOwnerRoleLeavesTheTable) {
    const std::string db = pgtest::FreshDatabase("owner");
    const std::string role = IsPlain(GetParam()) ? "gone_owner_plain" : "gone_owner_custom";
    Cluster().Sql("postgres", "DROP ROLE IF EXISTS " + role + "; CREATE ROLE " + role);
    pgtest::CreateSampleTable(db, "public.important", 50);
    Cluster().Sql(db, "ALTER TABLE public.important OWNER TO " + role);
    Connector connector({{L"BackupFormat", GetParam().setting}});
    const std::string dump = pgtest::DumpOf(connector, Wide(db) + L"/public/important");
    Cluster().Sql(db, "ALTER TABLE public.important OWNER TO " + std::string(ThrowawayCluster::User()) +
                          "; DELETE FROM public.important WHERE id > 10");
    Cluster().Sql("postgres", "DROP ROLE " + role);
    const std::string before = pgtest::TableChecksum(db, "public.important");

    const auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/important", dump);
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_NE((outcome.thrown + pgtest::Narrow(connector.log.All())).find(role), std::string::npos)
        << Describe(outcome, connector);
    EXPECT_EQ(pgtest::TableChecksum(db, "public.important"), before);
}

// --- commands in a dump ----------------------------------------------------

struct Hostile {
    const char* name;
    // The dump with a command that would create the file MARKER.
    std::function<std::string(const std::string& dump)> make;
};
void PrintTo(const Hostile& c, std::ostream* out) { *out << c.name; }

const std::string kMarker = "MARKER";

const Hostile kHostile[] = {
    {"ShellInTheHeader",
     [](const std::string& d) { return InsertBefore(d, "\n-- Dumped from", "\n\\! touch " + kMarker); }},
    {"ShellBetweenStatements", [](const std::string& d) { return InsertBefore(d, "COPY ", "\\! touch " + kMarker + "\n"); }},
    {"ShellInsideALine",
     [](const std::string& d) { return InsertBefore(d, "COPY ", "SELECT 1; \\! touch " + kMarker + "\n"); }},
    {"UnrestrictWithTheDumpsOwnKey",
     [](const std::string& d) {
         return InsertBefore(d, "COPY ", LineStarting(d, "\\unrestrict ") + "\n\\! touch " + kMarker + "\n");
     }},
    {"BackQuotesInUnrestrict",
     [](const std::string& d) { return InsertBefore(d, "COPY ", "\\unrestrict `touch " + kMarker + "`\n"); }},
    {"BackQuotesInUnrestrictInsideALine",
     [](const std::string& d) { return InsertBefore(d, "COPY ", "SELECT 1 \\unrestrict `touch " + kMarker + "`\n"); }},
    {"ShellInADumpWithoutFraming",
     [](const std::string& d) {
         const std::string bare = Without(Without(d, LineStarting(d, "\\restrict ") + "\n"),
                                          LineStarting(d, "\\unrestrict ") + "\n");
         return InsertBefore(bare, "COPY ", "\\! touch " + kMarker + "\n");
     }},
    {"ShellAfterTheEnd", [](const std::string& d) { return d + "\\! touch " + kMarker + "\n"; }},
    {"OutputToAPipe", [](const std::string& d) { return InsertBefore(d, "COPY ", "\\o |touch " + kMarker + "\n"); }},
    {"CopyFromAProgram",
     [](const std::string& d) {
         return InsertBefore(d, "COPY ", "\\copy public.important from program 'touch " + kMarker + "'\n");
     }},
    {"EnvironmentToAFile", [](const std::string& d) { return InsertBefore(d, "COPY ", "\\! env > " + kMarker + "\n"); }},
};

class HostileDumpTest : public ::testing::TestWithParam<Hostile> {};

TEST_P(HostileDumpTest, RunsNoCommandAndChangesNothing) {
    const Important& table = Unchanging();
    const std::string marker = Cluster().Folder() + "/marker-" + GetParam().name;
    ::unlink(marker.c_str());
    const std::string dump = OxelLib::strings::Replace(GetParam().make(table.plain), kMarker, marker);
    ASSERT_NE(dump.find(marker), std::string::npos) << "the case built no command";
    Connector connector({{L"BackupFormat", L"SQL"}});
    const auto outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), dump);
    struct stat info;
    EXPECT_NE(::stat(marker.c_str(), &info), 0) << "the command ran";
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_EQ(table.Checksum(), table.current) << Describe(outcome, connector);
}

INSTANTIATE_TEST_SUITE_P(Restore, HostileDumpTest, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) { return std::string(info.param.name); });

// The host may hand a dump over in pieces of any size: every line that the
// checks look at then runs over two or more pieces.
TEST(Restore, PiecesOfAnySizeAreJudgedAlike) {
    const Important table("pieces", 20);
    const std::string marker = Cluster().Folder() + "/marker-pieces";
    const std::string hostile = InsertBefore(table.plain, "COPY ", "\\unrestrict `touch " + marker + "`\n");
    const std::string cut = table.plain.substr(0, table.plain.find("\\unrestrict "));
    Connector connector;
    for (const unsigned int chunk : {1u, 7u, 4096u}) {
        SCOPED_TRACE(chunk);
        Cluster().Sql(table.db, "DELETE FROM public.important WHERE id < 10");
        const std::string before = table.Checksum();
        auto outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), hostile, chunk);
        EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
        outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), cut, chunk);
        EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
        EXPECT_EQ(table.Checksum(), before);
        outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), table.plain, chunk);
        EXPECT_TRUE(outcome.Succeeded()) << Describe(outcome, connector);
        EXPECT_EQ(table.Checksum(), table.dumped);
    }
    struct stat info;
    EXPECT_NE(::stat(marker.c_str(), &info), 0) << "the command ran";
}

// --- the table the path names ----------------------------------------------

TEST_P(EachFormat, DumpOfAnotherTableIsRefusedBeforeAnythingChanges) {
    const Important table("named");
    pgtest::CreateSampleTable(table.db, "public.simple", 30);
    Connector connector({{L"BackupFormat", GetParam().setting}});
    const std::string simple = pgtest::DumpOf(connector, Wide(table.db) + L"/public/simple");

    auto outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), simple);
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_TRUE(connector.log.Contains(L"holds the table \"public\".\"simple\", not \"public\".\"important\""))
        << Describe(outcome, connector);
    EXPECT_EQ(table.Checksum(), table.current);

    const std::string other = pgtest::FreshDatabase("named_other");
    outcome = pgtest::RestoreThroughPlugin(connector, Wide(other) + L"/copies/copy", simple);
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_FALSE(pgtest::Exists(other, "public.simple"));
    EXPECT_EQ(Cluster().SqlValue(other, "SELECT count(*) FROM pg_namespace WHERE nspname = 'copies'"), "0")
        << "not even the schema is created";

    // Another database is fine: the names inside it are the dump's.
    outcome = pgtest::RestoreThroughPlugin(connector, Wide(other) + L"/public/simple", simple);
    EXPECT_TRUE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_EQ(pgtest::TableChecksum(other, "public.simple"), pgtest::TableChecksum(table.db, "public.simple"));
}

// --- objects that depend on the table -------------------------------------

// Views or another table's foreign key stop the restore of one table, and
// the report names them; a report longer than a log line is split over
// lines, none cut off.
TEST_P(EachFormat, DependentObjectsStopTheRestoreAndAreNamed) {
    struct Dependents {
        const char* name;
        std::vector<std::string> create;
        std::string drop;
        std::wstring named;  // in the report
    };
    std::vector<std::string> views;
    std::string dropViews = "DROP VIEW";
    for (int i = 0; i < 12; ++i) {
        views.push_back("CREATE VIEW public.important_view_" + std::to_string(i) +
                        " AS SELECT id, item FROM public.important");
        dropViews += std::string(i == 0 ? " " : ", ") + "public.important_view_" + std::to_string(i);
    }
    const Dependents kinds[] = {
        {"views", views, dropViews, L"important_view_11 depends on table"},
        {"foreign key", {"CREATE TABLE public.child (id integer REFERENCES public.important (id))"},
         "DROP TABLE public.child", L"constraint child_id_fkey on table"},
    };
    // Large enough (more than the 1 MiB pipe in either format) that the tool
    // has stopped long before the host is done.
    const Important table("dependents", 60000);
    const std::string objects =
        "SELECT count(*) FROM pg_class WHERE relname LIKE 'important_view%' OR relname = 'child'";
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        for (const auto& statement : kind.create) Cluster().Sql(table.db, statement);
        const std::string before = Cluster().SqlValue(table.db, objects);
        Connector connector({{L"BackupFormat", GetParam().setting}});
        const auto outcome = pgtest::RestoreThroughPlugin(connector, table.Path(), table.DumpIn(GetParam()));
        EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
        EXPECT_EQ(outcome.written, Result::Failure) << "the restore stops at once while the host is still writing";
        EXPECT_TRUE(connector.log.Contains(kind.named)) << Describe(outcome, connector);
        EXPECT_TRUE(connector.log.Contains(L"nothing was changed")) << "the report is whole: "
                                                                    << Describe(outcome, connector);
        for (const auto& line : connector.log.Lines()) EXPECT_LE(line.text.size(), 511u);
        EXPECT_EQ(table.Checksum(), table.current);
        EXPECT_EQ(Cluster().SqlValue(table.db, objects), before);
        EXPECT_EQ(Cluster().SqlValue(table.db, "SELECT count(*) FROM pg_constraint WHERE conrelid = "
                                               "'public.important'::regclass"),
                  "1")
            << "the primary key stays";
        Cluster().Sql(table.db, kind.drop);
    }
}

}  // namespace
