#pragma once
#include <string>
#include <vector>

#include "frame/StorageInterface.h"
#include "host/PluginLoader.h"
#include "host/Transfer.h"

// The subcommands that act on one storage object. Each returns a result
// code of the storage interface (0 success).
struct CommandArguments {
    std::vector<std::string> operands;
    bool recursive = false;
    TransferOptions transfer;
    std::string creationTime;
    std::string modificationTime;
};

int ShowInfo(const LoadedPlugin& plugin);
int RunStorageCommand(const std::string& command, IBackupDataWrite& storage, const CommandArguments& arguments);
bool IsStorageCommand(const std::string& command);

// "2024-01-31T23:59:59Z" or whole seconds since 1970; false when neither.
bool ParseTime(const std::string& text, long long& seconds);
std::wstring FormatTime(long long seconds);
