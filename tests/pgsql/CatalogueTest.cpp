// The server's catalogue as a folder tree: listings, creation and drops,
// against the throwaway cluster.
#include <gtest/gtest.h>

#include <algorithm>

#include "PgTestSupport.h"

namespace {

using pgtest::Connector;
using pgtest::Wide;

std::vector<std::wstring> Names(const std::list<CFileInfo>& entries) {
    std::vector<std::wstring> names = harness::EntryNames(entries);
    std::sort(names.begin(), names.end());
    return names;
}

bool Holds(const std::vector<std::wstring>& names, const std::wstring& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool HasRow(const std::vector<std::string>& rows, const std::string& value) {
    return std::find(rows.begin(), rows.end(), value) != rows.end();
}

std::vector<std::string> Databases() { return Cluster().Sql("postgres", "SELECT datname FROM pg_database"); }

std::vector<std::string> Schemas(const std::string& db) {
    return Cluster().Sql(db, "SELECT schema_name FROM information_schema.schemata");
}

std::string QuoteIdent(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

TEST(Catalogue, ListingsShowUserObjectsOnly) {
    const std::string db = pgtest::FreshDatabase("listing");
    Cluster().Sql(db, "CREATE SCHEMA sales; CREATE TABLE sales.orders (id int); "
                      "CREATE VIEW sales.big_orders AS SELECT * FROM sales.orders");
    Connector connector;

    std::list<CFileInfo> databases;
    ASSERT_EQ(connector->GetListing(L"", databases), Result::Success) << connector.log.All();
    const auto dbNames = Names(databases);
    EXPECT_TRUE(Holds(dbNames, Wide(db)));
    EXPECT_TRUE(Holds(dbNames, L"postgres"));
    EXPECT_FALSE(Holds(dbNames, L"template0"));
    EXPECT_FALSE(Holds(dbNames, L"template1"));
    EXPECT_EQ(databases.front().Attributes.Attributes, 16u);

    std::list<CFileInfo> schemas;
    ASSERT_EQ(connector->GetListing(Wide(db), schemas), Result::Success) << connector.log.All();
    EXPECT_EQ(Names(schemas), (std::vector<std::wstring>{L"public", L"sales"}));

    // Entries already in the list stay; tables (views too) are files.
    std::list<CFileInfo> tables(1);
    tables.front().Name = L"kept";
    ASSERT_EQ(connector->GetListing(Wide(db) + L"/sales", tables), Result::Success);
    EXPECT_EQ(Names(tables), (std::vector<std::wstring>{L"big_orders", L"kept", L"orders"}));
    EXPECT_EQ(tables.back().Attributes.Attributes, 128u);
    EXPECT_EQ(tables.back().Attributes.Size, 0u);

    std::list<CFileInfo> deep;
    ASSERT_EQ(connector->GetListing(Wide(db) + L"/sales/orders/extra", deep), Result::Success);
    EXPECT_EQ(Names(deep), (std::vector<std::wstring>{L"big_orders", L"orders"})) << "four parts name the schema";

    std::list<CFileInfo> trailing;
    EXPECT_EQ(connector->GetListing(Wide(db) + L"/", trailing), Result::Success);
    EXPECT_TRUE(trailing.empty()) << "a trailing separator names the schema called ''";
}

// The listings show every database, schema and table, also those the role
// cannot read: the information schema would leave those out without a word.
// A table the role cannot read then fails its dump, loudly.
TEST(Catalogue, ListingsShowWhatTheRoleCannotRead) {
    const std::string db = pgtest::FreshDatabase("restricted");
    Cluster().Sql("postgres", "DROP ROLE IF EXISTS oxel_limited; CREATE ROLE oxel_limited LOGIN PASSWORD 'limited pw'");
    Cluster().Sql(db, "CREATE SCHEMA hidden; CREATE TABLE hidden.secrets (id int);"
                      "CREATE TABLE public.allowed (id int); CREATE TABLE public.denied_a (id int);"
                      "CREATE TABLE public.denied_b (id int); GRANT SELECT ON public.allowed TO oxel_limited");
    Connector connector({{L"User", L"oxel_limited"}, {L"Password", L"limited pw"}});
    std::list<CFileInfo> schemas, tables;
    ASSERT_EQ(connector->GetListing(Wide(db), schemas), Result::Success) << connector.log.All();
    EXPECT_EQ(Names(schemas), (std::vector<std::wstring>{L"hidden", L"public"}));
    ASSERT_EQ(connector->GetListing(Wide(db) + L"/public", tables), Result::Success) << connector.log.All();
    EXPECT_EQ(Names(tables), (std::vector<std::wstring>{L"allowed", L"denied_a", L"denied_b"}));

    std::string dump;
    EXPECT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/public/allowed", dump), Result::EndOfData)
        << connector.log.All();
    EXPECT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/public/denied_a", dump), Result::Failure);
    EXPECT_TRUE(connector.log.Contains(L"permission denied")) << connector.log.All();
}

// Only real templates and databases that take no connections are left out;
// a name that merely holds "template" is a database like any other.
TEST(Catalogue, DatabasesNamedLikeTemplatesAreListed) {
    const std::string withName = pgtest::FreshDatabase("email_templates");
    const std::string closed = pgtest::FreshDatabase("closed");
    Cluster().Sql("postgres", "ALTER DATABASE " + closed + " WITH ALLOW_CONNECTIONS false");
    Connector connector;
    std::list<CFileInfo> databases;
    ASSERT_EQ(connector->GetListing(L"", databases), Result::Success) << connector.log.All();
    const auto names = Names(databases);
    EXPECT_TRUE(Holds(names, Wide(withName)));
    EXPECT_FALSE(Holds(names, Wide(closed)));
    EXPECT_FALSE(Holds(names, L"template0"));
    EXPECT_FALSE(Holds(names, L"template1"));
    Cluster().Sql("postgres", "ALTER DATABASE " + closed + " WITH ALLOW_CONNECTIONS true");
}

TEST(Catalogue, CreateFolderMakesDatabaseAndSchemaOnce) {
    const std::string db = "created_" + std::to_string(::getpid());
    Cluster().Sql("postgres", "DROP DATABASE IF EXISTS " + db);
    Connector connector;

    EXPECT_EQ(connector->CreateFolder(L""), Result::NotFound);
    EXPECT_EQ(connector->CreateFolder(Wide(db) + L"/s1/t1"), Result::Success);
    EXPECT_FALSE(HasRow(Databases(), db)) << "three parts create nothing";

    EXPECT_EQ(connector->CreateFolder(Wide(db)), Result::Success) << connector.log.All();
    EXPECT_TRUE(HasRow(Databases(), db));
    EXPECT_TRUE(connector.log.Contains(L"Database created"));

    connector.log.Clear();
    EXPECT_EQ(connector->CreateFolder(Wide(db) + L"\\s1"), Result::Success) << connector.log.All();
    EXPECT_TRUE(HasRow(Schemas(db), "s1"));
    EXPECT_TRUE(connector.log.Contains(L"Schema created"));
    EXPECT_FALSE(connector.log.Contains(L"Database created")) << "the database existed";

    connector.log.Clear();
    EXPECT_EQ(connector->CreateFolder(Wide(db) + L"/s1"), Result::Success);
    EXPECT_TRUE(connector.log.Lines().empty()) << "both exist: " << connector.log.All();

    EXPECT_EQ(connector->DeleteFolder(Wide(db)), Result::Success) << connector.log.All();
    EXPECT_FALSE(HasRow(Databases(), db));
    connector.log.Clear();
    EXPECT_EQ(connector->DeleteFolder(Wide(db)), Result::Failure);
    EXPECT_TRUE(connector.log.Contains(L"does not exist")) << connector.log.All();
}

// Deleting a table never takes other objects with it: a view on it or
// another table's foreign key stops the drop, and the log names them.
TEST(Catalogue, DeleteFileDropsOnlyTheTableAndNamesWhatStopsIt) {
    const std::string db = pgtest::FreshDatabase("dropfile");
    Cluster().Sql(db, "CREATE TABLE public.gone (id int PRIMARY KEY);"
                      "CREATE VIEW public.gone_view AS SELECT * FROM public.gone;"
                      "CREATE TABLE public.child (gone_id int REFERENCES public.gone (id))");
    const std::string objects = "SELECT count(*) FROM pg_class WHERE relname IN ('gone', 'gone_view', 'child')";
    Connector connector;
    EXPECT_EQ(connector->DeleteFile(Wide(db) + L"/public/gone"), Result::Failure) << connector.log.All();
    EXPECT_EQ(Cluster().SqlValue(db, objects), "3") << "nothing was dropped";
    EXPECT_TRUE(connector.log.Contains(L"view gone_view depends on table gone")) << connector.log.All();
    EXPECT_TRUE(connector.log.Contains(L"constraint child_gone_id_fkey on table child depends on table gone"))
        << connector.log.All();

    // Once nothing depends on them, a view and a table go; a missing one is fine.
    EXPECT_EQ(connector->DeleteFile(Wide(db) + L"/public/gone_view"), Result::Success) << connector.log.All();
    Cluster().Sql(db, "DROP TABLE public.child");
    EXPECT_EQ(connector->DeleteFile(Wide(db) + L"/public/gone"), Result::Success) << connector.log.All();
    EXPECT_EQ(Cluster().SqlValue(db, objects), "0");
    EXPECT_EQ(connector->DeleteFile(Wide(db) + L"/public/gone"), Result::Success);
    EXPECT_EQ(connector->DeleteFile(L"no_such_db/public/gone"), Result::NotFound);
}

TEST(Catalogue, RejectedConnectionIsLoggedLineByLine) {
    Connector connector({{L"Password", L"wrong"}});
    std::list<CFileInfo> entries;
    EXPECT_EQ(connector->GetListing(L"", entries), Result::Failure);
    EXPECT_EQ(connector->CreateFolder(L"anything"), Result::Failure);
    EXPECT_EQ(connector->DeleteFolder(L"anything"), Result::NotFound);
    EXPECT_EQ(connector->DeleteFile(L"postgres/public/x"), Result::NotFound);
    EXPECT_TRUE(entries.empty());
    const auto lines = connector.log.Lines();
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        EXPECT_EQ(line.severity, LogEvent::Error) << pgtest::Narrow(line.text);
        EXPECT_EQ(line.text.find(L'\n'), std::wstring::npos) << "one line per log entry";
    }
    EXPECT_TRUE(connector.log.Contains(L"password authentication failed")) << connector.log.All();
}

// Names come from the host's paths; each must act on exactly the object it
// names. Were any of them spliced into SQL, the canary table would go.
TEST(Catalogue, HostileNamesActOnExactlyTheirObject) {
    const std::string db = pgtest::FreshDatabase("hostile");
    Cluster().Sql(db, "CREATE TABLE public.canary (id int)");
    Cluster().Sql("postgres", "CREATE TABLE IF NOT EXISTS public.canary (id int)");
    const std::string names[] = {
        "x\"; DROP TABLE public.canary; --",
        "it's'; DROP TABLE public.canary; --",
        "semi;colon\" CASCADE; DROP TABLE public.canary CASCADE; --",
        "' OR '1'='1",
    };
    Connector connector;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        ASSERT_EQ(connector->CreateFolder(Wide(db) + L"/" + Wide(name)), Result::Success) << connector.log.All();
        EXPECT_TRUE(HasRow(Schemas(db), name));
        std::list<CFileInfo> schemas;
        ASSERT_EQ(connector->GetListing(Wide(db), schemas), Result::Success);
        EXPECT_TRUE(Holds(Names(schemas), Wide(name)));

        Cluster().Sql(db, "CREATE TABLE " + QuoteIdent(name) + "." + QuoteIdent(name) + " (id int)");
        std::list<CFileInfo> tables;
        ASSERT_EQ(connector->GetListing(Wide(db) + L"/" + Wide(name), tables), Result::Success);
        EXPECT_EQ(Names(tables), std::vector<std::wstring>{Wide(name)});
        EXPECT_EQ(connector->DeleteFile(Wide(db) + L"/" + Wide(name) + L"/" + Wide(name)), Result::Success);
        EXPECT_EQ(Cluster().SqlValue(db, "SELECT count(*) FROM pg_tables WHERE tablename = 'canary'"), "1");

        ASSERT_EQ(connector->CreateFolder(Wide(name)), Result::Success) << connector.log.All();
        EXPECT_TRUE(HasRow(Databases(), name));
        EXPECT_EQ(connector->DeleteFolder(Wide(name)), Result::Success) << connector.log.All();
        EXPECT_FALSE(HasRow(Databases(), name));
    }
    EXPECT_EQ(Cluster().SqlValue(db, "SELECT count(*) FROM pg_tables WHERE tablename = 'canary'"), "1");
    EXPECT_EQ(Cluster().SqlValue("postgres", "SELECT count(*) FROM pg_tables WHERE tablename = 'canary'"), "1");
}

}  // namespace
