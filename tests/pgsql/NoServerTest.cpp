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
    const wchar_t* warning;  // a line of severity 1 that must be logged, or nullptr for none
    // A plain restore needs no tool, and nothing reaches the server before
    // the dump has named its table.
    bool opensWithoutServer = false;
};
void PrintTo(const InvocationCase& c, std::ostream* out) { *out << c.name; }

const std::wstring kDumpTail = L"  --table=\"public\".\"t\"  --format=\"plain\" ";
// What every connection string ends with when the link does not say otherwise.
const std::wstring kDefaults = L" connect_timeout = '30' client_encoding = 'UTF8' options = '-c lock_timeout=60000'";

bool IsInvocation(const std::wstring& line) {
    for (const wchar_t* tool : {L"pg_dump ", L"restore ", L"pg_restore "}) {
        if (line.rfind(tool, 0) == 0) return true;
    }
    return false;
}

// OpenFile logs its invocation before anything can fail. The tool is then
// not found (ToolFolder names an empty folder); links whose settings are not
// read name no host, and the default socket has no server behind it.
std::wstring InvocationLine(const Settings& link, FileAccessMode::ID mode, harness::RecordingLog& log, int& opened) {
    const boost::filesystem::path empty = boost::filesystem::path(Cluster().Folder()) / "no-tools";
    boost::filesystem::create_directories(empty);
    pgtest::ScopedEnv path("PATH", empty.string());
    Settings settings = link;
    settings.insert(settings.begin(), {L"ToolFolder", pgtest::Wide(empty.string())});
    Connector connector(settings, false);
    unsigned int handle = 0;
    opened = connector->OpenFile(L"db/public/t", mode, handle);
    std::wstring invocation;
    for (const auto& line : connector.log.Lines()) {
        log.Write(line.severity, line.text.c_str());
        if (invocation.empty() && IsInvocation(line.text)) invocation = line.text;
    }
    return invocation;
}

class InvocationLineTest : public ::testing::TestWithParam<InvocationCase> {};

TEST_P(InvocationLineTest, ShowsSettingsMaskedAndQuoted) {
    const InvocationCase& c = GetParam();
    harness::RecordingLog log;
    int opened = -1;
    EXPECT_EQ(InvocationLine(c.link, c.mode, log, opened), c.expected) << log.All();
    for (const char* secret : {"se'cr\\et", "keyp@ss"}) {
        EXPECT_FALSE(log.Contains(pgtest::Wide(secret))) << secret << " leaked: " << log.All();
    }
    if (c.opensWithoutServer) {
        EXPECT_EQ(opened, Result::Success) << log.All();
        return;
    }
    EXPECT_EQ(opened, Result::Failure) << "no tool and no server: the open fails";
    const auto lines = log.Lines();
    std::vector<std::wstring> warnings;
    bool failureAfterInvocation = false;
    bool invocationSeen = false;
    for (const auto& line : lines) {
        if (line.severity == LogEvent::ActionRequired) warnings.push_back(line.text);
        invocationSeen = invocationSeen || IsInvocation(line.text);
        failureAfterInvocation = failureAfterInvocation || (invocationSeen && line.severity == LogEvent::Error);
    }
    EXPECT_TRUE(failureAfterInvocation) << "the failure is reported: " << log.All();
    if (c.warning == nullptr) {
        EXPECT_TRUE(warnings.empty()) << log.All();
    } else {
        ASSERT_EQ(warnings.size(), 1u) << log.All();
        EXPECT_EQ(warnings[0], c.warning);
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
                       L"pg_dump \"dbname='db' host = '' port = '' user = '' password = '******' sslmode = ''" +
                           kDefaults + L"\"" + kDumpTail,
                       nullptr},
        InvocationCase{"EmptyModificationTimeEqualsInitial",
                       {{L"LinkModifTime", L""}, {L"Host", L"db.example"}},
                       FileAccessMode::Read,
                       L"pg_dump \"dbname='db' host = '' port = '' user = '' password = '******' sslmode = ''" +
                           kDefaults + L"\"" + kDumpTail,
                       nullptr},
        InvocationCase{"EmptySslModeBecomesPrefer", With(kFull, {{L"SSLMode", L""}}), FileAccessMode::Read,
                       kFullPrefix + L" sslmode = 'prefer'" + kDefaults + L"\"" + kDumpTail, nullptr},
        InvocationCase{"SslPartsBackslashesDoubledKeyPasswordMasked",
                       With(kFull, {{L"SSLMode", L"verify-full"},
                                    {L"RootCertificate", L"C:\\certs\\ca.crt"},
                                    {L"ClientCertificate", L"/home/o'neil/client.crt"},
                                    {L"ClientCertificateKey", L"C:\\certs\\client.key"},
                                    {L"SSLPassword", L"keyp@ss"}}),
                       FileAccessMode::Read,
                       kFullPrefix +
                           L" sslmode = 'verify-full' sslrootcert = 'C:\\\\certs\\\\ca.crt' sslcert = "
                           L"'/home/o\\'neil/client.crt' sslkey = 'C:\\\\certs\\\\client.key' sslpassword = '******'" +
                           kDefaults + L"\"" + kDumpTail,
                       nullptr},
        InvocationCase{"WithoutKeyPasswordEndsWithLastCertificatePart",
                       With(kFull, {{L"ClientCertificate", L"/c.crt"}}), FileAccessMode::Read,
                       kFullPrefix + L" sslmode = 'prefer' sslcert = '/c.crt'" + kDefaults + L"\"" + kDumpTail,
                       nullptr},
        InvocationCase{"QuoteInValueCannotAddParameter",
                       With(kFull, {{L"Host", L"h' sslmode='disable"}, {L"SSLMode", L"require"}}),
                       FileAccessMode::Read,
                       L"pg_dump \"dbname='db' host = 'h\\' sslmode=\\'disable' port = '5433' user = 'backup' "
                       L"password = '******' sslmode = 'require'" +
                           kDefaults + L"\"" + kDumpTail,
                       nullptr},
        InvocationCase{"UnknownFormatStaysPlainWithAWarning", With(kFull, {{L"BackupFormat", L"custom"}}),
                       FileAccessMode::Read, kFullPrefix + L" sslmode = 'prefer'" + kDefaults + L"\"" + kDumpTail,
                       L"BackupFormat 'custom' is not known (accepted: SQL, CUSTOM); keeping the plain format"},
        InvocationCase{"TimeoutsFromTheLink", With(kFull, {{L"ConnectTimeout", L"5"}, {L"LockTimeout", L"2.5"}}),
                       FileAccessMode::Read,
                       kFullPrefix +
                           L" sslmode = 'prefer' connect_timeout = '5' client_encoding = 'UTF8' options = '-c "
                           L"lock_timeout=2500'\"" +
                           kDumpTail,
                       nullptr},
        InvocationCase{"ConnectTimeoutInFractionsKeepsTheDefault", With(kFull, {{L"ConnectTimeout", L"0.5"}}),
                       FileAccessMode::Read, kFullPrefix + L" sslmode = 'prefer'" + kDefaults + L"\"" + kDumpTail,
                       L"ConnectTimeout '0.5' is not a whole number of seconds; keeping 30"},
        InvocationCase{"NegativeLockTimeoutKeepsTheDefault", With(kFull, {{L"LockTimeout", L"-1"}}),
                       FileAccessMode::Read, kFullPrefix + L" sslmode = 'prefer'" + kDefaults + L"\"" + kDumpTail,
                       L"LockTimeout '-1' is not a number of seconds; keeping 60000 ms"},
        InvocationCase{"CustomDump", With(kFull, {{L"BackupFormat", L"CUSTOM"}}), FileAccessMode::Read,
                       kFullPrefix + L" sslmode = 'prefer'" + kDefaults +
                           L"\"  --table=\"public\".\"t\"  --format=\"custom\" ",
                       nullptr},
        InvocationCase{"CustomRestore", With(kFull, {{L"BackupFormat", L"CUSTOM"}}), FileAccessMode::Write,
                       L"pg_restore --file=- | restore \"dbname='db' host = 'db.example' port = '5433' user = "
                       L"'backup' password = '******' sslmode = 'prefer'" +
                           kDefaults + L"\"  --table=\"public\".\"t\"  --format=\"custom\" ",
                       nullptr},
        InvocationCase{"PlainRestore", With(kFull, {{L"BackupFormat", L"SQL"}}), FileAccessMode::Write,
                       L"restore \"dbname='db' host = 'db.example' port = '5433' user = 'backup' password = '******' "
                       L"sslmode = 'prefer'" +
                           kDefaults + L"\"" + kDumpTail,
                       nullptr, true}),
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
    EXPECT_EQ(connector->CloseFile(handle), Result::Failure) << "no handle is 0";
    EXPECT_EQ(connector->SeekFile(handle, 0), Result::NotSupported);
    EXPECT_EQ(connector->MoveFile(L"a/b/c", L"a/b/d"), Result::NotSupported);
    EXPECT_EQ(connector->BeginTransaction(), Result::Success);
    EXPECT_EQ(connector->CommitTransaction(), Result::Success);
}

}  // namespace
