#pragma once
#include <cstddef>
#include <string>

#include "frame/StorageInterface.h"
#include "host/StoragePool.h"
#include "host/Transfer.h"
#include "host/TreePlan.h"
#include "host/TreeTransfer.h"

// The executor of the tree engine: carries a plan out, reading its steps
// back one at a time, and reports each step. Folders and deletions are made in the plan's order on the run's own
// storage object; with a pool of more than one transfer the files go to
// that many workers, each on a storage object of its own, once the folders
// before them are made. Deletions come last and are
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
    // Files at once; none: one after another on the run's own object.
    StoragePool* pool = nullptr;
};

// The options of a plan's execution for a run's transfer options: a line per
// file, and no second comparison (the planner compared already).
ExecutionOptions PerFile(const TransferOptions& transfer, bool listFiles, StoragePool* pool);

// How a source file and its destination namesake differ (`Difference`),
// the local side below `localTop`; `up`: the source is local.
Agreement LocalAgreement(const std::string& localTop, bool up, const TransferOptions& options);

// 0 when every step succeeded, kTreeSkippedEntries when only entries that
// are no file or folder were left out, 1 otherwise.
int Execute(Plan& plan, const TreeSides& sides, const ExecutionOptions& options, TreeSummary& summary);
