// What one table's dump covers: the rows of a partitioned table's
// partitions, names and rows of databases in other encodings, and a
// snapshot shared by every table read in one transaction.
#include <gtest/gtest.h>

#include "PgTestSupport.h"
#include "WaitFor.h"

namespace {

using pgtest::Connector;
using pgtest::Wide;

class PartitionTest : public ::testing::TestWithParam<pgtest::Format> {};

std::string Count(const std::string& database, const std::string& table) {
    return Cluster().SqlValue(database, "SELECT count(*) FROM " + table);
}

// A dump of the parent alone holds no rows; restoring it must not take the
// partitions and their rows away.
TEST_P(PartitionTest, DumpHoldsThePartitionsAndRestoreBringsThemBack) {
    const std::string db = pgtest::FreshDatabase("partitions");
    Cluster().Sql(db,
                  "CREATE SCHEMA s;"
                  "CREATE TABLE s.zparent (id integer, v text) PARTITION BY RANGE (id);"
                  "CREATE TABLE s.a_low PARTITION OF s.zparent FOR VALUES FROM (0) TO (10);"
                  "CREATE TABLE s.b_high PARTITION OF s.zparent FOR VALUES FROM (10) TO (100) PARTITION BY RANGE (id);"
                  "CREATE TABLE s.c_sub PARTITION OF s.b_high FOR VALUES FROM (10) TO (50);"
                  "CREATE TABLE s.d_sub PARTITION OF s.b_high FOR VALUES FROM (50) TO (100);"
                  "INSERT INTO s.zparent SELECT g, 'row ' || g FROM generate_series(1, 99) g");
    const std::string whole = pgtest::TableChecksum(db, "s.zparent");
    Connector connector({{L"BackupFormat", GetParam().setting}});
    const std::string dump = pgtest::DumpOf(connector, Wide(db) + L"/s/zparent");
    const std::string sql = pgtest::IsPlain(GetParam()) ? dump : pgtest::ArchiveAsSql(dump);
    for (const char* partition : {"s.a_low", "s.c_sub", "s.d_sub"}) {
        EXPECT_NE(sql.find(std::string("COPY ") + partition + " "), std::string::npos) << partition;
    }

    const std::string copy = pgtest::FreshDatabase("partitions_copy");
    auto outcome = pgtest::RestoreThroughPlugin(connector, Wide(copy) + L"/s/zparent", dump);
    ASSERT_TRUE(outcome.Succeeded()) << outcome.thrown << pgtest::Narrow(connector.log.All());
    EXPECT_EQ(pgtest::TableChecksum(copy, "s.zparent"), whole);
    EXPECT_EQ(Count(copy, "s.c_sub"), "40");

    // Back onto the original, where rows went in the meantime.
    Cluster().Sql(db, "DELETE FROM s.zparent WHERE id % 2 = 0");
    outcome = pgtest::RestoreThroughPlugin(connector, Wide(db) + L"/s/zparent", dump);
    ASSERT_TRUE(outcome.Succeeded()) << outcome.thrown << pgtest::Narrow(connector.log.All());
    EXPECT_EQ(pgtest::TableChecksum(db, "s.zparent"), whole);
    EXPECT_EQ(Count(db, "s.d_sub"), "50");
}

INSTANTIATE_TEST_SUITE_P(Tables, PartitionTest, ::testing::Values(pgtest::kPlain, pgtest::kCustom),
                         [](const ::testing::TestParamInfo<pgtest::Format>& info) { return info.param.name; });

bool Holds(const std::list<CFileInfo>& entries, const std::wstring& name) {
    for (const auto& entry : entries) {
        if (entry.Name == name) return true;
    }
    return false;
}

// A LATIN1 database: names and rows arrive as UTF-8 and go back unchanged.
// (The statements spell the letters with U& escapes, which mean the same in
// any client encoding.)
TEST(Tables, DatabaseInAnotherEncodingRoundTrips) {
    const std::string db = "latin_" + std::to_string(::getpid());
    Cluster().Sql("postgres", "DROP DATABASE IF EXISTS " + db);
    Cluster().Sql("postgres", "CREATE DATABASE " + db + " ENCODING 'LATIN1' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
    Cluster().Sql(db,
                  "CREATE SCHEMA U&\"caf\\00e9\";"
                  "CREATE TABLE U&\"caf\\00e9\".U&\"na\\00efve\" (nom text);"
                  "INSERT INTO U&\"caf\\00e9\".U&\"na\\00efve\" VALUES (U&'cr\\00e8me br\\00fbl\\00e9e')");
    const std::wstring schema = L"caf\u00e9";
    const std::wstring table = L"na\u00efve";
    Connector connector;
    std::list<CFileInfo> schemas, tables;
    ASSERT_EQ(connector->GetListing(Wide(db), schemas), Result::Success) << connector.log.All();
    EXPECT_TRUE(Holds(schemas, schema)) << connector.log.All();
    ASSERT_EQ(connector->GetListing(Wide(db) + L"/" + schema, tables), Result::Success) << connector.log.All();
    EXPECT_TRUE(Holds(tables, table));

    const std::wstring path = Wide(db) + L"/" + schema + L"/" + table;
    const std::string dump = pgtest::DumpOf(connector, path);
    EXPECT_NE(dump.find("cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"), std::string::npos) << "the row as UTF-8";

    const std::string rowIsThere = "SELECT count(*) FROM U&\"caf\\00e9\".U&\"na\\00efve\" WHERE nom = U&'cr\\00e8me br\\00fbl\\00e9e'";
    Cluster().Sql(db, "DELETE FROM U&\"caf\\00e9\".U&\"na\\00efve\"");
    auto outcome = pgtest::RestoreThroughPlugin(connector, path, dump);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.thrown << pgtest::Narrow(connector.log.All());
    EXPECT_EQ(Cluster().SqlValue(db, rowIsThere), "1");

    const std::string utf8 = pgtest::FreshDatabase("latin_copy");
    outcome = pgtest::RestoreThroughPlugin(connector, Wide(utf8) + L"/" + schema + L"/" + table, dump);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.thrown << pgtest::Narrow(connector.log.All());
    EXPECT_EQ(Cluster().SqlValue(utf8, rowIsThere), "1");
}

// Rows written while a transaction's tables are being read belong to no
// table of it: every table comes from the snapshot of the first one read.
TEST(Tables, TablesReadInOneTransactionShareOneSnapshot) {
    const std::string db = pgtest::FreshDatabase("snapshot");
    const std::string other = pgtest::FreshDatabase("snapshot_other");
    pgtest::CreateSampleTable(db, "public.customers", 10);
    pgtest::CreateSampleTable(db, "public.orders", 10);
    pgtest::CreateSampleTable(other, "public.items", 10);
    const std::string late = "INSERT INTO public.customers (id, item) VALUES (1001, 'late customer');"
                             "INSERT INTO public.orders (id, item) VALUES (1001, 'late order')";
    Connector connector;
    ASSERT_EQ(connector->BeginTransaction(), Result::Success);
    const std::string customers = pgtest::DumpOf(connector, Wide(db) + L"/public/customers");
    Cluster().Sql(db, late);
    Cluster().Sql(other, "INSERT INTO public.items (id, item) VALUES (1001, 'late item')");
    const std::string orders = pgtest::DumpOf(connector, Wide(db) + L"/public/orders");
    const std::string customersAgain = pgtest::DumpOf(connector, Wide(db) + L"/public/customers");
    // Another database: its own snapshot, taken when its first table is read.
    const std::string items = pgtest::DumpOf(connector, Wide(other) + L"/public/items");
    ASSERT_EQ(connector->CommitTransaction(), Result::Success);

    EXPECT_NE(customers.find("item ' \\\\ 10"), std::string::npos) << "the dumps hold rows";
    EXPECT_EQ(orders.find("late order"), std::string::npos);
    EXPECT_EQ(customersAgain.find("late customer"), std::string::npos);
    EXPECT_NE(items.find("late item"), std::string::npos);

    const std::string after = pgtest::DumpOf(connector, Wide(db) + L"/public/orders");
    EXPECT_NE(after.find("late order"), std::string::npos) << "after the commit, reads see the present";
}

// The session that holds the shared snapshot waits idle in its transaction
// while the host writes each table out; a database that ends such sessions
// after a short while must not cost the tables read after that.
TEST(Tables, SharedSnapshotOutlivesTheDatabasesIdleTimeout) {
    const std::string db = pgtest::FreshDatabase("idle");
    pgtest::CreateSampleTable(db, "public.first", 10);
    pgtest::CreateSampleTable(db, "public.second", 10);
    Cluster().Sql("postgres", "ALTER DATABASE " + db + " SET idle_in_transaction_session_timeout = '100ms'");
    Connector connector;
    ASSERT_EQ(connector->BeginTransaction(), Result::Success);
    pgtest::DumpOf(connector, Wide(db) + L"/public/first");
    // Well past the time-out: the session is still there, idle.
    EXPECT_TRUE(WaitFor([&] {
        return Cluster().SqlValue(db, "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                                      " AND state = 'idle in transaction'"
                                      " AND now() - state_change > interval '500 milliseconds'") == "1";
    })) << "the snapshot's session was ended";
    std::string second;
    EXPECT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/public/second", second), Result::EndOfData)
        << connector.log.All();
    EXPECT_EQ(connector->CommitTransaction(), Result::Success);
}

}  // namespace
