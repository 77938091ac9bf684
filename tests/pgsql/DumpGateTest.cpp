// The reading of a dump and its allow-list, without a server: where a
// statement ends must be where the server says it ends (else a statement
// hidden in what looks like a string would run unjudged), whatever pieces
// the bytes come in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DumpGate.h"
#include "SqlScript.h"

namespace {

// What a script came to: its statements, COPY rows and end.
struct Read : SqlScriptEvents {
    std::vector<std::string> statements;
    std::string rows;
    int copies = 0;
    bool OnStatement(const SqlStatement& statement) override {
        statements.push_back(statement.text);
        return true;
    }
    bool OnCopyData(const char* data, std::size_t size) override {
        rows.append(data, size);
        return true;
    }
    bool OnCopyEnd() override {
        ++copies;
        return true;
    }
};

struct Outcome {
    std::vector<std::string> statements;
    std::string rows;
    int copies = 0;
    bool refused = false;
    bool complete = false;
    bool operator==(const Outcome& other) const {
        return statements == other.statements && rows == other.rows && copies == other.copies &&
               refused == other.refused && complete == other.complete;
    }
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    out << (o.refused ? "refused " : "") << (o.complete ? "complete " : "") << o.copies << " copies, rows '" << o.rows
        << "'";
    for (const auto& s : o.statements) out << "\n  [" << s << "]";
    return out;
}

// The script fed in pieces cut at `cuts`.
Outcome ReadInPieces(const std::string& script, const std::vector<std::size_t>& cuts) {
    SqlScript reader;
    Read read;
    Outcome outcome;
    std::size_t from = 0;
    bool going = true;
    for (std::size_t cut : cuts) {
        going = going && reader.Feed(script.data() + from, cut - from, read);
        from = cut;
    }
    going = going && reader.Feed(script.data() + from, script.size() - from, read) && reader.Finish(read);
    outcome.statements = read.statements;
    outcome.rows = read.rows;
    outcome.copies = read.copies;
    outcome.refused = !going;
    outcome.complete = going && reader.Complete();
    return outcome;
}

// Every cut into two pieces, and single bytes, read alike.
Outcome ReadEveryWay(const std::string& script) {
    const Outcome whole = ReadInPieces(script, {});
    for (std::size_t cut = 1; cut < script.size(); ++cut) {
        EXPECT_EQ(ReadInPieces(script, {cut}), whole) << "cut at " << cut;
    }
    std::vector<std::size_t> bytes;
    for (std::size_t at = 1; at < script.size(); ++at) bytes.push_back(at);
    EXPECT_EQ(ReadInPieces(script, bytes), whole) << "byte by byte";
    return whole;
}

const std::string kEnd = "--\n-- PostgreSQL database dump complete\n--\n";

struct Split {
    const char* name;
    std::string script;
    std::vector<std::string> statements;
};
void PrintTo(const Split& c, std::ostream* out) { *out << c.name; }

const Split kSplits[] = {
    {"TwoStatements", "SET a = 1;\nSET b = 2;\n", {"SET a = 1;", "SET b = 2;"}},
    {"SemicolonInAString", "COMMENT ON TABLE s.t IS 'a;b';", {"COMMENT ON TABLE s.t IS 'a;b';"}},
    {"DoubledQuoteInAString", "COMMENT ON TABLE s.t IS 'it''s; fine';", {"COMMENT ON TABLE s.t IS 'it''s; fine';"}},
    // A backslash is text in a standard string: the string ends after it.
    {"BackslashEndsNoStandardString",
     "COMMENT ON TABLE s.t IS 'a\\'; DROP TABLE x; --';\n",
     {"COMMENT ON TABLE s.t IS 'a\\';", "DROP TABLE x;"}},
    {"EscapedQuoteInAnEscapeString",
     "COMMENT ON TABLE s.t IS E'a\\'; DROP TABLE x; --';",
     {"COMMENT ON TABLE s.t IS E'a\\'; DROP TABLE x; --';"}},
    {"EscapedBackslashEndsAnEscapeString",
     "COMMENT ON TABLE s.t IS E'a\\\\'; DROP TABLE x;",
     {"COMMENT ON TABLE s.t IS E'a\\\\';", "DROP TABLE x;"}},
    {"DollarQuotes", "COMMENT ON TABLE s.t IS $x$a;$y$b$$;'$x$;", {"COMMENT ON TABLE s.t IS $x$a;$y$b$$;'$x$;"}},
    {"EmptyDollarTag", "COMMENT ON TABLE s.t IS $$a;$x$$;", {"COMMENT ON TABLE s.t IS $$a;$x$$;"}},
    {"DollarInsideAName", "SELECT a$b$ FROM t; SELECT $1;", {"SELECT a$b$ FROM t;", "SELECT $1;"}},
    {"QuotedName", "CREATE TABLE s.\"a;b\"\"'c\" (id int);", {"CREATE TABLE s.\"a;b\"\"'c\" (id int);"}},
    {"Comments",
     "-- a; b\nSELECT 1 /* c; /* nested; */ d; */ + 2;",
     {"SELECT 1 /* c; /* nested; */ d; */ + 2;"}},
    {"CommentAfterAnOperator", "SELECT 1 +-- c;\n2;", {"SELECT 1 +-- c;\n2;"}},
    {"SemicolonInParentheses", "SELECT (1;2); SELECT 3;", {"SELECT (1;2);", "SELECT 3;"}},
    {"UnicodeString", "COMMENT ON TABLE s.t IS U&'a\\0041;';", {"COMMENT ON TABLE s.t IS U&'a\\0041;';"}},
    {"WordEndingInAPrefixLetter", "SELECT type'x;'; SELECT 1;", {"SELECT type'x;';", "SELECT 1;"}},
    {"BitString", "SELECT B'01;';", {"SELECT B'01;';"}},
};

class SplitTest : public ::testing::TestWithParam<Split> {};

TEST_P(SplitTest, StatementsEndWhereTheServerEndsThem) {
    const Outcome outcome = ReadEveryWay(GetParam().script);
    EXPECT_FALSE(outcome.refused);
    EXPECT_EQ(outcome.statements, GetParam().statements) << outcome;
}

INSTANTIATE_TEST_SUITE_P(Script, SplitTest, ::testing::ValuesIn(kSplits),
                         [](const ::testing::TestParamInfo<Split>& info) { return std::string(info.param.name); });

TEST(Script, CopyRowsEndAtTheirOwnEndLineOnly) {
    const std::string rows = "1\tx\n\\N\t\\\\.\n\\.x\n2\t\\.\n";
    const Outcome outcome = ReadEveryWay("COPY s.t (a, b) FROM stdin;\n" + rows + "\\.\r\nSELECT 1;\n" + kEnd);
    EXPECT_FALSE(outcome.refused) << outcome;
    EXPECT_EQ(outcome.rows, rows);
    EXPECT_EQ(outcome.copies, 1);
    EXPECT_EQ(outcome.statements, (std::vector<std::string>{"COPY s.t (a, b) FROM stdin;", "SELECT 1;"}));
    EXPECT_TRUE(outcome.complete);

    const Outcome atTheEnd = ReadEveryWay("COPY s.t (a) FROM stdin;\n1\n\\.");
    EXPECT_EQ(atTheEnd.copies, 1) << "the end line may be the last of the input";
    EXPECT_EQ(atTheEnd.rows, "1\n");
}

struct Ending {
    const char* name;
    std::string script;
    bool refused;
    bool complete;
};
void PrintTo(const Ending& c, std::ostream* out) { *out << c.name; }

const Ending kEndings[] = {
    {"Whole", "SET a = 1;\n" + kEnd, false, true},
    {"Framed", "\\restrict K1\nSET a = 1;\n" + kEnd + "\\unrestrict K1\n\n-- done\n", false, true},
    {"NoClosingLine", "SET a = 1;\n", false, false},
    {"StatementAfterTheEnd", "SET a = 1;\n" + kEnd + "SET b = 2;\n", false, false},
    {"ClosingLineInsideAString", "COMMENT ON TABLE s.t IS '\n" + kEnd + "';\n", false, false},
    {"CutInsideAString", "SET a = 1;\n" + kEnd + "COMMENT ON TABLE s.t IS 'a", false, false},
    {"CutInsideRows", "COPY s.t (a) FROM stdin;\n1\n" + kEnd, false, false},
    {"FramingWithoutItsEnd", "\\restrict K1\nSET a = 1;\n" + kEnd, false, false},
    {"EndOfAnotherFraming", "\\restrict K1\nSET a = 1;\n" + kEnd + "\\unrestrict K2\n", true, false},
    {"SecondFraming", "\\restrict K1\n\\restrict K2\n", true, false},
    {"MetaCommand", "\\! id\n", true, false},
    {"MetaCommandInsideAStatement", "SELECT 1 \\g\n;", true, false},
    {"MetaCommandAfterTheEnd", "SET a = 1;\n" + kEnd + "\\! id\n", true, false},
    {"TextAfterCopyOnItsLine", "COPY s.t (a) FROM stdin; SELECT 1;\n\\.\n", true, false},
};

class EndingTest : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingTest, WholeDumpsOnlyEndAsPgDumpEndsThem) {
    const Outcome outcome = ReadEveryWay(GetParam().script);
    EXPECT_EQ(outcome.refused, GetParam().refused) << outcome;
    EXPECT_EQ(outcome.complete, GetParam().complete) << outcome;
}

INSTANTIATE_TEST_SUITE_P(Script, EndingTest, ::testing::ValuesIn(kEndings),
                         [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// --- the allow-list ------------------------------------------------------------

// A script read through the gate of s."T", as a restore reads it.
struct Gated {
    explicit Gated(const std::string& script) {
        struct Events : SqlScriptEvents {
            Gated& gated;
            explicit Events(Gated& g) : gated(g) {}
            bool OnStatement(const SqlStatement& s) override {
                gated.last = gated.gate.Judge(s).action;
                return gated.last != DumpGate::Action::Refuse;
            }
            bool OnCopyData(const char*, std::size_t) override { return true; }
            bool OnCopyEnd() override { return true; }
        } events(*this);
        SqlScript reader;
        read = reader.Feed(script.data(), script.size(), events) && reader.Finish(events);
    }
    DumpGate gate{"s", "T"};
    DumpGate::Action last = DumpGate::Action::Skip;
    bool read = false;  // nothing was refused
};

std::string Lines(const std::vector<std::string>& statements) {
    std::string script;
    for (const auto& statement : statements) script += statement + "\n";
    return script;
}

// The verdict on `statement` after the dump created s."T" and ran `before`.
DumpGate::Action Judge(const std::vector<std::string>& before, const std::string& statement) {
    const std::string start = "CREATE TABLE s.\"T\" (id integer);\n" + Lines(before);
    if (!Gated(start).read) return DumpGate::Action::Refuse;
    return Gated(start + statement).last;
}

struct Verdict {
    const char* name;
    std::vector<std::string> before;
    std::string statement;
    DumpGate::Action action;
};
void PrintTo(const Verdict& c, std::ostream* out) { *out << c.name; }

using A = DumpGate::Action;
const std::vector<std::string> kSerial = {"CREATE SEQUENCE s.\"T_id_seq\" AS integer START WITH 1;"};
const std::vector<std::string> kPartition = {"CREATE TABLE s.t_1 (id integer);"};

const Verdict kVerdicts[] = {
    {"Owner", {}, "ALTER TABLE s.\"T\" OWNER TO someone;", A::Run},
    {"OwnerOfAnotherTable", {}, "ALTER TABLE s.t OWNER TO someone;", A::Refuse},
    {"ColumnDefault", {}, "ALTER TABLE ONLY s.\"T\" ALTER COLUMN id SET DEFAULT 1;", A::Run},
    {"TwoChangesAtOnce", {}, "ALTER TABLE s.\"T\" OWNER TO a, ALTER COLUMN id SET DEFAULT 1;", A::Refuse},
    {"RenameTable", {}, "ALTER TABLE s.\"T\" RENAME TO u;", A::Refuse},
    {"MoveToAnotherSchema", {}, "ALTER TABLE s.\"T\" SET SCHEMA public;", A::Refuse},
    {"PrimaryKey", {}, "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT t_pkey PRIMARY KEY (id);", A::Run},
    {"ForeignKey", {}, "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT fk FOREIGN KEY (id) REFERENCES s.u(id);",
     A::ForeignKey},
    {"CommentOnItsForeignKey",
     {"ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT fk FOREIGN KEY (id) REFERENCES s.u(id);"},
     "COMMENT ON CONSTRAINT fk ON s.\"T\" IS 'x';",
     A::ForeignKey},
    {"Index", {}, "CREATE INDEX i ON s.\"T\" USING btree (id);", A::Run},
    {"IndexOnAnotherTable", {}, "CREATE INDEX i ON s.u USING btree (id);", A::Refuse},
    {"IndexConcurrently", {}, "CREATE INDEX CONCURRENTLY i ON s.\"T\" (id);", A::Refuse},
    {"OwnedSequence", kSerial, "ALTER SEQUENCE s.\"T_id_seq\" OWNED BY s.\"T\".id;", A::Run},
    {"SequenceOwnedByAnotherTable", kSerial, "ALTER SEQUENCE s.\"T_id_seq\" OWNED BY s.u.id;", A::Refuse},
    {"SetItsSequence", kSerial, "SELECT pg_catalog.setval('s.\"T_id_seq\"', 5, true);", A::Run},
    {"SetAnotherSequence", kSerial, "SELECT pg_catalog.setval('s.\"t_id_seq\"', 5, true);", A::Refuse},
    {"OtherFunction", {}, "SELECT pg_catalog.pg_sleep(1);", A::Refuse},
    // Expressions in statements that pass run with the restore role's rights.
    {"ServerFileFromACheck", {}, "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT c CHECK (pg_catalog.lo_export(1, 'f') = 1);",
     A::Refuse},
    {"ServerFileFromADefault", {},
     "ALTER TABLE ONLY s.\"T\" ALTER COLUMN id SET DEFAULT (pg_catalog.pg_read_file('f'))::integer;", A::Refuse},
    {"ServerFileFromATableDefinition", {}, "CREATE TABLE s.t_1 (id integer DEFAULT lo_import('f'));", A::Refuse},
    {"QuotedCallOfAServerFileFunction", {},
     "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT c CHECK (pg_catalog.\"lo_export\"(1, 'f') = 1);", A::Refuse},
    {"QueryOfItsOwnInACheck", {},
     "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT c CHECK (pg_catalog.query_to_xml('SELECT 1', true, true, '') IS NOT NULL);",
     A::Refuse},
    {"QueryOfItsOwnThroughATextSearchRewrite", {},
     "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT c CHECK (pg_catalog.ts_rewrite('a'::tsquery, 'SELECT 1') IS NULL);",
     A::Refuse},
    {"OtherSessionsThroughAnAdvisoryLock", {},
     "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT c CHECK (pg_catalog.pg_advisory_lock(1) IS NULL);", A::Refuse},
    {"CallSpelledWithCommentsAndSpaces", {},
     "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT c CHECK (\"pg_catalog\" /* x */ . -- y\n lo_export (1, 'f') = 1);",
     A::Refuse},
    {"NameInUnicodeEscapes", {},
     "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT c CHECK (pg_catalog.U&\"lo_export\"(1, 'f') = 1);", A::Refuse},
    {"SequenceSetByADefault", {},
     "ALTER TABLE ONLY s.\"T\" ALTER COLUMN id SET DEFAULT pg_catalog.setval('s.u_id_seq', 1);", A::Refuse},
    {"OrdinaryFunctionInADefault", {}, "ALTER TABLE ONLY s.\"T\" ALTER COLUMN id SET DEFAULT pg_catalog.abs(-1);",
     A::Run},
    {"TableNamedLikeAFunction", {}, "CREATE TABLE s.lo_items (id integer);", A::Run},
    {"ReferenceToATableNamedLikeAFunction", {},
     "ALTER TABLE ONLY s.\"T\" ADD CONSTRAINT fk FOREIGN KEY (id) REFERENCES s.lo_items(id);", A::ForeignKey},
    {"SearchPathElsewhere", {}, "SELECT pg_catalog.set_config('search_path', 'public', false);", A::Refuse},
    {"AttachItsPartition", kPartition, "ALTER TABLE ONLY s.\"T\" ATTACH PARTITION s.t_1 DEFAULT;", A::Run},
    {"AttachAnotherTable", {}, "ALTER TABLE ONLY s.\"T\" ATTACH PARTITION s.t_1 DEFAULT;", A::Refuse},
    {"JoinItsParent", {}, "ALTER TABLE ONLY s.parent ATTACH PARTITION s.\"T\" DEFAULT;", A::Run},
    {"GrantOnIt", {}, "GRANT SELECT(id) ON TABLE s.\"T\" TO PUBLIC;", A::Run},
    {"GrantOnEverything", {}, "GRANT SELECT ON ALL TABLES IN SCHEMA s TO PUBLIC;", A::Refuse},
    {"GrantARole", {}, "GRANT pg_read_server_files TO someone;", A::Refuse},
    {"RowsOfIt", {}, "COPY s.\"T\" (id) FROM stdin;", A::Copy},
    {"RowsFromAFile", {}, "COPY s.\"T\" (id) FROM '/etc/passwd';", A::Refuse},
    {"RowsOfAnotherTable", {}, "COPY s.u (id) FROM stdin;", A::Refuse},
    {"GrantorSwitch", {}, "SET SESSION AUTHORIZATION someone;", A::SetAuthorization},
    {"StatementUnderAnotherGrantor", {"SET SESSION AUTHORIZATION someone;"}, "ALTER TABLE s.\"T\" OWNER TO x;",
     A::Refuse},
    {"GrantorBack", {"SET SESSION AUTHORIZATION someone;", "GRANT SELECT ON TABLE s.\"T\" TO b;"},
     "RESET SESSION AUTHORIZATION;", A::ResetAuthorization},
    {"OwnTimeout", {}, "SET lock_timeout = 0;", A::Skip},
    {"UnknownSetting", {}, "SET session_replication_role = replica;", A::Refuse},
    {"SecondRelation", {}, "CREATE VIEW s.v AS SELECT 1;", A::Refuse},
    {"Transaction", {}, "COMMIT;", A::Refuse},
};

class VerdictTest : public ::testing::TestWithParam<Verdict> {};

TEST_P(VerdictTest, OnlyWhatBelongsToTheTablePasses) {
    EXPECT_EQ(static_cast<int>(Judge(GetParam().before, GetParam().statement)), static_cast<int>(GetParam().action));
}

INSTANTIATE_TEST_SUITE_P(Gate, VerdictTest, ::testing::ValuesIn(kVerdicts),
                         [](const ::testing::TestParamInfo<Verdict>& info) { return std::string(info.param.name); });

// What the dump created must all belong to the table by its end.
TEST(Gate, CreatedObjectsMustBelongToTheTableByTheEnd) {
    struct Case {
        std::vector<std::string> statements;
        bool belongs;
    } cases[] = {
        {{"CREATE TABLE s.\"T\" (id integer);"}, true},
        {{"CREATE TABLE s.\"T\" (id integer);", "CREATE TABLE s.t_1 (id integer);"}, false},
        {{"CREATE TABLE s.\"T\" (id integer);", "CREATE TABLE s.t_1 (id integer);",
          "ALTER TABLE ONLY s.\"T\" ATTACH PARTITION s.t_1 DEFAULT;"},
         true},
        {{"CREATE TABLE s.\"T\" (id integer);", kSerial[0]}, false},
        {{"CREATE TABLE s.\"T\" (id integer);", kSerial[0], "ALTER SEQUENCE s.\"T_id_seq\" OWNED BY s.\"T\".id;"},
         true},
        {{"CREATE TABLE s.\"T\" (id integer);", "SET SESSION AUTHORIZATION a;"}, false},
    };
    for (const auto& c : cases) {
        const Gated gated(Lines(c.statements));
        ASSERT_TRUE(gated.read) << Lines(c.statements);
        EXPECT_EQ(gated.gate.Unfinished().empty(), c.belongs) << Lines(c.statements) << gated.gate.Unfinished();
    }
}

TEST(Gate, TheFirstRelationMustBeThePathsOwn) {
    for (const char* first : {"CREATE TABLE s.t (id integer);", "CREATE TABLE \"s\".\"T \" (id integer);",
                              "CREATE VIEW s.\"U\" AS SELECT 1;", "CREATE TABLE s.\"T\" AS SELECT 1;",
                              "CREATE INDEX i ON s.\"T\" (id);", "CREATE FOREIGN TABLE s.\"T\" (id integer) SERVER x;"}) {
        const Gated gated(first);
        EXPECT_EQ(static_cast<int>(gated.last), static_cast<int>(DumpGate::Action::Refuse)) << first;
        EXPECT_FALSE(gated.gate.Created()) << first;
    }
}

}  // namespace
