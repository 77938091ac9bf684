#include "host/Commands.h"

#include <cstdio>
#include <ctime>
#include <cwchar>
#include <map>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/LocalFiles.h"
#include "host/TreeTransfer.h"

namespace {

using OxelLib::strings::UTF8toWstr;

std::wstring Wide(const std::string& text) { return UTF8toWstr(text); }

std::wstring YesNo(bool value) { return value ? L"yes" : L"no"; }

std::wstring Mask(const std::wstring& secret) { return secret.empty() ? L"(none)" : L"******"; }

std::wstring DescribeAttributes(const CFileAttributes& a) {
    std::wstring line = a.IsDirectory() ? L"folder" : L"file";
    if (a.ValidFields & ValidField::Size) line += L"  size " + std::to_wstring(a.Size);
    if (a.ValidFields & ValidField::CreationTime) line += L"  created " + FormatTime(a.CreationTime);
    if (a.ValidFields & ValidField::ModificationTime) line += L"  modified " + FormatTime(a.ModificationTime);
    return line;
}

int List(IBackupDataWrite& storage, const std::wstring& path) {
    std::list<CFileInfo> entries;
    const int result = storage.GetListing(path, entries);
    for (const auto& entry : entries) {
        const auto& a = entry.Attributes;
        wchar_t size[32] = L"-";
        if (a.ValidFields & ValidField::Size) std::swprintf(size, 32, L"%llu", (unsigned long long)a.Size);
        const std::wstring modified =
            (a.ValidFields & ValidField::ModificationTime) ? FormatTime(a.ModificationTime) : L"-";
        wchar_t line[96];
        std::swprintf(line, 96, L"%lc %14ls  %-20ls  ", a.IsDirectory() ? L'd' : L'-', size, modified.c_str());
        Console::Out(line + entry.Name);
    }
    return result;
}

int Stat(IBackupDataWrite& storage, const std::wstring& path) {
    CFileAttributes attributes;
    const int result = storage.GetElementAttributes(path, attributes);
    if (result == Result::Success) Console::Out(path + L": " + DescribeAttributes(attributes));
    return result;
}

int SetAttributes(IBackupDataWrite& storage, const std::wstring& path, const CommandArguments& arguments) {
    CFileAttributes attributes;
    long long seconds = 0;
    if (!arguments.creationTime.empty()) {
        if (!ParseTime(arguments.creationTime, seconds)) return Result::Failure;
        attributes.CreationTime = seconds;
        attributes.ValidFields |= ValidField::CreationTime;
    }
    if (!arguments.modificationTime.empty()) {
        if (!ParseTime(arguments.modificationTime, seconds)) return Result::Failure;
        attributes.ModificationTime = seconds;
        attributes.ValidFields |= ValidField::ModificationTime;
    }
    return storage.SetElementAttributes(path, attributes);
}

}  // namespace

bool ParseTime(const std::string& text, long long& seconds) {
    char* end = nullptr;
    const long long plain = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end != nullptr && *end == '\0') {
        seconds = plain;
        return true;
    }
    std::tm parts{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                    &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &consumed) != 6)
        return false;
    const std::string rest = text.substr(static_cast<std::size_t>(consumed));
    if (!rest.empty() && rest != "Z") return false;
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    seconds = static_cast<long long>(::timegm(&parts));
    return true;
}

std::wstring FormatTime(long long seconds) {
    const std::time_t value = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&value, &parts) == nullptr) return std::to_wstring(seconds);
    wchar_t text[32];
    std::wcsftime(text, 32, L"%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

int ShowInfo(const LoadedPlugin& plugin) {
    InfoPtr info(plugin.GetPluginInfo());
    Console::Out(Wide(plugin.Deliverable()) + L" (" + Wide(plugin.Path()) + L")");
    Console::Out(L"  name:               " + info->GetPluginName());
    Console::Out(L"  version:            " + info->GetPluginVersion());
    Console::Out(L"  features:           " + std::to_wstring(info->GetPluginFeatures()));
    Console::Out(L"  file system type:   " + std::to_wstring(info->GetFileSystemType()));
    Console::Out(L"  category:           " + std::to_wstring(info->GetCategory()));
    Console::Out(L"  seek supported:     " + YesNo(info->IsSeekFileSupported()));
    Console::Out(L"  move supported:     " + YesNo(info->IsMoveFileSupported()));
    Console::Out(L"  configurable:       " + YesNo(info->IsConfigurable()));
    const auto auth = info->GetPluginAuthParams();
    if (!auth) {
        Console::Out(L"  sign-in:            none");
        return Result::Success;
    }
    std::wstring ports;
    for (const auto& port : auth->RedirectPorts) ports += (ports.empty() ? L"" : L" ") + port;
    Console::Out(L"  client id:          " + auth->ClientId);
    Console::Out(L"  client secret:      " + Mask(auth->ClientSecret));
    Console::Out(L"  authorization:      " + auth->AuthorizationEndpoint);
    Console::Out(L"  token endpoint:     " + auth->TokenEndpoint);
    Console::Out(L"  scope:              " + (auth->Scope.empty() ? std::wstring(L"(none)") : auth->Scope));
    Console::Out(L"  redirect ports:     " + ports);
    return Result::Success;
}

bool IsStorageCommand(const std::string& command) {
    static const char* known[] = {"ls", "stat", "mkdir", "rmdir", "rm", "put", "get", "setattr"};
    for (const char* name : known)
        if (command == name) return true;
    return false;
}

int RunStorageCommand(const std::string& command, IBackupDataWrite& storage, const CommandArguments& arguments) {
    const auto& operands = arguments.operands;
    const std::wstring first = operands.empty() ? std::wstring() : Wide(operands[0]);
    if (command == "ls") return List(storage, first);
    if (command == "stat") return Stat(storage, first);
    if (command == "mkdir") return storage.CreateFolder(first);
    if (command == "rmdir") return storage.DeleteFolder(first);
    if (command == "rm") return storage.DeleteFile(first);
    if (command == "setattr") return SetAttributes(storage, first, arguments);
    if (command == "put") {
        if (arguments.recursive && LocalFiles::IsDirectory(operands.at(0)))
            return PutTree(storage, operands[0], Wide(operands.at(1)), arguments.transfer);
        if (LocalFiles::IsDirectory(operands.at(0))) {
            Console::Error(L"[host] '" + first + L"' is a folder: use -r");
            return Result::Failure;
        }
        return PutFile(storage, operands[0], Wide(operands.at(1)), arguments.transfer);
    }
    if (command == "get" && arguments.recursive) return GetTree(storage, first, operands.at(1), arguments.transfer);
    if (command == "get") {
        std::string local = operands.at(1);
        if (LocalFiles::IsDirectory(local)) local += "/" + LocalFiles::BaseName(operands[0]);
        return GetFile(storage, first, local, arguments.transfer);
    }
    return Result::NotSupported;
}
