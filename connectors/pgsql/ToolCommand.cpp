#include "ToolCommand.h"

#include "OxelLib/Strings.h"

namespace {

std::string QuotePatternPart(const std::wstring& name) {
    return "\"" + OxelLib::strings::Replace(OxelLib::strings::toAstr(name), "\"", "\"\"") + "\"";
}

const char* FormatName(BackupFormat format) { return format == BackupFormat::Custom ? "custom" : "plain"; }

}  // namespace

std::string ToolName(bool dump, BackupFormat format) {
    if (dump) return "pg_dump";
    return format == BackupFormat::Plain ? "psql" : "pg_restore";
}

std::string TablePattern(const std::wstring& schema, const std::wstring& table) {
    return QuotePatternPart(schema) + "." + QuotePatternPart(table);
}

std::vector<std::string> ToolArguments(bool dump, BackupFormat format, const std::string& connection,
                                       const std::wstring& schema, const std::wstring& table,
                                       const DumpExtras& extras) {
    // -w everywhere: a tool must fail rather than wait for a password prompt.
    if (dump) {
        // --strict-names: a pattern that matches no table is an error, not an
        // empty dump. --encoding: names and rows as UTF-8 whatever the
        // database's own encoding, as the patterns are written.
        std::vector<std::string> arguments = {"-d " + connection, "--table=" + TablePattern(schema, table)};
        for (const auto& partition : extras.partitions) {
            arguments.push_back("--table=" + TablePattern(partition.schema, partition.table));
        }
        arguments.insert(arguments.end(), {std::string("--format=") + FormatName(format), "--strict-names", "-w",
                                           "--encoding=UTF8"});
        if (extras.lockTimeoutMilliseconds > 0) {
            arguments.push_back("--lock-wait-timeout=" + std::to_string(extras.lockTimeoutMilliseconds));
        }
        if (!extras.snapshot.empty()) arguments.push_back("--snapshot=" + extras.snapshot);
        return arguments;
    }
    if (format == BackupFormat::Plain) {
        // Stop at the first failing statement and exit non-zero; ignore the
        // user's ~/.psqlrc, which could turn autocommit off. The transaction
        // and the restricted mode come from the plug-in's own first lines.
        return {"-X", "-w", "-v", "ON_ERROR_STOP=1", connection};
    }
    // One transaction that also holds the drop of the earlier table (--clean,
    // without CASCADE), so that any failure leaves the earlier table as it
    // was. It also stops at the first error: errors pile up on a pipe nobody
    // reads until the end, and a full pipe would stall the tool.
    return {"-d " + connection, "--format=custom", "--exit-on-error", "-w", "--single-transaction", "--clean",
            "--if-exists"};
}

std::wstring InvocationLogLine(bool dump, BackupFormat format, const std::string& maskedConnection,
                               const std::wstring& schema, const std::wstring& table) {
    const std::wstring connection = OxelLib::strings::toWstr(maskedConnection);
    if (dump) {
        return L"pg_dump \"" + connection + L"\"  --table=" + OxelLib::strings::toWstr(TablePattern(schema, table)) +
               L"  --format=\"" + OxelLib::strings::toWstr(FormatName(format)) + L"\" ";
    }
    if (format == BackupFormat::Custom) {
        return L"pg_restore -d \"" + connection + L"\"  --format=\"custom\" ";
    }
    return L"psql \"" + connection + L"\" ";
}
