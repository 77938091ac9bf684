// plugin-host: loads a storage plug-in as the backup application does and
// drives it from the command line.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "OxelLib/Strings.h"
#include "host/CommandLine.h"
#include "host/Commands.h"
#include "host/Console.h"
#include "host/HostLog.h"
#include "host/InfoCommand.h"
#include "host/Interruption.h"
#include "host/LinkFile.h"
#include "host/Remotes.h"
#include "host/Login.h"
#include "host/PlaceholderClient.h"
#include "host/PluginLoader.h"
#include "host/Staging.h"
#include "host/StoragePool.h"
#include "frame/CloudDescription.h"

// Present only in builds with the leak checker.
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

using OxelLib::strings::UTF8toWstr;

// Ends the process without its exit handlers: the REST SDK's worker threads
// may still be releasing a plug-in's last connection, and the library
// clean-up at exit (OpenSSL's among it) would free what they use. All the
// host wrote is flushed by then.
[[noreturn]] void Leave(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (__lsan_do_leak_check) __lsan_do_leak_check();
    std::_Exit(status);
}

int Refuse(int status, const std::wstring& message) {
    Console::Error(L"plugin-host: " + message);
    return status;
}

void SuggestLogin(const Invocation& run) {
    Console::Error(L"plugin-host: the service no longer accepts the sign-in stored in the link; sign in again: "
                   L"plugin-host --link " +
                   UTF8toWstr(run.linkPath) + L" login " + UTF8toWstr(run.operands.at(0)));
}

// A renewed refresh token that cannot be stored is lost together with the
// old one (the service has already retired it): find out before any
// plug-in runs.
std::optional<int> CheckLink(const Invocation& run, bool mayBeMissing) {
    if (run.linkPath.empty()) return std::nullopt;
    struct stat info {};
    if (!mayBeMissing && ::stat(run.linkPath.c_str(), &info) != 0)
        return Refuse(kExitUsage, L"no link file '" + UTF8toWstr(run.linkPath) +
                                      L"' (login creates one; a run for this link only needs --set)");
    const std::string reason = LinkFile::WhyNotWritable(run.linkPath);
    if (!reason.empty())
        return Refuse(kExitPluginUnavailable, L"the link '" + UTF8toWstr(run.linkPath) + L"' cannot be written: " +
                                                  UTF8toWstr(reason) +
                                                  L"; a renewed sign-in could not be kept, so nothing was done");
    return std::nullopt;
}

std::unique_ptr<LinkFile> OpenLink(const Invocation& run) {
    auto link = run.linkPath.empty() ? std::make_unique<LinkFile>()
                                     : std::make_unique<LinkFile>(run.linkPath, LinkFile::Locking::Exclusive);
    for (const auto& [key, value] : run.settings) link->Override(key, value);
    return link;
}

int RunInfo(const Invocation& run) {
    std::vector<std::string> names = run.operands;
    if (names.empty()) names = InstalledPlugins(run.pluginsDir);
    if (names.empty()) return Refuse(kExitPluginUnavailable, L"no plug-ins found in " + UTF8toWstr(run.pluginsDir));
    // Load them all first: several plug-ins share this one process.
    std::vector<std::unique_ptr<LoadedPlugin>> loaded;
    for (const auto& name : names) loaded.push_back(std::make_unique<LoadedPlugin>(name, run.pluginsDir));
    return ShowInfo(loaded, run.arguments.json);
}

// The plug-in as a remote keeps it: a path made absolute, so that the remote
// works from any folder.
std::string PluginForRemote(const std::string& plugin) {
    if (plugin.find('/') == std::string::npos || plugin[0] == '/') return plugin;
    std::unique_ptr<char, decltype(&std::free)> absolute(::realpath(plugin.c_str(), nullptr), &std::free);
    return absolute ? std::string(absolute.get()) : plugin;
}

int RunRemotes(const Invocation& run) {
    if (!run.operands.empty()) return UsageError("remotes takes no arguments");
    for (const auto& remote : Remotes::List())
        Console::Out(UTF8toWstr(remote.name + "\t" + remote.plugin + "\t" + remote.linkPath));
    return 0;
}

int RunLogin(Invocation run) {
    if (run.operands.size() != 1) return UsageError("login needs exactly one PLUGIN");
    if (!run.remoteName.empty()) {
        if (!run.linkPath.empty()) return UsageError("login takes --link or --name, not both");
        if (!Remotes::ValidName(run.remoteName))
            return UsageError("a remote's name holds letters, digits, _ and - only: " + run.remoteName);
        std::string reason;
        if (!Remotes::MakeFolder(reason)) return Refuse(kExitUsage, UTF8toWstr(reason));
        run.linkPath = Remotes::LinkPathOf(run.remoteName);
    }
    if (run.linkPath.empty()) return UsageError("login needs --link FILE (or --name NAME) to keep the token in");
    if (auto refused = CheckLink(run, true)) return *refused;
    LoadedPlugin plugin(run.operands[0], run.pluginsDir);
    InfoPtr info(plugin.GetPluginInfo());
    const auto params = info->GetPluginAuthParams();
    if (!params) return Refuse(Result::NotSupported, info->GetPluginName() + L" needs no sign-in");
    if (IsPlaceholderClient(params->ClientId)) Console::Error(L"plugin-host: " + PlaceholderClientNote());
    const auto link = OpenLink(run);
    // Stored with the token, by the same save: a failed sign-in makes no remote.
    if (!run.remoteName.empty()) link->Put(Remotes::kPluginKey, PluginForRemote(run.operands[0]));
    return Login(*params, *link, run.login);
}

std::string LinkValue(LinkFile& link, const wchar_t* key) {
    std::wstring value;
    return link.GetValue(key, value) ? OxelLib::strings::WstrToUTF8(value) : std::string();
}

// A plug-in that signs in, without a stored sign-in, would only pass the
// service's refusal on (or fail to reach a service it has no address of).
std::optional<int> CheckSignedIn(const Invocation& run, const IPluginInfo& info, LinkFile& link) {
    if (!info.GetPluginAuthParams() || !LinkValue(link, L"Password").empty()) return std::nullopt;
    const std::wstring linkName = run.linkPath.empty() ? L"FILE" : UTF8toWstr(run.linkPath);
    return Refuse(kExitPluginUnavailable, L"not signed in: run plugin-host --link " + linkName + L" login " +
                                              UTF8toWstr(run.operands.at(0)) +
                                              (run.linkPath.empty() ? L" (and give --link FILE to this run too)"
                                                                    : L""));
}

bool StagesInFiles(const IPluginInfo& info) { return info.GetCategory() == kCloudCategory; }

// Files at once. Only the cloud destinations share a tree out: a data
// source's tree is one transaction of one storage object (PostgreSQL
// restores tables that reference each other together, and reads them
// from one state), which other objects would not be part of.
std::size_t TransfersFor(const IPluginInfo& info, std::size_t asked) { return StagesInFiles(info) ? asked : 1; }

int RunStorage(const Invocation& run) {
    if (auto refused = CheckLink(run, false)) return *refused;
    const auto link = OpenLink(run);
    LoadedPlugin plugin(run.operands[0], run.pluginsDir);
    // Asked for once: whether it signs in, and where it stages.
    const InfoPtr info(plugin.GetPluginInfo());
    if (auto refused = CheckSignedIn(run, *info, *link)) return *refused;
    // Staging in a folder of this run, so that nothing is left behind.
    std::string stagingBase = LinkValue(*link, L"WSTempPath");
    if (stagingBase.empty()) stagingBase = Staging::DefaultBase(std::getenv("TMPDIR"));
    const Staging::RunFolder staging(stagingBase);
    if (!staging.Path().empty()) link->Override("WSTempPath", staging.Path());
    HostLog log(run.verbose);

    IBackupDataWrite* created = nullptr;
    try {
        created = plugin.GetBackupDataWrite(&log, link.get());
    } catch (const std::exception& e) {
        Console::Error(L"plugin-host: the plug-in could not be set up: " + UTF8toWstr(e.what()));
        if (log.SignInRefused() || TellsSignInRefused(UTF8toWstr(e.what()))) SuggestLogin(run);
        return kExitPluginUnavailable;
    }
    int result = Result::Failure;
    {
        // Destroyed before the host exits, also when interrupted: that
        // removes the plug-in's staging files and ends its tools. A first
        // signal waits for the destruction too.
        Interruption::StorageInUse inUse;
        std::unique_ptr<IBackupDataRead, DestroyStorage> storage(created);
        const Interruption::StopTarget stopTarget(created);
        // The workers' objects: the same plug-in, log and link (which takes
        // the renewed tokens of all of them), destroyed before the run's own.
        StoragePool pool(TransfersFor(*info, run.arguments.transfers),
                         [&] { return plugin.GetBackupDataWrite(&log, link.get()); });
        CommandArguments arguments = run.arguments;
        arguments.operands.assign(run.operands.begin() + 1, run.operands.end());
        arguments.pool = &pool;
        arguments.transfer.progress = !run.quiet && Console::ErrorIsTerminal();
        if (StagesInFiles(*info)) arguments.transfer.stagingFolder = staging.Path().empty() ? stagingBase : staging.Path();
        try {
            result = RunStorageCommand(run.command, *created, arguments);
        } catch (const std::exception& e) {
            Console::Error(L"plugin-host: " + UTF8toWstr(e.what()));
            result = Result::Failure;
        }
    }
    if (Interruption::Requested()) return Refuse(Interruption::ExitStatus(), L"interrupted");
    if (result != Result::Success && log.SignInRefused()) SuggestLogin(run);
    if (result == Result::Success && !link->Healthy()) result = Result::Failure;
    return result;
}

int Run(const Invocation& run) {
    try {
        if (run.command == "info") return RunInfo(run);
        if (run.command == "login") return RunLogin(run);
        if (run.command == "remotes") return RunRemotes(run);
        if (!IsStorageCommand(run.command)) return UsageError("unknown command " + run.command);
        return RunStorage(run);
    } catch (const std::exception& e) {
        return Refuse(kExitPluginUnavailable, UTF8toWstr(e.what()));
    }
}

}  // namespace

int main(int argc, char** argv) {
    Console::Initialise();
    Interruption::Install();
    Invocation run;
    int status = 0;
    if (auto done = ParseCommandLine(argc, argv, run)) {
        status = *done;
    } else {
        Console::RouteEcho(run.verbose);
        if (run.pluginsDir.empty()) run.pluginsDir = DefaultPluginsDir();
        if (!run.logFile.empty() && !Console::LogTo(run.logFile)) {
            status = UsageError("cannot open the log file " + run.logFile);
        } else {
            status = Run(run);
            // An unattended run leaves a record of how it ended, also of a success.
            if (!run.logFile.empty())
                Console::Error(L"plugin-host: " + UTF8toWstr(run.command) + L" ended with exit status " +
                               std::to_wstring(status));
        }
    }
    if (!Console::FinishOutput()) {
        Console::Error(L"plugin-host: standard output could not be written");
        if (status == 0) status = Result::Failure;
    }
    Leave(status);
}
