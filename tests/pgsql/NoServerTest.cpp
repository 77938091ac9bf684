// What the connector decides before any server is involved: settings taken
// from the link, the connection string in its masked log form, attributes.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include "PgTestSupport.h"

namespace {

using pgtest::Connector;
using pgtest::Settings;

struct InvocationCase {
    const char* name;
    Settings link;
    FileAccessMode::ID mode;
    std::wstring expected;
};

const std::wstring kDumpTail = L"  --table=\"public\".\"t\"  --format=\"plain\" ";

// With no tool on the PATH, OpenFile logs its invocation and then fails to
// start it: the line shows the settings without touching any server.
std::wstring InvocationLine(const Settings& link, FileAccessMode::ID mode, harness::RecordingLog& log, int& opened) {
    const boost::filesystem::path empty = boost::filesystem::path(Cluster().Folder()) / "no-tools";
    boost::filesystem::create_directories(empty);
    pgtest::ScopedEnv path("PATH", empty.string());
    Connector connector(link, false);
    unsigned int handle = 0;
    opened = connector->OpenFile(mode == FileAccessMode::Write ? L"db/public" : L"db/public/t", mode, handle);
    for (const auto& line : connector.log.Lines()) log.Write(line.severity, line.text.c_str());
    const auto lines = log.Lines();
    return lines.empty() ? std::wstring() : lines.front().text;
}

class InvocationLineTest : public ::testing::TestWithParam<InvocationCase> {};

TEST_P(InvocationLineTest, ShowsSettingsMaskedAndQuoted) {
    const InvocationCase& c = GetParam();
    harness::RecordingLog log;
    int opened = -1;
    EXPECT_EQ(InvocationLine(c.link, c.mode, log, opened), c.expected) << log.All();
    EXPECT_EQ(opened, Result::Failure) << "no tool on the PATH must fail the open";
    const auto lines = log.Lines();
    ASSERT_GE(lines.size(), 2u) << log.All();
    EXPECT_EQ(lines[0].severity, LogEvent::Information);
    EXPECT_EQ(lines[1].severity, LogEvent::Error) << "the start failure is reported";
    for (const char* secret : {"se'cr\\et", "keyp@ss"}) {
        EXPECT_FALSE(log.Contains(pgtest::Wide(secret))) << secret << " leaked: " << log.All();
    }
}

const Settings kFull = {{L"LinkModifTime", L"7"}, {L"Host", L"db.example"}, {L"Port", L"5433"},
                        {L"User", L"backup"},     {L"Password", L"se'cr\\et"}};

Settings With(Settings base, const Settings& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
}

const std::wstring kFullPrefix =
    L"pg_dump \"dbname='db' host = 'db.example' port = '5433' user = 'backup' password = '******'";

INSTANTIATE_TEST_SUITE_P(
    Settings, InvocationLineTest,
    ::testing::Values(
        InvocationCase{"NoModificationTimeReadsNothing",
                       {{L"Host", L"db.example"}, {L"SSLMode", L"require"}, {L"BackupFormat", L"CUSTOM"}},
                       FileAccessMode::Read,
                       L"pg_dump \"dbname='db' host = '' port = '' user = '' password = '******' sslmode = ''\"" +
                           kDumpTail},
        InvocationCase{"EmptyModificationTimeEqualsInitial",
                       {{L"LinkModifTime", L""}, {L"Host", L"db.example"}},
                       FileAccessMode::Read,
                       L"pg_dump \"dbname='db' host = '' port = '' user = '' password = '******' sslmode = ''\"" +
                           kDumpTail},
        InvocationCase{"EmptySslModeBecomesPrefer", With(kFull, {{L"SSLMode", L""}}), FileAccessMode::Read,
                       kFullPrefix + L" sslmode = 'prefer'\"" + kDumpTail},
        InvocationCase{"SslPartsBackslashesDoubledKeyPasswordMasked",
                       With(kFull, {{L"SSLMode", L"verify-full"},
                                    {L"RootCertificate", L"C:\\certs\\ca.crt"},
                                    {L"ClientCertificate", L"/home/o'neil/client.crt"},
                                    {L"ClientCertificateKey", L"C:\\certs\\client.key"},
                                    {L"SSLPassword", L"keyp@ss"}}),
                       FileAccessMode::Read,
                       kFullPrefix +
                           L" sslmode = 'verify-full' sslrootcert = 'C:\\\\certs\\\\ca.crt' sslcert = "
                           L"'/home/o\\'neil/client.crt' sslkey = 'C:\\\\certs\\\\client.key' sslpassword = '******'\"" +
                           kDumpTail},
        InvocationCase{"WithoutKeyPasswordEndsWithLastCertificatePart",
                       With(kFull, {{L"ClientCertificate", L"/c.crt"}}), FileAccessMode::Read,
                       kFullPrefix + L" sslmode = 'prefer' sslcert = '/c.crt'\"" + kDumpTail},
        InvocationCase{"QuoteInValueCannotAddParameter",
                       With(kFull, {{L"Host", L"h' sslmode='disable"}, {L"SSLMode", L"require"}}),
                       FileAccessMode::Read,
                       L"pg_dump \"dbname='db' host = 'h\\' sslmode=\\'disable' port = '5433' user = 'backup' "
                       L"password = '******' sslmode = 'require'\"" +
                           kDumpTail},
        InvocationCase{"LowerCaseFormatStaysPlain", With(kFull, {{L"BackupFormat", L"custom"}}), FileAccessMode::Read,
                       kFullPrefix + L" sslmode = 'prefer'\"" + kDumpTail},
        InvocationCase{"CustomDump", With(kFull, {{L"BackupFormat", L"CUSTOM"}}), FileAccessMode::Read,
                       kFullPrefix + L" sslmode = 'prefer'\"  --table=\"public\".\"t\"  --format=\"custom\" "},
        InvocationCase{"CustomRestore", With(kFull, {{L"BackupFormat", L"CUSTOM"}}), FileAccessMode::Write,
                       L"pg_restore -d \"dbname='db' host = 'db.example' port = '5433' user = 'backup' password = "
                       L"'******' sslmode = 'prefer'\"  --format=\"custom\" "},
        InvocationCase{"PlainRestore", With(kFull, {{L"BackupFormat", L"SQL"}}), FileAccessMode::Write,
                       L"psql \"dbname='db' host = 'db.example' port = '5433' user = 'backup' password = '******' "
                       L"sslmode = 'prefer'\" "}),
    [](const ::testing::TestParamInfo<InvocationCase>& info) { return std::string(info.param.name); });

TEST(NoServer, AttributesAreFixedAndNeedNoServer) {
    Connector connector({}, false);  // no host, no port: any server access would fail
    const struct {
        std::wstring path;
        std::uint32_t attributes;
    } cases[] = {{L"", 16},
                 {L"sales", 16},
                 {L"sales/public", 16},
                 {L"sales\\public\\orders", 128},
                 {L"missing/none/nothing", 128},
                 {L"sales/public/orders/extra", 16},
                 {L"sales//public///orders", 128}};
    for (const auto& c : cases) {
        CFileAttributes attributes;
        attributes.CreationTime = 42;
        attributes.ValidFields = 0xFF;
        EXPECT_EQ(connector->GetElementAttributes(c.path, attributes), Result::Success);
        EXPECT_EQ(attributes.Attributes, c.attributes) << pgtest::Narrow(c.path);
        EXPECT_EQ(attributes.Size, 9999u);
        EXPECT_EQ(attributes.ValidFields, 0);
        EXPECT_EQ(attributes.CreationTime, 42) << "untouched fields stay";
    }
    EXPECT_TRUE(connector.log.Lines().empty()) << connector.log.All();
}

TEST(NoServer, FileOperationsWithoutOpenTable) {
    Connector connector({}, false);
    unsigned char buffer[16];
    unsigned int size = sizeof buffer;
    const unsigned int handle = 0;
    EXPECT_EQ(connector->ReadFile(buffer, size, handle), Result::Failure);
    EXPECT_EQ(connector->WriteFile(buffer, size, handle), Result::Failure);
    EXPECT_EQ(connector->CloseFile(handle), Result::Success);
    EXPECT_EQ(connector->SeekFile(handle, 0), Result::NotSupported);
    EXPECT_EQ(connector->MoveFile(L"a/b/c", L"a/b/d"), Result::NotSupported);
    EXPECT_EQ(connector->BeginTransaction(), Result::Success);
    EXPECT_EQ(connector->CommitTransaction(), Result::Success);
}

}  // namespace
