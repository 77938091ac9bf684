#include "host/Commands.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cwchar>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/FileHash.h"
#include "host/Json.h"
#include "host/LocalFiles.h"
#include "host/Names.h"
#include "host/Progress.h"
#include "host/TreeCommands.h"
#include "host/TreeTransfer.h"

namespace {

using OxelLib::strings::UTF8toWstr;

std::wstring Wide(const std::string& text) { return UTF8toWstr(text); }

int Refuse(const std::wstring& message) {
    Console::Error(L"plugin-host: " + message);
    return Result::Failure;
}

int NotFound(const std::wstring& path) {
    Console::Error(L"plugin-host: '" + path + L"': not found");
    return Result::NotFound;
}

// The code of a command whose plug-in call answered `result` for `path`.
int Finished(int result, const std::wstring& path) { return result == Result::NotFound ? NotFound(path) : result; }

bool IsRoot(const std::wstring& path) { return path.find_first_not_of(L"/\\") == std::wstring::npos; }

bool EndsWithSeparator(const std::wstring& path) {
    return !path.empty() && (path.back() == L'/' || path.back() == L'\\');
}

std::wstring RemoteBaseName(const std::wstring& path) {
    std::wstring trimmed = path;
    while (EndsWithSeparator(trimmed)) trimmed.pop_back();
    const auto slash = trimmed.find_last_of(L"/\\");
    return slash == std::wstring::npos ? trimmed : trimmed.substr(slash + 1);
}

bool Has(const CFileAttributes& a, std::uint8_t field) { return (a.ValidFields & field) != 0; }

std::wstring DescribeAttributes(const CFileAttributes& a) {
    std::wstring line = a.IsDirectory() ? L"folder" : L"file";
    if (Has(a, ValidField::Size)) line += L"  size " + std::to_wstring(a.Size);
    if (Has(a, ValidField::CreationTime)) line += L"  created " + FormatTime(a.CreationTime);
    if (Has(a, ValidField::ModificationTime)) line += L"  modified " + FormatTime(a.ModificationTime);
    const RemoteHash hash = HashOf(a);
    if (hash.Known()) line += L"  " + Wide(hash.algorithm + " " + hash.hex);
    return line;
}

std::wstring JsonElement(const char* nameKey, const std::wstring& name, const CFileAttributes& a) {
    const auto time = [&](std::uint8_t field, std::int64_t seconds) {
        return Has(a, field) ? Json::String(FormatTime(seconds)) : Json::Null();
    };
    const RemoteHash hash = HashOf(a);
    return Json::Object({
        {nameKey, Json::String(name)},
        {"type", Json::String(a.IsDirectory() ? L"folder" : L"file")},
        {"size", Has(a, ValidField::Size) ? Json::Number(static_cast<std::uint64_t>(a.Size)) : Json::Null()},
        {"created", time(ValidField::CreationTime, a.CreationTime)},
        {"modified", time(ValidField::ModificationTime, a.ModificationTime)},
        {"hash", hash.Known() ? Json::String(Wide(hash.algorithm + ":" + hash.hex)) : Json::Null()},
    });
}

std::wstring ListingLine(const std::wstring& name, const CFileAttributes& a) {
    wchar_t size[32] = L"-";
    if (Has(a, ValidField::Size)) std::swprintf(size, 32, L"%llu", (unsigned long long)a.Size);
    const std::wstring modified = Has(a, ValidField::ModificationTime) ? FormatTime(a.ModificationTime) : L"-";
    wchar_t line[96];
    std::swprintf(line, 96, L"%lc %14ls  %-20ls  ", a.IsDirectory() ? L'd' : L'-', size, modified.c_str());
    return line + name;
}

// A folder lists its entries; a file lists itself, as ls does.
int List(IBackupDataWrite& storage, const std::wstring& path, bool json) {
    std::list<CFileInfo> entries;
    CFileAttributes attributes;
    int result = Result::Success;
    if (!IsRoot(path) && (result = storage.GetElementAttributes(path, attributes)) != Result::Success)
        return Finished(result, path);
    if (!IsRoot(path) && !attributes.IsDirectory())
        entries.emplace_back(RemoteBaseName(path), attributes);
    else if ((result = storage.GetListing(path, entries)) != Result::Success)
        return Finished(result, path);
    if (json) {
        std::vector<std::wstring> items;
        for (const auto& entry : entries) items.push_back(JsonElement("name", entry.Name, entry.Attributes));
        Console::Out(Json::Array(items));
    } else {
        for (const auto& entry : entries) Console::Out(ListingLine(entry.Name, entry.Attributes));
    }
    return Result::Success;
}

int Stat(IBackupDataWrite& storage, const std::wstring& path, bool json) {
    CFileAttributes attributes;
    const int result = storage.GetElementAttributes(path, attributes);
    if (result != Result::Success) return Finished(result, path);
    Console::Out(json ? JsonElement("path", path, attributes) : path + L": " + DescribeAttributes(attributes));
    return Result::Success;
}

int SetAttributes(IBackupDataWrite& storage, const std::wstring& path, const CommandArguments& arguments) {
    CFileAttributes attributes;
    int result = storage.GetElementAttributes(path, attributes);
    if (result != Result::Success) return Finished(result, path);
    attributes = CFileAttributes();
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
    return Finished(storage.SetElementAttributes(path, attributes), path);
}

// rm removes files, rmdir empty folders; a tree goes only with rm -r. The
// plug-ins' own deletions take whatever the path names, so the host looks
// first.
int Remove(IBackupDataWrite& storage, const std::wstring& path, bool folderCommand, bool recursive) {
    if (IsRoot(path)) return Refuse(L"refusing to remove the root");
    CFileAttributes attributes;
    int result = storage.GetElementAttributes(path, attributes);
    if (result != Result::Success) return Finished(result, path);
    if (!attributes.IsDirectory()) {
        if (folderCommand) return Refuse(L"'" + path + L"' is not a folder: use rm");
        return Finished(storage.DeleteFile(path), path);
    }
    if (!folderCommand && !recursive)
        return Refuse(L"'" + path + L"' is a folder: use rmdir for an empty folder, rm -r for a whole tree");
    if (!recursive) {
        std::list<CFileInfo> entries;
        if ((result = storage.GetListing(path, entries)) != Result::Success) return Finished(result, path);
        if (!entries.empty()) return Refuse(L"'" + path + L"' is not empty: use rm -r to remove the whole tree");
    }
    return Finished(storage.DeleteFolder(path), path);
}

int Summarise(const wchar_t* verb, int result, const TreeSummary& summary, const CommandArguments& arguments,
              std::chrono::steady_clock::time_point began) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    if (arguments.json) {
        Console::Out(Json::Object({{"files", Json::Number(summary.files)},
                                   {"bytes", Json::Number(summary.bytes)},
                                   {"unchanged", Json::Number(summary.unchanged)},
                                   {"failed", Json::Number(summary.failed)},
                                   {"skipped", Json::Number(summary.skipped)},
                                   {"seconds", Json::Number(seconds)}}));
    }
    if (arguments.transfer.progress || arguments.stats) {
        Console::Error(std::to_wstring(summary.files) + L" files " + verb + L" (" +
                       HumanSize(static_cast<double>(summary.bytes)) + L"), " + std::to_wstring(summary.unchanged) +
                       L" unchanged, " + std::to_wstring(summary.failed) + L" failed, " +
                       std::to_wstring(summary.skipped) + L" skipped, in " +
                       HumanDuration(seconds));
    }
    return result;
}

int Put(IBackupDataWrite& storage, const std::string& local, const std::wstring& remote,
        const CommandArguments& arguments) {
    const auto began = std::chrono::steady_clock::now();
    if (local == "-") return PutFile(storage, local, remote, arguments.transfer).result;
    if (LocalFiles::IsDirectory(local)) {
        if (!arguments.recursive) return Refuse(L"'" + Names::Display(local) + L"' is a folder: use put -r");
        TreeSummary summary;
        const int result = PutTree(storage, local, remote, arguments.transfer, summary, arguments.listFiles, arguments.filters,
                                 arguments.pool);
        return Summarise(L"sent", result, summary, arguments, began);
    }
    // Into a folder, as scp does: "dir/" names one, and so does the path of
    // a remote folder.
    bool intoFolder = EndsWithSeparator(remote);
    RemoteElement known;
    if (!intoFolder) {
        CFileAttributes attributes;
        const int result = storage.GetElementAttributes(remote, attributes);
        if (result == Result::NotFound)
            known.state = RemoteElement::State::Missing;
        else if (result != Result::Success)
            return result;
        else if (attributes.IsDirectory())
            intoFolder = true;
        else
            known = RemoteElement::Of(attributes);
    }
    std::wstring target = remote;
    if (intoFolder) {
        const std::string name = LocalFiles::BaseName(local);
        const std::wstring unfit = Names::WhyNotUploadable(name);
        if (!unfit.empty()) return Refuse(L"'" + Names::Display(name) + L"': " + unfit + L"; give the remote name");
        target = JoinRemote(remote, Wide(name));
    }
    const FileOutcome outcome = PutFile(storage, local, target, arguments.transfer, known);
    if (arguments.listFiles && outcome.result == Result::Success)
        Console::Error(std::wstring(outcome.unchanged ? L"unchanged " : L"send ") + target);
    return outcome.result;
}

int Get(IBackupDataWrite& storage, const std::wstring& remote, const std::string& localGiven,
        const CommandArguments& arguments) {
    const auto began = std::chrono::steady_clock::now();
    if (arguments.recursive) {
        CFileAttributes attributes;
        int result = IsRoot(remote) ? Result::Success : storage.GetElementAttributes(remote, attributes);
        if (result != Result::Success) return Finished(result, remote);
        if (!IsRoot(remote) && !attributes.IsDirectory()) return Refuse(L"'" + remote + L"' is not a folder");
        TreeSummary summary;
        result = GetTree(storage, remote, localGiven, arguments.transfer, summary, arguments.listFiles, arguments.filters,
                                 arguments.pool);
        return Summarise(L"received", result, summary, arguments, began);
    }
    std::string local = localGiven;
    if (local != "-" && LocalFiles::IsDirectory(local)) {
        const std::string name = OxelLib::strings::WstrToUTF8(RemoteBaseName(remote));
        if (!IsSafeLocalName(name)) return Refuse(L"'" + remote + L"' gives no usable local name: name the file");
        local += "/" + name;
    }
    const FileOutcome outcome = GetFile(storage, remote, local, arguments.transfer);
    if (arguments.listFiles && outcome.result == Result::Success)
        Console::Error(std::wstring(outcome.unchanged ? L"unchanged " : L"receive ") + remote);
    return Finished(outcome.result, remote);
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

bool IsStorageCommand(const std::string& command) {
    static const char* known[] = {"ls",      "stat", "mkdir", "rmdir", "rm",  "put", "get",
                                  "setattr", "sync", "check", "cat",   "rcat"};
    for (const char* name : known)
        if (command == name) return true;
    return false;
}

int RunStorageCommand(const std::string& command, IBackupDataWrite& storage, const CommandArguments& arguments) {
    const auto& operands = arguments.operands;
    const std::wstring first = operands.empty() ? std::wstring() : Wide(operands[0]);
    if (command == "ls") return List(storage, first, arguments.json);
    if (command == "stat") return Stat(storage, first, arguments.json);
    if (command == "mkdir") return storage.CreateFolder(first);
    if (command == "rmdir") return Remove(storage, first, true, false);
    if (command == "rm") return Remove(storage, first, false, arguments.recursive);
    if (command == "setattr") return SetAttributes(storage, first, arguments);
    if (command == "put") return Put(storage, operands.at(0), Wide(operands.at(1)), arguments);
    if (command == "get") return Get(storage, first, operands.at(1), arguments);
    if (command == "sync") return SyncTrees(storage, arguments);
    if (command == "cat") return Get(storage, first, "-", arguments);
    if (command == "rcat") return Put(storage, "-", first, arguments);
    if (command == "check") return CheckTrees(storage, arguments);
    return Result::NotSupported;
}
