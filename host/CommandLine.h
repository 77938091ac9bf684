#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/Commands.h"
#include "host/Login.h"

// Exit statuses beyond the storage interface's result codes.
constexpr int kExitUsage = 2;
constexpr int kExitPluginUnavailable = 4;

// One run of plugin-host as the command line asks for it.
struct Invocation {
    std::string command;
    std::vector<std::string> operands;
    std::string linkPath;
    std::vector<std::pair<std::string, std::string>> settings;  // --set, this run only
    std::string pluginsDir;
    std::string remoteName;  // login --name
    bool verbose = false;
    bool quiet = false;
    bool maxDeleteGiven = false;
    std::string logFile;  // --log-file: the standard error lines, appended with their time
    CommandArguments arguments;
    LoginOptions login;
};

// The help text (also the source of the manual page).
const char* UsageText();

// Fills `run` from the arguments; returns an exit status when parsing ends
// the run (help, version, wrong usage).
std::optional<int> ParseCommandLine(int argc, char** argv, Invocation& run);

// Reports wrong usage on standard error and returns kExitUsage.
int UsageError(const std::string& message);
