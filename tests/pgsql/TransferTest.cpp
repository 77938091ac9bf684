// Tables read through pg_dump and written through the plug-in's restore
// session (custom archives by way of pg_restore), as the host drives them,
// against the throwaway cluster.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>

#include "PgTestSupport.h"

namespace {

using pgtest::Connector;
using pgtest::Wide;

using pgtest::Format;

// The SQL a dump stands for, comparable between two runs.
std::string Comparable(const std::string& dump, const Format& format) {
    // A plain dump is SQL already, while a custom archive is binary and has to be turned into SQL
    // first. The restrict key is then taken out of both forms, since pg_dump may pick a new one
    // for each run and two dumps of the same table would otherwise differ.
    return pgtest::WithoutRestrictKey(pgtest::IsPlain(format) ? dump : pgtest::ArchiveAsSql(dump));
}

// Process ids whose command line holds `fragment`.
std::vector<int> ProcessesWith(const std::string& fragment) {
    // An unreadable /proc gives an empty list. The kernel separates the arguments in cmdline with
    // NUL bytes, so a fragment is found only if it lies within one argument.
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = proc != nullptr ? ::readdir(proc) : nullptr) {
        const int pid = std::atoi(entry->d_name);
        // Entries such as "self" or "meminfo" turn into 0 here and are passed over.
        if (pid <= 0) continue;
        std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        // A process that ended since the directory was read, or one that is dead but not yet
        // reaped, gives an empty string and so does not match a non-empty fragment.
        const std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (cmdline.find(fragment) != std::string::npos) pids.push_back(pid);
    }
    if (proc != nullptr) ::closedir(proc);
    return pids;
}

// The parameter carries both spellings of a format: pgDump for the direct pg_dump call and for
// database names, setting for the connector's BackupFormat.
class FormatTest : public ::testing::TestWithParam<Format> {};

TEST_P(FormatTest, DumpEqualsPgDumpAndRestoresRowByRow) {
    const Format& format = GetParam();
    const std::string source = pgtest::FreshDatabase(std::string("dump_") + format.pgDump);
    pgtest::CreateSampleTable(source, "public.orders", 5000);
    Connector connector({{L"BackupFormat", format.setting}});

    std::string dump;
    ASSERT_EQ(pgtest::DumpThroughPlugin(connector, Wide(source) + L"/public/orders", dump), Result::EndOfData)
        << connector.log.All();
    const std::string direct = pgtest::DirectDump(source, "public.orders", format.pgDump);
    const std::string sql = Comparable(dump, format);
    // Two empty results would also compare equal, so this first makes sure that the dump holds the
    // table's rows.
    EXPECT_NE(sql.find("COPY public.orders"), std::string::npos);
    EXPECT_EQ(sql, Comparable(direct, format));

    // The process id keeps this name apart from that of a parallel run. The database is dropped
    // and not created again, so the first round also shows that a restore works when its target
    // database does not exist yet.
    const std::string copy = "copy_" + std::string(format.pgDump) + "_" + std::to_string(::getpid());
    Cluster().Sql("postgres", "DROP DATABASE IF EXISTS " + copy);
    for (int round = 0; round < 2; ++round) {  // the second round replaces the restored table
        unsigned int handle = 0;
        ASSERT_EQ(connector->OpenFile(Wide(copy) + L"/public/orders", FileAccessMode::Write, handle), Result::Success);
        ASSERT_EQ(harness::WriteAll(*connector.storage, handle, dump), Result::Success) << connector.log.All();
        ASSERT_EQ(connector->CloseFile(handle), Result::Success);
        // Checked in both rounds: rows appended to the first round's table, instead of replacing
        // it, would change the checksum.
        EXPECT_EQ(pgtest::TableChecksum(copy, "public.orders"), pgtest::TableChecksum(source, "public.orders"));
    }
    // The checksum text starts with the row count and a colon. Comparing that start with the 5000
    // rows created rules out a match between two equally wrong tables.
    EXPECT_EQ(pgtest::TableChecksum(copy, "public.orders").substr(0, 5), "5000:");
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatTest, ::testing::Values(pgtest::kPlain, pgtest::kCustom),
                         [](const ::testing::TestParamInfo<Format>& info) { return info.param.name; });

TEST(Transfer, DumpLengthExactMultipleOfReadSize) {
    const std::string db = pgtest::FreshDatabase("multiple");
    pgtest::CreateSampleTable(db, "public.orders", 300);
    Connector connector;
    std::string first;
    ASSERT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/public/orders", first), Result::EndOfData);
    const std::size_t length = first.size();
    // The smallest divisor gives the largest chunk that still needs several reads: a length of
    // 9000 gives 4500 and two reads, 35 gives 7 and five reads. A prime length keeps the whole
    // length as its chunk and is read at once. Testing divisors up to the square root is enough,
    // as a composite number has a factor in that range.
    unsigned int chunk = static_cast<unsigned int>(length);
    for (std::size_t divisor = 2; divisor * divisor <= length; ++divisor) {
        if (length % divisor == 0) {
            chunk = static_cast<unsigned int>(length / divisor);
            break;
        }
    }
    ASSERT_EQ(length % chunk, 0u);

    unsigned int handle = 0;
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/orders", FileAccessMode::Read, handle), Result::Success);
    std::vector<unsigned char> buffer(chunk);
    std::size_t total = 0;
    while (total < length) {
        // The size goes in as the room in the buffer and comes back as the bytes delivered, so it
        // is set anew before each read.
        unsigned int size = chunk;
        ASSERT_EQ(connector->ReadFile(buffer.data(), size, handle), Result::Success);
        ASSERT_EQ(size, chunk) << "every read before the end is full";
        total += size;
    }
    // The last full read cannot show that the data is over, because it is not short. The end has
    // to come from one more read that delivers nothing.
    unsigned int size = chunk;
    EXPECT_EQ(connector->ReadFile(buffer.data(), size, handle), Result::EndOfData);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(connector->CloseFile(handle), Result::Success);
}

TEST(Transfer, MissingTableFailsWithToolMessageAndExitCode) {
    const std::string db = pgtest::FreshDatabase("missing");
    Connector connector;
    unsigned int handle = 0;
    // Opening succeeds although the table does not exist; the tool's failure comes to light with
    // the first read.
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/nope", FileAccessMode::Read, handle), Result::Success);
    std::vector<unsigned char> buffer(65536);
    unsigned int size = 65536;
    EXPECT_EQ(connector->ReadFile(buffer.data(), size, handle), Result::Failure);
    const std::wstring expected = L"Failed to dump table nope in the database " + Wide(db) +
                                  L". Error: pg_dump: error: no matching tables were found for pattern";
    EXPECT_TRUE(connector.log.Contains(expected)) << connector.log.All();
    EXPECT_TRUE(connector.log.Contains(L"\nERROR:>\nERROR:> Exit code 1")) << connector.log.All();
    // The read has already reported the failure, so closing this handle still succeeds. A failed
    // restore differs: there the close fails too.
    EXPECT_EQ(connector->CloseFile(handle), Result::Success);
}

// pg_dump's --table takes a pattern: the name must match itself only.
TEST(Transfer, PatternCharactersInNamesSelectExactlyOneTable) {
    const std::string db = pgtest::FreshDatabase("pattern");
    // Each name breaks a different shortcut. As a wildcard, "a*" would also take "ab", "a.b",
    // "aXb" and "a?"; an unquoted dot would split "a.b" into schema and table; "A*" would be
    // folded to lower case; the others hold a quote or regular expression characters.
    const std::vector<std::string> names = {"a*", "ab", "a.b", "aXb", "a?", "q\"t", "(x)|y", "$1", "A*"};
    Cluster().Sql(db, "CREATE SCHEMA \"s.p*\"; CREATE SCHEMA \"sXp1\"");
    for (const auto& name : names) {
        std::string quoted;
        // Within a quoted SQL identifier a double quote is written twice, so q"t becomes q""t.
        for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        // Each table exists in both schemas. "sXp1" is what "s.p*" would match if its dot stood
        // for any character and its star for any run of characters.
        for (const char* schema : {"\"s.p*\"", "\"sXp1\""}) {
            Cluster().Sql(db, std::string("CREATE TABLE ") + schema + ".\"" + quoted + "\" (marker text)");
        }
        // Only the tables in "s.p*" get a row. Its marker shows in the dump which table was read,
        // and the angle brackets make a search match the whole name.
        Cluster().Sql(db, "INSERT INTO \"s.p*\".\"" + quoted + "\" VALUES ('marker<" + name + ">')");
    }
    Connector connector;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        std::string dump;
        ASSERT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/s.p*/" + Wide(name), dump), Result::EndOfData)
            << connector.log.All();
        for (const auto& other : names) {
            // Both sides are truth values: the table's own marker must be there and those of the
            // other eight must not.
            EXPECT_EQ(dump.find("marker<" + other + ">") != std::string::npos, other == name) << other;
        }
        EXPECT_EQ(dump.find("sXp1"), std::string::npos) << "the schema pattern matched another schema";
    }
}

TEST(Transfer, OpeningAnotherTableStopsTheFirstTool) {
    const std::string db = pgtest::FreshDatabase("reopen");
    // The table has to be far larger than one read plus what a pipe holds, so that the tool is
    // still busy writing when the next table is opened.
    pgtest::CreateSampleTable(db, "public.first_big", 200000);
    pgtest::CreateSampleTable(db, "public.second", 50);
    Connector connector;
    unsigned int handle = 0;
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/first_big", FileAccessMode::Read, handle), Result::Success);
    std::vector<unsigned char> buffer(65536);
    unsigned int size = 65536;
    ASSERT_EQ(connector->ReadFile(buffer.data(), size, handle), Result::Success);
    // The name is searched with its double quotes, as it stands in the tool's pattern argument.
    const auto firstTool = ProcessesWith("\"first_big\"");
    ASSERT_EQ(firstTool.size(), 1u) << "the first dump is running";

    // The first handle is not closed before this, so the open itself has to end the running tool.
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/second", FileAccessMode::Read, handle), Result::Success);
    struct stat info;
    // A killed process keeps its /proc entry until its parent has waited for it. As the check
    // follows the open with no delay, the open must have done both by the time it returns.
    EXPECT_NE(::stat(("/proc/" + std::to_string(firstTool[0])).c_str(), &info), 0)
        << "killed and reaped: " << std::ifstream("/proc/" + std::to_string(firstTool[0]) + "/status").rdbuf();
    std::string dump;
    ASSERT_EQ(harness::ReadAll(*connector.storage, handle, dump), Result::EndOfData);
    EXPECT_EQ(pgtest::WithoutRestrictKey(dump),
              pgtest::WithoutRestrictKey(pgtest::DirectDump(db, "public.second", "plain")));
    EXPECT_EQ(connector->CloseFile(handle), Result::Success);
}

// pg_restore gives up on a damaged archive while the host is still writing:
// the write fails with its report instead of a broken-pipe signal ending the
// host.
TEST(Transfer, WriteToEndedToolFailsWithoutKillingTheHost) {
    // The default disposition: an unhandled broken pipe would end this test.
    const auto previous = std::signal(SIGPIPE, SIG_DFL);
    const std::string db = pgtest::FreshDatabase("ended");
    Connector connector({{L"BackupFormat", L"CUSTOM"}});
    unsigned int handle = 0;
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/t", FileAccessMode::Write, handle), Result::Success);
    // The archive signature makes the data pass as a custom archive; the bytes after it are no
    // usable header.
    const std::string damaged = std::string("PGDMP") + std::string(65536, '\x7f');
    int result = Result::Success;
    // Early writes may succeed because the pipe takes them before the tool has ended, so blocks
    // are sent until one fails. The limit of 256 blocks, about 16 MiB, makes the test fail rather
    // than run on if none does.
    for (int i = 0; i < 256 && result == Result::Success; ++i) {
        result = harness::WriteAll(*connector.storage, handle, i == 0 ? damaged : std::string(65536, '\x7f'));
    }
    EXPECT_EQ(result, Result::Failure);
    EXPECT_TRUE(connector.log.Contains(L"Failed to restore table t in the database " + Wide(db) +
                                       L". Error: pg_restore cannot read the archive: "))
        << connector.log.All();
    EXPECT_TRUE(connector.log.Contains(L"ERROR:> Exit code 1")) << connector.log.All();
    EXPECT_THROW(connector->CloseFile(handle), std::exception) << "the restore failed";
    const std::size_t lines = connector.log.Lines().size();
    EXPECT_EQ(connector->CloseFile(handle), Result::Failure) << "the first close ended the handle";
    EXPECT_EQ(connector.log.Lines().size(), lines) << "reported once";
    // A SIGPIPE that was blocked during the write would stay pending and could end the host once
    // unblocked, so surviving the write is not proof enough.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no broken-pipe signal left behind";
    std::signal(SIGPIPE, previous);
}

TEST(Transfer, ZeroLengthWriteReportsWithoutWaitingForTheTool) {
    const std::string db = pgtest::FreshDatabase("zero");
    pgtest::CreateSampleTable(db, "public.t", 10);
    Connector connector;
    std::string dump;
    // The table's own dump serves as input. Cut before its first "COPY ", it holds the statements
    // that lead up to the data but no rows.
    ASSERT_EQ(pgtest::DumpThroughPlugin(connector, Wide(db) + L"/public/t", dump), Result::EndOfData);
    unsigned int handle = 0;
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/t", FileAccessMode::Write, handle), Result::Success);
    // Past the check: the session holds the table and waits for more; this
    // must not block.
    ASSERT_EQ(harness::WriteAll(*connector.storage, handle, dump.substr(0, dump.find("COPY "))), Result::Success);
    unsigned int size = 0;
    const unsigned char nothing = 0;
    EXPECT_EQ(connector->WriteFile(&nothing, size, handle), Result::Failure);
    EXPECT_TRUE(connector.log.Contains(L"Failed to restore table t in the database " + Wide(db) + L". Error: "))
        << connector.log.All();
    EXPECT_EQ(connector->CloseFile(handle), Result::Failure) << "the dump ended early: " << connector.log.All();
    // The ten rows from before the restore are still there, so the replacement of the table was
    // undone as well.
    EXPECT_EQ(pgtest::TableChecksum(db, "public.t").substr(0, 3), "10:") << "rolled back";
}

// A row the server refuses, found when the input ends: CloseFile leaves with
// the server's report, and nothing of the restore stays.
TEST(Transfer, FailedPlainRestoreIsReportedByCloseFile) {
    const std::string db = pgtest::FreshDatabase("badplain");
    Connector connector;
    unsigned int handle = 0;
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/t", FileAccessMode::Write, handle), Result::Success);
    const std::string script =
        "CREATE TABLE public.t (id integer);\nCOPY public.t (id) FROM stdin;\n1\nnot a number\n2\n\\.";
    ASSERT_EQ(harness::WriteAll(*connector.storage, handle, script), Result::Success) << connector.log.All();
    // The exception is caught by hand because its text is checked as well as its type.
    try {
        connector->CloseFile(handle);
        ADD_FAILURE() << "a failed restore must leave CloseFile as an exception";
    } catch (const std::exception& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("invalid input syntax for type integer"), std::string::npos) << text;
        EXPECT_NE(text.find("line 2 of the dump: COPY public.t"), std::string::npos) << text;
    }
    EXPECT_EQ(Cluster().SqlValue(db, "SELECT count(*) FROM pg_class WHERE relname = 't'"), "0")
        << "nothing of the failed restore stays, not even the rows before the error";
    EXPECT_EQ(connector->CloseFile(handle), Result::Failure) << "the first close ended the handle";
}

// One table is open at a time: an open replaces the transfer an earlier
// handle named, and that handle is refused from then on.
TEST(Transfer, AnOpenEndsTheHandleOfTheTableOpenBefore) {
    const std::string db = pgtest::FreshDatabase("handles");
    pgtest::CreateSampleTable(db, "public.a", 3);
    pgtest::CreateSampleTable(db, "public.b", 3);
    Connector connector;
    unsigned int first = 0;
    unsigned int second = 0;
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/a", FileAccessMode::Read, first), Result::Success);
    ASSERT_EQ(connector->OpenFile(Wide(db) + L"/public/b", FileAccessMode::Read, second), Result::Success);
    EXPECT_NE(first, 0u);
    EXPECT_NE(second, 0u);
    EXPECT_NE(first, second);
    unsigned char byte = 0;
    unsigned int size = 1;
    // The old handle must be refused even though another transfer is open, instead of being served
    // from that one.
    EXPECT_EQ(connector->ReadFile(&byte, size, first), Result::Failure);
    EXPECT_EQ(connector->CloseFile(first), Result::Failure);
    std::string dump;
    // Reading to the end here also shows that the refused read and close on the old handle left
    // the second transfer untouched.
    EXPECT_EQ(harness::ReadAll(*connector.storage, second, dump), Result::EndOfData) << connector.log.All();
    EXPECT_NE(dump.find("public.b"), std::string::npos) << "the later table is the one read";
    EXPECT_EQ(connector->CloseFile(second), Result::Success);
}

}  // namespace
