#pragma once
#include <string>
#include <vector>

#include "BackupFormat.h"

// Which PostgreSQL tool serves a direction and format, and how it is called.

std::string ToolName(bool dump, BackupFormat format);

// pg_dump's --table pattern naming exactly one table: inside double quotes
// every character is literal except '"', which is doubled.
std::string TablePattern(const std::wstring& schema, const std::wstring& table);

// The argument vector after the program name. `connection` holds no secret.
std::vector<std::string> ToolArguments(bool dump, BackupFormat format, const std::string& connection,
                                       const std::wstring& schema, const std::wstring& table);

// The log line of an invocation, made from the masked connection string.
std::wstring InvocationLogLine(bool dump, BackupFormat format, const std::string& maskedConnection,
                               const std::wstring& schema, const std::wstring& table);
