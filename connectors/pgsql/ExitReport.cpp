#include "ExitReport.h"

#include "OxelLib/Strings.h"

std::string ExitReport(const std::string& errors, int exitValue) {
    return OxelLib::strings::Replace(errors, "\n", "\nERROR:>") + "\nERROR:> Exit code " + std::to_string(exitValue);
}

std::string UnreadableErrorsReport(int exitValue) {
    return "Error when reading from stderr.\nERROR:> Exit code " + std::to_string(exitValue);
}
