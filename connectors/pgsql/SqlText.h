#pragma once
#include <cstddef>
#include <string>

// Names as SQL writes them, and pieces of a dump fit for a log line.

// "name" with every '"' doubled: one identifier whatever it holds.
std::string QuoteSqlIdentifier(const std::string& name);

// "schema"."table"
std::string QualifiedName(const std::string& schema, const std::string& table);

// Reads one identifier of `text` at `at` as the server would: a quoted one
// with "" for '"', or an unquoted one folded to lower case. Moves `at`
// behind it. 1: read; 0: the text ends before the identifier does; -1: no
// identifier there.
int ReadIdentifier(const std::string& text, std::size_t& at, std::string& name);

// The start of a piece of dump for a log line: at most 60 bytes, control
// characters shown as '?'.
std::string Excerpt(const std::string& text);
