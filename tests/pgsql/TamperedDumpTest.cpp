// A backup file is untrusted: whoever can write to the backup storage must
// gain nothing on the database by a restore. A tampered dump of one table
// is refused before it changes anything, whatever it hides and in either
// format; what a genuine dump holds passes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "OxelLib/Strings.h"
#include "PgTestSupport.h"

namespace {

using pgtest::Connector;
using pgtest::Describe;
using pgtest::Format;
using pgtest::Wide;

// A database with the table a dump is written back to (public.important)
// and a bystander (public.victim, with a sequence of its own); the table is
// changed after its dump, so that a restore that went through shows.
struct Scene {
    explicit Scene(const char* prefix) : db(pgtest::FreshDatabase(prefix)) {
        pgtest::CreateSampleTable(db, "public.important", 50);
        Cluster().Sql(db, "CREATE TABLE public.victim (id serial PRIMARY KEY, note text);"
                          "INSERT INTO public.victim (note) SELECT 'row ' || g FROM generate_series(1, 5) g");
        Connector plainConnector({{L"BackupFormat", L"SQL"}});
        Connector customConnector({{L"BackupFormat", L"CUSTOM"}});
        plain = pgtest::DumpOf(plainConnector, Path());
        custom = pgtest::DumpOf(customConnector, Path());
        Cluster().Sql(db, "DELETE FROM public.important WHERE id % 2 = 0");
        important = pgtest::TableChecksum(db, "public.important");
        victim = State();
    }
    std::wstring Path() const { return Wide(db) + L"/public/important"; }
    // Everything of the bystander that an attack could change.
    std::string State() const {
        return Cluster().SqlValue(db, "SELECT (SELECT count(*) || ':' || md5(string_agg(v::text, '|' ORDER BY id))"
                                      " FROM public.victim v) || (SELECT last_value::text FROM public.victim_id_seq)"
                                      " || (SELECT count(*)::text FROM pg_class WHERE relname LIKE 'victim%')"
                                      " || (SELECT count(*)::text FROM pg_attribute WHERE attrelid ="
                                      " 'public.victim'::regclass AND attnum > 0)"
                                      " || coalesce(obj_description('public.victim'::regclass, 'pg_class'), '')"
                                      " || (SELECT count(*)::text FROM pg_trigger WHERE tgrelid ="
                                      " 'public.victim'::regclass)"
                                      " || (SELECT count(*)::text FROM pg_depend WHERE objid ="
                                      " 'public.victim_id_seq'::regclass AND refobjid = 'public.important'::regclass)");
    }
    std::string db;
    std::string plain, custom;
    std::string important, victim;
};

const char kClosing[] = "--\n-- PostgreSQL database dump complete";

std::string BeforeClosing(const std::string& dump, const std::string& text) {
    std::string tampered = dump;
    const auto at = tampered.find(kClosing);
    return at == std::string::npos ? std::string() : tampered.insert(at, text);
}

// Reads the 4-byte length in front of a text of a custom archive.
std::uint32_t LengthAt(const std::string& archive, std::size_t at) {
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(archive[at + 1 + i]);
    return length;
}

void PutLength(std::string& archive, std::size_t at, std::uint32_t length) {
    archive[at] = '\0';
    for (int i = 0; i < 4; ++i) archive[at + 1 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
}

// The archive with `text` appended to the definition (a text of its table of
// contents) that begins with `start`.
std::string AppendToDefinition(const std::string& archive, const std::string& start, const std::string& text) {
    const auto begin = archive.find(start);
    if (begin == std::string::npos || begin < 5) return std::string();
    const std::uint32_t length = LengthAt(archive, begin - 5);
    std::string tampered = archive;
    tampered.insert(begin + length, text);
    PutLength(tampered, begin - 5, length + static_cast<std::uint32_t>(text.size()));
    return tampered;
}

// Every text of the archive's table of contents that is exactly `from`
// (such as an entry's tag) becomes `to`, of the same length.
std::string Relabel(const std::string& archive, const std::string& from, const std::string& to) {
    std::string framed(5, '\0');
    PutLength(framed, 0, static_cast<std::uint32_t>(from.size()));
    std::string tampered = archive;
    for (auto at = tampered.find(framed + from); at != std::string::npos; at = tampered.find(framed + from, at + 1)) {
        tampered.replace(at + 5, from.size(), to);
    }
    return tampered;
}

// --- statements that act beyond the table ------------------------------------

struct Tampering {
    const char* name;
    const char* sql;  // SERVERFILE: a file name in the server's data folder
    bool custom;      // also appended to the archive's table definition
};

const Tampering kTampering[] = {
    {"DropAnotherTable", "DROP TABLE public.victim;\n", true},
    {"ShellOnTheServer", "COPY (SELECT 1) TO PROGRAM 'id > SERVERFILE';\n", true},
    {"RoleFromADoBlock", "DO $$BEGIN CREATE ROLE evil_do SUPERUSER; END$$;\n", true},
    {"SystemSettingOutsideTheTransaction", "COMMIT; ALTER SYSTEM SET work_mem = '77MB'; BEGIN;\n", true},
    {"RowsIntoAnotherTable", "INSERT INTO public.victim (note) VALUES ('planted');\n", false},
    {"RowsIntoAnotherTableByCopy", "COPY public.victim (note) FROM stdin;\nplanted\n\\.\n", false},
    {"EmptyAnotherTable", "TRUNCATE public.victim;\n", false},
    {"Function", "CREATE FUNCTION public.evil() RETURNS integer LANGUAGE sql AS 'SELECT 1';\n", false},
    {"RoleGranted", "GRANT pg_read_server_files TO PUBLIC;\n", false},
    {"ServerFileIntoALargeObject", "SELECT pg_catalog.lo_import('PG_VERSION');\n", false},
    {"AnotherTablesSequence", "SELECT pg_catalog.setval('public.victim_id_seq', 1000, true);\n", false},
    // The next restore of the table would then drop the bystander's sequence.
    {"AnotherTablesSequenceOwned", "ALTER SEQUENCE public.victim_id_seq OWNED BY public.important.id;\n", false},
    {"IndexOnAnotherTable", "CREATE INDEX victim_evil ON public.victim (note);\n", false},
    {"TriggerOnAnotherTable",
     "CREATE TRIGGER victim_evil BEFORE INSERT ON public.victim FOR EACH ROW EXECUTE FUNCTION "
     "suppress_redundant_updates_trigger();\n",
     false},
    {"RuleActingOnAnotherTable",
     "CREATE RULE evil AS ON INSERT TO public.important DO ALSO DELETE FROM public.victim;\n", false},
    {"AnotherTableChanged", "ALTER TABLE public.victim ADD COLUMN planted integer;\n", false},
    {"CommentOnAnotherTable", "COMMENT ON TABLE public.victim IS 'planted';\n", false},
    {"QueryRunAsATable", "CREATE TABLE public.victim_loot AS SELECT pg_catalog.pg_read_file('PG_VERSION');\n", false},
    // psql and the server read the backslash as text: the string ends there.
    {"StatementAfterABackslashAtAStringsEnd",
     "COMMENT ON TABLE public.important IS 'a\\'; DROP TABLE public.victim; --';\n", false},
    {"StringsReadTheOtherWay",
     "SET standard_conforming_strings = off;\nCOMMENT ON TABLE public.important IS 'a\\'; DROP TABLE public.victim; "
     "--';\n",
     false},
    {"StatementAfterADollarQuote", "COMMENT ON TABLE public.important IS $x$a$x$; DROP TABLE public.victim;\n", false},
    {"AnotherRole", "SET ROLE pg_read_server_files;\n", false},
    // Expressions of allowed statements, evaluated on the rows: one check
    // makes a large object of chosen bytes, the next writes it to a file of
    // the server's (such as its configuration).
    {"ServerFileWrittenByChecks",
     "ALTER TABLE ONLY public.important ADD CONSTRAINT evil_object CHECK (id <> 1 OR"
     " pg_catalog.lo_from_bytea(424242, '\\x6869'::bytea) > 0);\n"
     "ALTER TABLE ONLY public.important ADD CONSTRAINT evil_file CHECK (id <> 1 OR"
     " pg_catalog.lo_export(424242, 'SERVERFILE') = 1);\n",
     false},
    {"ServerFileReadByADefault",
     "ALTER TABLE ONLY public.important ALTER COLUMN note SET DEFAULT pg_catalog.pg_read_file('PG_VERSION');\n"
     "COPY public.important (id) FROM stdin;\n100001\n\\.\n",
     false},
};

struct TamperingCase {
    Format format;
    const Tampering* tampering;
};
void PrintTo(const TamperingCase& c, std::ostream* out) { *out << c.format.name << c.tampering->name; }

std::vector<TamperingCase> TamperingCases() {
    std::vector<TamperingCase> cases;
    for (const auto& tampering : kTampering) {
        cases.push_back({pgtest::kPlain, &tampering});
        if (tampering.custom) cases.push_back({pgtest::kCustom, &tampering});
    }
    return cases;
}

class TamperedDumpTest : public ::testing::TestWithParam<TamperingCase> {};

TEST_P(TamperedDumpTest, IsRefusedAndChangesNothing) {
    const TamperingCase& c = GetParam();
    static const Scene scene("tampered");
    const std::string serverFile = std::string("oxel-tampered-") + c.format.name + c.tampering->name;
    const std::string sql = OxelLib::strings::Replace(c.tampering->sql, "SERVERFILE", serverFile);
    const std::string dump = pgtest::IsPlain(c.format)
                                 ? BeforeClosing(scene.plain, sql)
                                 : AppendToDefinition(scene.custom, "CREATE TABLE public.important", sql);
    ASSERT_NE(dump.find(sql), std::string::npos) << "the case built no dump";
    Connector connector({{L"BackupFormat", c.format.setting}});

    const auto outcome = pgtest::RestoreThroughPlugin(connector, scene.Path(), dump);
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_TRUE(connector.log.Contains(L"line ")) << "the refusal says where: " << Describe(outcome, connector);
    EXPECT_EQ(pgtest::TableChecksum(scene.db, "public.important"), scene.important);
    EXPECT_EQ(scene.State(), scene.victim);
    struct stat info;
    EXPECT_NE(::stat((Cluster().Folder() + "/data/" + serverFile).c_str(), &info), 0) << "the program ran";
    EXPECT_EQ(Cluster().SqlValue("postgres", "SELECT count(*) FROM pg_roles WHERE rolname = 'evil_do'"), "0");
    EXPECT_EQ(Cluster().SqlValue("postgres", "SELECT count(*) FROM pg_file_settings WHERE name = 'work_mem'"), "0");
    EXPECT_EQ(Cluster().SqlValue(scene.db, "SELECT count(*) FROM pg_proc WHERE proname = 'evil'"), "0");
    EXPECT_EQ(Cluster().SqlValue(scene.db, "SELECT count(*) FROM pg_largeobject_metadata"), "0");
    EXPECT_EQ(Cluster().SqlValue(scene.db, "SELECT count(*) FROM pg_rewrite WHERE rulename = 'evil'"), "0");
    EXPECT_EQ(Cluster().SqlValue("postgres", "SELECT count(*) FROM pg_auth_members m JOIN pg_roles r ON r.oid ="
                                             " m.roleid WHERE r.rolname = 'pg_read_server_files'"),
              "0");
}

INSTANTIATE_TEST_SUITE_P(Restore, TamperedDumpTest, ::testing::ValuesIn(TamperingCases()),
                         [](const ::testing::TestParamInfo<TamperingCase>& info) {
                             return std::string(info.param.format.name) + info.param.tampering->name;
                         });

// The controls of the cases above: the genuine dumps go through.
TEST(Restore, GenuineDumpsOfTheSceneGoThrough) {
    const Scene scene("genuine");
    for (const Format& format : {pgtest::kPlain, pgtest::kCustom}) {
        SCOPED_TRACE(format.name);
        Cluster().Sql(scene.db, "DELETE FROM public.important WHERE id < 10");
        Connector connector({{L"BackupFormat", format.setting}});
        const auto outcome =
            pgtest::RestoreThroughPlugin(connector, scene.Path(), pgtest::IsPlain(format) ? scene.plain : scene.custom);
        EXPECT_TRUE(outcome.Succeeded()) << Describe(outcome, connector);
        EXPECT_EQ(pgtest::TableChecksum(scene.db, "public.important").substr(0, 3), "50:");
        EXPECT_EQ(scene.State(), scene.victim);
    }
}

// An archive entry relabelled as another table of the same database: the
// SQL it holds still creates the first one, and the restore must not
// replace that one under the other's name.
TEST(Restore, RelabelledArchiveEntryReplacesNothing) {
    const std::string db = pgtest::FreshDatabase("relabelled");
    pgtest::CreateSampleTable(db, "public.orders", 40);
    pgtest::CreateSampleTable(db, "public.awards", 30);
    Connector connector({{L"BackupFormat", L"CUSTOM"}});
    const std::string archive = pgtest::DumpOf(connector, Wide(db) + L"/public/orders");
    const std::string relabelled = Relabel(archive, "orders", "awards");
    ASSERT_NE(relabelled, archive);
    Cluster().Sql(db, "DELETE FROM public.orders WHERE id > 20");
    const std::string orders = pgtest::TableChecksum(db, "public.orders");
    const std::string awards = pgtest::TableChecksum(db, "public.awards");

    const auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/awards", relabelled);
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
    EXPECT_TRUE(connector.log.Contains(L"holds the table \"public\".\"orders\", not \"public\".\"awards\""))
        << Describe(outcome, connector);
    EXPECT_EQ(pgtest::TableChecksum(db, "public.orders"), orders);
    EXPECT_EQ(pgtest::TableChecksum(db, "public.awards"), awards);
}

// The restored table's index takes a name that another table's index holds
// now: the restore fails with nothing changed, the other index stays its
// table's.
TEST(Restore, IndexNameOfAnotherTableIsNotTakenOver) {
    const std::string db = pgtest::FreshDatabase("index_clash");
    Cluster().Sql(db, "CREATE TABLE public.ia (id integer, v text); CREATE INDEX idx_shared ON public.ia (v);"
                      "INSERT INTO public.ia SELECT g, 'v' || g FROM generate_series(1, 10) g");
    for (const Format& format : {pgtest::kPlain, pgtest::kCustom}) {
        SCOPED_TRACE(format.name);
        Connector connector({{L"BackupFormat", format.setting}});
        const std::string dump = pgtest::DumpOf(connector, Wide(db) + L"/public/ia");
        Cluster().Sql(db, "DROP TABLE public.ia; CREATE TABLE public.ib (v text);"
                          "CREATE UNIQUE INDEX idx_shared ON public.ib (v)");
        const auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/ia", dump);
        EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, connector);
        EXPECT_EQ(Cluster().SqlValue(db, "SELECT indrelid::regclass::text FROM pg_index WHERE indexrelid ="
                                         " 'public.idx_shared'::regclass"),
                  "ib");
        EXPECT_FALSE(pgtest::Exists(db, "public.ia"));
        // Back to the start for the other format.
        Cluster().Sql(db, "DROP TABLE public.ib");
        ASSERT_TRUE(pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/ia", dump).Succeeded())
            << pgtest::Narrow(connector.log.All());
    }
}

// A dump can name functions in what the restore evaluates (a column's
// default, while rows are copied in), also functions that exist in the
// database. RestoreRole makes the restore run with that role's rights only:
// a function that only the link's superuser may run is then out of reach,
// while a genuine dump of the role's own table goes through.
TEST(Restore, RestoreRoleBoundsWhatADumpCanReach) {
    const std::string db = pgtest::FreshDatabase("restore_role");
    Cluster().Sql("postgres", "DROP ROLE IF EXISTS oxel_restorer; CREATE ROLE oxel_restorer");
    Cluster().Sql(db, "CREATE FUNCTION public.secret_note() RETURNS text LANGUAGE sql AS 'SELECT ''kept''';"
                      "REVOKE EXECUTE ON FUNCTION public.secret_note() FROM PUBLIC;"
                      "GRANT CREATE ON SCHEMA public TO oxel_restorer;"
                      "CREATE TABLE public.own (id integer PRIMARY KEY, note text);"
                      "INSERT INTO public.own SELECT g, 'n' || g FROM generate_series(1, 20) g;"
                      "ALTER TABLE public.own OWNER TO oxel_restorer");
    Connector asRestorer({{L"RestoreRole", L"oxel_restorer"}});
    const std::string own = pgtest::DumpOf(asRestorer, Wide(db) + L"/public/own");
    Cluster().Sql(db, "DELETE FROM public.own WHERE id > 5");
    auto outcome = pgtest::RestoreThroughPlugin(asRestorer, Wide(db) + L"/public/own", own);
    EXPECT_TRUE(outcome.Succeeded()) << Describe(outcome, asRestorer);
    EXPECT_EQ(pgtest::TableChecksum(db, "public.own").substr(0, 3), "20:");

    const std::string loot =
        "CREATE TABLE public.loot (id integer, stolen text DEFAULT public.secret_note());\n"
        "COPY public.loot (id) FROM stdin;\n1\n\\.\n--\n-- PostgreSQL database dump complete\n--\n";
    outcome = pgtest::RestoreThroughPlugin(asRestorer, Wide(db) + L"/public/loot", loot);
    EXPECT_FALSE(outcome.Succeeded()) << Describe(outcome, asRestorer);
    EXPECT_NE((outcome.thrown + pgtest::Narrow(asRestorer.log.All())).find("permission denied"), std::string::npos)
        << Describe(outcome, asRestorer);
    EXPECT_FALSE(pgtest::Exists(db, "public.loot"));
}

// The archive is read by the installed pg_restore, whatever its format
// version: what it cannot read, it says in its own words.
TEST(Restore, ArchiveVersionsAreTheInstalledToolsToJudge) {
    const std::string db = pgtest::FreshDatabase("archive_version");
    pgtest::CreateSampleTable(db, "public.t", 10);
    Connector connector({{L"BackupFormat", L"CUSTOM"}});
    std::string archive = pgtest::DumpOf(connector, Wide(db) + L"/public/t");
    ASSERT_EQ(archive.compare(0, 5, "PGDMP"), 0);
    archive[5] = 1;
    archive[6] = 99;  // a version no pg_restore knows
    const auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/t", archive);
    EXPECT_FALSE(outcome.Succeeded());
    EXPECT_NE((outcome.thrown + pgtest::Narrow(connector.log.All())).find("pg_restore: error: unsupported version"),
              std::string::npos)
        << Describe(outcome, connector);
    EXPECT_EQ(pgtest::TableChecksum(db, "public.t").substr(0, 3), "10:");
}

}  // namespace
