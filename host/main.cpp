// plugin-host: loads a storage plug-in as the backup application does and
// drives it from the command line.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "OxelLib/Strings.h"
#include "host/Commands.h"
#include "host/Console.h"
#include "host/HostLog.h"
#include "host/LinkFile.h"
#include "host/Login.h"
#include "host/PluginLoader.h"

namespace {

// Exit statuses beyond the storage interface's result codes.
constexpr int kExitUsage = 2;
constexpr int kExitPluginUnavailable = 4;

const char* kUsage = R"(Usage:
  plugin-host [OPTIONS] info [PLUGIN...]
  plugin-host [OPTIONS] COMMAND PLUGIN [ARGUMENTS]

PLUGIN is a deliverable name (yadisk_connector, or short: yadisk), looked up
in the installed plug-ins folder, or a path to a plug-in library. 'info'
without a PLUGIN loads every installed plug-in into this one process.

Commands:
  info [PLUGIN...]             show the plug-in's description and sign-in
                               parameters (the client secret is masked)
  ls PLUGIN [PATH]             list a folder (empty PATH: the root)
  stat PLUGIN PATH             show the attributes of a file or folder
  mkdir PLUGIN PATH            create a folder
  rmdir PLUGIN PATH            delete a folder
  rm PLUGIN PATH               delete a file
  put [-r] PLUGIN LOCAL REMOTE upload a local file; its times are kept.
                               With -r, LOCAL is a folder whose contents
                               go into the folder REMOTE (created when
                               missing), recursively
  get [-r] PLUGIN REMOTE LOCAL download a file (LOCAL may be a folder); the
                               file appears only once complete. With -r,
                               the contents of the folder REMOTE go into
                               the local folder LOCAL. One failed file is
                               reported and the others go on
  login PLUGIN [--browser CMD] [--timeout S]
                               sign in to the service (authorization code
                               with a loopback redirect) and store the
                               refresh token under "Password" in the link;
                               needs --link. CMD, when given, is run with
                               the address to open (default: only printed)
  setattr PLUGIN PATH [--ctime T] [--mtime T]
                               set creation/modification times; T is
                               seconds since 1970 or 2024-01-31T23:59:59Z

Options:
  --link FILE         link settings: a UTF-8 file of key=value lines (proxy,
                      stored token "Password", "WSTempPath", database
                      connection ...). Settings the plug-in renews are written
                      back at once (atomically, mode 0600).
  --set KEY=VALUE     a link setting for this run only (not written back)
  --plugins-dir DIR   where to look plug-ins up by name
                      (default: lib/plugins beside the host's bin folder)
  -r, --recursive     folders with put and get
  --verbose           also show the plug-in's notices (retries and the like)
  --no-progress       never show transfer progress
  -h, --help          this text

Log lines of the plug-in go to standard error as "[severity] text"; the
plug-ins also echo them on standard output.

Exit status: 0 success; the plug-in's result code otherwise (1 failure,
3 not found, 5 end of data, 6 not supported, 7 no space in the staging
folder); 2 wrong usage; 4 the plug-in cannot be loaded or set up.
)";

struct Invocation {
    std::string command;
    std::vector<std::string> operands;
    std::string linkPath;
    std::vector<std::pair<std::string, std::string>> settings;
    std::string pluginsDir;
    bool verbose = false;
    bool progress = true;
    CommandArguments arguments;
    LoginOptions login;
};

int UsageError(const std::string& message) {
    Console::Error(L"plugin-host: " + OxelLib::strings::UTF8toWstr(message));
    Console::Error(L"Try 'plugin-host --help'.");
    return kExitUsage;
}

// Returns an exit status when parsing ends the run.
std::optional<int> Parse(int argc, char** argv, Invocation& run) {
    std::vector<std::string> words(argv + 1, argv + argc);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= words.size()) return std::nullopt;
            return words[++i];
        };
        if (word == "-h" || word == "--help") {
            Console::Out(OxelLib::strings::UTF8toWstr(kUsage));
            return 0;
        }
        if (word == "--link" || word == "--plugins-dir" || word == "--set" || word == "--ctime" || word == "--mtime" ||
            word == "--browser" || word == "--timeout") {
            const auto given = value();
            if (!given) return UsageError(word + " needs a value");
            if (word == "--link") run.linkPath = *given;
            if (word == "--plugins-dir") run.pluginsDir = *given;
            if (word == "--ctime") run.arguments.creationTime = *given;
            if (word == "--mtime") run.arguments.modificationTime = *given;
            if (word == "--browser") run.login.browser = *given;
            if (word == "--timeout") {
                run.login.timeoutSeconds = std::atoi(given->c_str());
                if (run.login.timeoutSeconds <= 0) return UsageError("--timeout needs a number of seconds");
            }
            if (word == "--set") {
                const auto equals = given->find('=');
                if (equals == std::string::npos) return UsageError("--set needs KEY=VALUE");
                run.settings.emplace_back(given->substr(0, equals), given->substr(equals + 1));
            }
        } else if (word == "--verbose") {
            run.verbose = true;
        } else if (word == "--no-progress") {
            run.progress = false;
        } else if (word == "-r" || word == "--recursive") {
            run.arguments.recursive = true;
        } else if (word.size() > 1 && word[0] == '-' && word != "-") {
            return UsageError("unknown option " + word);
        } else if (run.command.empty()) {
            run.command = word;
        } else {
            run.operands.push_back(word);
        }
    }
    if (run.command.empty()) return UsageError("no command given");
    long long ignored = 0;
    for (const auto* time : {&run.arguments.creationTime, &run.arguments.modificationTime})
        if (!time->empty() && !ParseTime(*time, ignored)) return UsageError("not a time: " + *time);
    return std::nullopt;
}

std::size_t OperandsNeeded(const std::string& command) {
    static const std::map<std::string, std::size_t> needed = {
        {"ls", 1}, {"stat", 2}, {"mkdir", 2}, {"rmdir", 2}, {"rm", 2}, {"put", 3}, {"get", 3}, {"setattr", 2}};
    return needed.at(command);
}

int RunInfo(const Invocation& run) {
    std::vector<std::string> names = run.operands;
    if (names.empty()) names = InstalledPlugins(run.pluginsDir);
    if (names.empty()) {
        Console::Error(L"plugin-host: no plug-ins found in " + OxelLib::strings::UTF8toWstr(run.pluginsDir));
        return kExitPluginUnavailable;
    }
    // Load them all first: several plug-ins share this one process.
    std::vector<std::unique_ptr<LoadedPlugin>> loaded;
    for (const auto& name : names) loaded.push_back(std::make_unique<LoadedPlugin>(name, run.pluginsDir));
    for (const auto& plugin : loaded) ShowInfo(*plugin);
    return 0;
}

int RunLogin(const Invocation& run) {
    if (run.operands.size() != 1) return UsageError("login needs exactly one PLUGIN");
    if (run.linkPath.empty()) return UsageError("login needs --link FILE to keep the token in");
    LoadedPlugin plugin(run.operands[0], run.pluginsDir);
    InfoPtr info(plugin.GetPluginInfo());
    const auto params = info->GetPluginAuthParams();
    if (!params) {
        Console::Error(L"plugin-host: " + info->GetPluginName() + L" needs no sign-in");
        return Result::NotSupported;
    }
    LinkFile link(run.linkPath);
    return Login(*params, link, run.login);
}

int RunStorage(const Invocation& run) {
    if (run.operands.size() < OperandsNeeded(run.command) ||
        run.operands.size() > OperandsNeeded(run.command) + (run.command == "ls" ? 1 : 0))
        return UsageError("wrong number of arguments for " + run.command);
    LoadedPlugin plugin(run.operands[0], run.pluginsDir);

    LinkFile link = run.linkPath.empty() ? LinkFile() : LinkFile(run.linkPath);
    for (const auto& [key, value] : run.settings) link.Put(key, value);
    HostLog log(run.verbose);

    IBackupDataWrite* created = nullptr;
    try {
        created = plugin.GetBackupDataWrite(&log, &link);
    } catch (const std::exception& e) {
        Console::Error(L"plugin-host: the plug-in could not be set up: " + OxelLib::strings::UTF8toWstr(e.what()));
        return kExitPluginUnavailable;
    }
    std::unique_ptr<IBackupDataRead, DestroyStorage> storage(created);

    CommandArguments arguments = run.arguments;
    arguments.operands.assign(run.operands.begin() + 1, run.operands.end());
    arguments.transfer.progress = run.progress && Console::ErrorIsTerminal();
    int result = Result::Failure;
    try {
        result = RunStorageCommand(run.command, *created, arguments);
    } catch (const std::exception& e) {
        Console::Error(L"plugin-host: " + OxelLib::strings::UTF8toWstr(e.what()));
        result = Result::Failure;
    }
    storage.reset();
    if (result == Result::Success && !link.Healthy()) result = Result::Failure;
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    Console::Initialise();
    Invocation run;
    if (auto done = Parse(argc, argv, run)) return *done;
    if (run.pluginsDir.empty()) run.pluginsDir = DefaultPluginsDir();
    try {
        if (run.command == "info") return RunInfo(run);
        if (run.command == "login") return RunLogin(run);
        if (!IsStorageCommand(run.command)) return UsageError("unknown command " + run.command);
        return RunStorage(run);
    } catch (const std::exception& e) {
        Console::Error(L"plugin-host: " + OxelLib::strings::UTF8toWstr(e.what()));
        return kExitPluginUnavailable;
    }
}
