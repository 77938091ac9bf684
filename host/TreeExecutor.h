#pragma once
#include <cstddef>
#include <string>

#include "frame/StorageInterface.h"
#include "host/Transfer.h"
#include "host/TreePlan.h"
#include "host/TreeTransfer.h"

// The executor of the tree engine: carries a plan out, one step after
// another (one worker), and reports each step. Deletions come last and are
// left out when anything before them failed: a file that could not be read
// may be the one the destination still holds.
struct TreeSides {
    IBackupDataWrite& storage;
    std::string local;    // the local top
    std::wstring remote;  // the remote top
    bool up;              // the source is local
};

struct ExecutionOptions {
    TransferOptions transfer;
    bool dryRun = false;     // print the plan on standard output, change nothing
    bool listFiles = false;  // -v: a line per file sent or deleted, also off a terminal
    // More deletions than this in a plan, and nothing at all is done.
    std::size_t maxDelete = 0;
};

// 0 when every step succeeded, kTreeSkippedEntries when only entries that
// are no file or folder were left out, 1 otherwise.
int Execute(const Plan& plan, const TreeSides& sides, const ExecutionOptions& options, TreeSummary& summary);
