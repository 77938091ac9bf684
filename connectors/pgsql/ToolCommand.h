#pragma once
#include <string>
#include <vector>

#include "BackupFormat.h"

// Which PostgreSQL tool serves a direction and format, and how it is called.

struct TableName {
    std::wstring schema;
    std::wstring table;
};

// What a dump needs beyond the table itself.
struct DumpExtras {
    // Partitions of a partitioned table, named one by one: a dump of the
    // parent alone holds no rows.
    std::vector<TableName> partitions;
    // A snapshot exported by another session, shared by several dumps.
    std::string snapshot;
    // How long the dump may wait for its table locks; 0 for ever.
    long lockTimeoutMilliseconds = 0;
};

// The tool a direction needs: pg_dump for a dump, pg_restore to turn a
// custom archive into SQL for a restore; "" when none (a plain restore runs
// in the plug-in's own session).
std::string ToolName(bool dump, BackupFormat format);

// pg_dump's --table pattern naming exactly one table: inside double quotes
// every character is literal except '"', which is doubled.
std::string TablePattern(const std::wstring& schema, const std::wstring& table);

// pg_dump's argument vector after the program name. `connection` holds no
// secret.
std::vector<std::string> DumpArguments(BackupFormat format, const std::string& connection,
                                       const std::wstring& schema, const std::wstring& table,
                                       const DumpExtras& extras = DumpExtras());

// The log line of an invocation, made from the masked connection string.
std::wstring InvocationLogLine(bool dump, BackupFormat format, const std::string& maskedConnection,
                               const std::wstring& schema, const std::wstring& table);
