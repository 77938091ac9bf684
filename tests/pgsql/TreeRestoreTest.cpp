// Tables written between BeginTransaction and CommitTransaction (as
// plugin-host put -r does) are restored together: tables that reference each
// other, and views on them, come back in whatever order the files come, in
// the database they came from or in a new one.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <map>

#include "HostProcess.h"
#include "PgTestSupport.h"

namespace {

using pgtest::Connector;
using pgtest::Wide;

// customers <- orders (foreign key) <- order_lines (foreign key), a view on
// orders and customers, and a view on that view.
void CreateShop(const std::string& db) {
    Cluster().Sql(db,
                  "CREATE TABLE public.customers (id serial PRIMARY KEY, name text NOT NULL);"
                  "CREATE TABLE public.orders (id serial PRIMARY KEY,"
                  " customer_id integer NOT NULL REFERENCES public.customers (id), total numeric(10,2));"
                  "CREATE TABLE public.order_lines (order_id integer REFERENCES public.orders (id), item text);"
                  "COMMENT ON CONSTRAINT orders_customer_id_fkey ON public.orders IS 'who ordered';"
                  "CREATE VIEW public.big_orders AS SELECT o.id, c.name FROM public.orders o"
                  " JOIN public.customers c ON c.id = o.customer_id WHERE o.total > 50;"
                  "CREATE VIEW public.big_names AS SELECT name FROM public.big_orders;"
                  "INSERT INTO public.customers (name) SELECT 'customer ' || g FROM generate_series(1, 20) g;"
                  "INSERT INTO public.orders (customer_id, total) SELECT 1 + g % 20, g FROM generate_series(1, 100) g;"
                  "INSERT INTO public.order_lines SELECT 1 + g % 100, 'item ' || g FROM generate_series(1, 300) g");
}

const char* const kTables[] = {"big_names", "big_orders", "customers", "order_lines", "orders"};

// Everything that must come back: rows, the references and the views.
std::string Shop(const std::string& db) {
    std::string state;
    for (const char* table : kTables) state += pgtest::TableChecksum(db, std::string("public.") + table) + ";";
    state += Cluster().SqlValue(db, "SELECT string_agg(conname || ' ' || pg_get_constraintdef(oid) || ' ' ||"
                                    " coalesce(obj_description(oid, 'pg_constraint'), ''), '; ' ORDER BY conname)"
                                    " FROM pg_constraint WHERE contype = 'f'");
    return state;
}

// The tables as plugin-host get -r reads them: one snapshot.
std::map<std::string, std::string> DumpShop(Connector& connector, const std::string& db) {
    std::map<std::string, std::string> dumps;
    EXPECT_EQ(connector->BeginTransaction(), Result::Success);
    for (const char* table : kTables) dumps[table] = pgtest::DumpOf(connector, Wide(db) + L"/public/" + Wide(table));
    EXPECT_EQ(connector->CommitTransaction(), Result::Success) << connector.log.All();
    return dumps;
}

int RestoreShop(Connector& connector, const std::string& db, const std::map<std::string, std::string>& dumps) {
    EXPECT_EQ(connector->BeginTransaction(), Result::Success);
    for (const auto& dump : dumps) {  // in the order of their names, as a tree's files come
        const auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/" + Wide(dump.first),
                                                          dump.second);
        EXPECT_TRUE(outcome.Succeeded()) << dump.first << ": " << outcome.thrown << pgtest::Narrow(connector.log.All());
    }
    return connector->CommitTransaction();
}

class TreeTest : public ::testing::TestWithParam<pgtest::Format> {};

TEST_P(TreeTest, ReferencingTablesAndViewsComeBackInTheirDatabase) {
    const std::string db = pgtest::FreshDatabase("tree_same");
    CreateShop(db);
    const std::string original = Shop(db);
    Connector connector({{L"BackupFormat", GetParam().setting}});
    const auto dumps = DumpShop(connector, db);
    Cluster().Sql(db, "DELETE FROM public.order_lines WHERE order_id > 50; UPDATE public.customers SET name = 'x'");

    EXPECT_EQ(RestoreShop(connector, db, dumps), Result::Success) << connector.log.All();
    EXPECT_EQ(Shop(db), original);
}

TEST_P(TreeTest, ReferencingTablesAndViewsComeBackInANewDatabase) {
    const std::string db = pgtest::FreshDatabase("tree_source");
    CreateShop(db);
    Connector connector({{L"BackupFormat", GetParam().setting}});
    const auto dumps = DumpShop(connector, db);
    const std::string copy = pgtest::FreshDatabase("tree_copy");

    EXPECT_EQ(RestoreShop(connector, copy, dumps), Result::Success) << connector.log.All();
    EXPECT_EQ(Shop(copy), Shop(db));
}

INSTANTIATE_TEST_SUITE_P(Restore, TreeTest, ::testing::Values(pgtest::kPlain, pgtest::kCustom),
                         [](const ::testing::TestParamInfo<pgtest::Format>& info) { return info.param.name; });

// One table of the tree fails: it is left as it was, the others are
// restored. A reference that a restored table's rows break fails the
// commit, and then nothing changes at all.
TEST(Restore, TreeKeepsWhatWentThroughAndChecksReferencesAtTheEnd) {
    const std::string db = pgtest::FreshDatabase("tree_partial");
    CreateShop(db);
    Connector connector;
    auto dumps = DumpShop(connector, db);
    Cluster().Sql(db, "DELETE FROM public.order_lines; UPDATE public.customers SET name = 'changed'");
    const std::string orders = pgtest::TableChecksum(db, "public.orders");

    EXPECT_EQ(connector->BeginTransaction(), Result::Success);
    auto cut = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/orders",
                                            dumps["orders"].substr(0, dumps["orders"].size() / 2));
    EXPECT_FALSE(cut.Succeeded());
    for (const char* table : {"big_names", "big_orders", "customers", "order_lines"}) {
        EXPECT_TRUE(pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/" + Wide(table), dumps[table])
                        .Succeeded())
            << table << pgtest::Narrow(connector.log.All());
    }
    EXPECT_EQ(connector->CommitTransaction(), Result::Success) << connector.log.All();
    EXPECT_EQ(pgtest::TableChecksum(db, "public.orders"), orders);
    EXPECT_EQ(Cluster().SqlValue(db, "SELECT count(*) FROM public.order_lines"), "300");
    EXPECT_EQ(Cluster().SqlValue(db, "SELECT count(*) FROM public.customers WHERE name = 'changed'"), "0");

    // Customers come back without the customer that orders still refer to.
    Cluster().Sql(db, "INSERT INTO public.customers (id, name) VALUES (21, 'new'); UPDATE public.orders SET"
                      " customer_id = 21 WHERE id = 1");
    const std::string before = Shop(db);
    EXPECT_EQ(connector->BeginTransaction(), Result::Success);
    for (const char* table : {"big_names", "big_orders", "customers"}) {
        EXPECT_TRUE(pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/" + Wide(table), dumps[table])
                        .Succeeded())
            << table << pgtest::Narrow(connector.log.All());
    }
    EXPECT_EQ(connector->CommitTransaction(), Result::Failure);
    EXPECT_TRUE(connector.log.Contains(L"orders_customer_id_fkey")) << connector.log.All();
    EXPECT_EQ(Shop(db), before);
}

// A view that depends on a table of the tree but is not restored with it
// would be lost: the commit fails and nothing changes.
TEST(Restore, TreeThatWouldLoseAViewChangesNothing) {
    const std::string db = pgtest::FreshDatabase("tree_view");
    CreateShop(db);
    Connector connector;
    auto dumps = DumpShop(connector, db);
    dumps.erase("big_names");
    Cluster().Sql(db, "UPDATE public.customers SET name = 'changed'");
    const std::string before = Shop(db);
    EXPECT_EQ(connector->BeginTransaction(), Result::Success);
    for (const auto& dump : dumps) {
        pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/public/" + Wide(dump.first), dump.second);
    }
    EXPECT_EQ(connector->CommitTransaction(), Result::Failure);
    EXPECT_TRUE(connector.log.Contains(L"\"public\".\"big_names\" depends on a table of this tree")) << connector.log.All();
    EXPECT_EQ(Shop(db), before);
}

// The whole way, as a user runs it: get -r of a schema, then put -r of the
// folder back into the database.
TEST(Restore, HostPutsBackWhatItGot) {
    const std::string db = pgtest::FreshDatabase("tree_host");
    CreateShop(db);
    const std::string original = Shop(db);
    const boost::filesystem::path folder = boost::filesystem::path(Cluster().Folder()) / ("host-" + db);
    boost::filesystem::create_directories(folder);
    const std::string link = (folder / "pg.link").string();
    std::ofstream(link) << "LinkModifTime=1\nHost=127.0.0.1\nPort=" << Cluster().Port()
                        << "\nUser=" << ThrowawayCluster::User() << "\nPassword=" << Cluster().Password() << "\n";
    const std::string tree = (folder / "public").string();
    harness::HostRun run = harness::RunHost({"--link", link, "get", "-r", "pgsql", db + "/public", tree});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    Cluster().Sql(db, "DELETE FROM public.order_lines; UPDATE public.customers SET name = 'x'");

    run = harness::RunHost({"--link", link, "put", "-r", "pgsql", tree, db + "/public"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Shop(db), original);
}

}  // namespace
