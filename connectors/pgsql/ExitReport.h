#pragma once
#include <string>

// The tool's standard-error text with every line marked "ERROR:>", followed
// by its exit value.
std::string ExitReport(const std::string& errors, int exitValue);

// The report when the standard-error text itself could not be read.
std::string UnreadableErrorsReport(int exitValue);
