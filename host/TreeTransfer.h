#pragma once
#include <cstdint>
#include <string>

#include "frame/StorageInterface.h"
#include "host/Filters.h"
#include "host/StoragePool.h"
#include "host/Transfer.h"

// Recursive transfers, as with scp and sftp: the target folder receives the
// contents of the source folder and is created when missing. Folders are
// created, files transferred with their times, and one failed file is
// reported while the rest go on. With options.update a file whose two sides
// agree is left alone. Both return 0 when everything arrived and 1 when
// anything failed; `summary` tells what was done. put -r leaves out, by
// name and counted, what is no file or folder (FIFOs, sockets, devices,
// symbolic links to nothing, loops of links); when that is all that went
// wrong it returns kTreeSkippedEntries.
constexpr int kTreeSkippedEntries = 8;

struct TreeSummary {
    std::uint64_t files = 0;      // files transferred
    std::uint64_t bytes = 0;      // their bytes
    std::uint64_t unchanged = 0;  // files left alone (--update)
    std::uint64_t failed = 0;     // files and folders that failed
    std::uint64_t skipped = 0;    // local entries that are no file or folder
    std::uint64_t deleted = 0;    // entries deleted (sync)
};

// Both run on the tree engine (TreeWalk, TreePlan, TreeExecutor); with
// `listFiles` (-v) a line per file goes to standard error.
// `filters` choose what is walked and carried; with a `pool` its number
// of files go at once.
int PutTree(IBackupDataWrite& storage, const std::string& localFolder, const std::wstring& remoteFolder,
            const TransferOptions& options, TreeSummary& summary, bool listFiles = false,
            const Filters& filters = Filters(), StoragePool* pool = nullptr);
int GetTree(IBackupDataWrite& storage, const std::wstring& remoteFolder, const std::string& localFolder,
            const TransferOptions& options, TreeSummary& summary, bool listFiles = false,
            const Filters& filters = Filters(), StoragePool* pool = nullptr);

// A remote path below `folder` (an empty folder is the root).
std::wstring JoinRemote(const std::wstring& folder, const std::wstring& name);
// Whether a name that came from the remote side can be used as one local
// path component: no separators, not empty, not "." or "..".
bool IsSafeLocalName(const std::string& name);
