#include "ToolCommand.h"

#include "OxelLib/Strings.h"

namespace {

std::string QuotePatternPart(const std::wstring& name) {
    return "\"" + OxelLib::strings::Replace(OxelLib::strings::WstrToUTF8(name), "\"", "\"\"") + "\"";
}

const char* FormatName(BackupFormat format) { return format == BackupFormat::Custom ? "custom" : "plain"; }

}  // namespace

std::string ToolName(bool dump, BackupFormat format) {
    if (dump) return "pg_dump";
    return format == BackupFormat::Custom ? "pg_restore" : std::string();
}

std::string TablePattern(const std::wstring& schema, const std::wstring& table) {
    return QuotePatternPart(schema) + "." + QuotePatternPart(table);
}

std::vector<std::string> DumpArguments(BackupFormat format, const std::string& connection,
                                       const std::wstring& schema, const std::wstring& table,
                                       const DumpExtras& extras) {
    // -w: fail rather than wait for a password prompt. --strict-names: a
    // pattern that matches no table is an error, not an empty dump.
    // --encoding: names and rows as UTF-8 whatever the database's own
    // encoding, as the patterns are written.
    std::vector<std::string> arguments = {"-d " + connection, "--table=" + TablePattern(schema, table)};
    for (const auto& partition : extras.partitions) {
        arguments.push_back("--table=" + TablePattern(partition.schema, partition.table));
    }
    arguments.insert(arguments.end(),
                     {std::string("--format=") + FormatName(format), "--strict-names", "-w", "--encoding=UTF8"});
    if (extras.lockTimeoutMilliseconds > 0) {
        arguments.push_back("--lock-wait-timeout=" + std::to_string(extras.lockTimeoutMilliseconds));
    }
    if (!extras.snapshot.empty()) arguments.push_back("--snapshot=" + extras.snapshot);
    return arguments;
}

std::wstring InvocationLogLine(bool dump, BackupFormat format, const std::string& maskedConnection,
                               const std::wstring& schema, const std::wstring& table) {
    const std::wstring connection = OxelLib::strings::UTF8toWstr(maskedConnection);
    if (dump) {
        return L"pg_dump \"" + connection + L"\"  --table=" + OxelLib::strings::UTF8toWstr(TablePattern(schema, table)) +
               L"  --format=\"" + OxelLib::strings::UTF8toWstr(FormatName(format)) + L"\" ";
    }
    // The restore runs in the plug-in's own session; a custom archive first
    // goes through pg_restore, which turns it into SQL.
    const std::wstring restore = L"restore \"" + connection + L"\"  --table=" +
                                 OxelLib::strings::UTF8toWstr(TablePattern(schema, table)) + L"  --format=\"" +
                                 OxelLib::strings::UTF8toWstr(FormatName(format)) + L"\" ";
    return format == BackupFormat::Custom ? L"pg_restore --file=- | " + restore : restore;
}
