#pragma once
#include "frame/StorageInterface.h"

struct CommandArguments;

// sync and check: thin front ends of the tree engine (walker, planner,
// executor).
int SyncTrees(IBackupDataWrite& storage, const CommandArguments& arguments);
int CheckTrees(IBackupDataWrite& storage, const CommandArguments& arguments);
