#pragma once
#include <string>
#include <vector>

#include "frame/StorageInterface.h"
#include "host/Filters.h"
#include "host/PluginLoader.h"
#include "host/Transfer.h"

class StoragePool;

// The subcommands that act on one storage object. Each returns a result
// code of the storage interface (0 success); an element that does not exist
// gives 3 and one line saying so, whatever the command.
struct CommandArguments {
    std::vector<std::string> operands;
    bool recursive = false;
    bool json = false;  // ls, stat and the summary of put -r / get -r as JSON on standard output
    TransferOptions transfer;
    std::string creationTime;
    std::string modificationTime;
    // sync and check
    Filters filters;
    bool fromRemote = false;   // sync REMOTE LOCAL: the remote tree is the source
    bool dryRun = false;       // print the plan, change nothing
    std::size_t maxDelete = kDefaultMaxDelete;
    bool listFiles = false;    // -v: a line per file sent or deleted
    bool stats = false;        // a summary line at the end, also off a terminal
    std::size_t transfers = kDefaultTransfers;  // --transfers: files at once in a tree
    StoragePool* pool = nullptr;  // the workers' storage objects, set up by the run
    static constexpr std::size_t kDefaultTransfers = 4;
    static constexpr std::size_t kDefaultMaxDelete = 100;
};

int RunStorageCommand(const std::string& command, IBackupDataWrite& storage, const CommandArguments& arguments);
bool IsStorageCommand(const std::string& command);

// "2024-01-31T23:59:59Z" or whole seconds since 1970; false when neither.
bool ParseTime(const std::string& text, long long& seconds);
std::wstring FormatTime(long long seconds);
