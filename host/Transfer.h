#pragma once
#include <string>

#include "frame/StorageInterface.h"

// Moving one file's bytes between the local disk and a plug-in. Both return
// a result code of the storage interface (0 success) and report host-side
// failures on standard error themselves.
struct TransferOptions {
    bool progress = false;
    std::size_t blockSize = 1 << 20;
};

// Sends a local file; on success its times are set on the remote element.
// A failed write never closes the handle: closing would commit the partial
// file, while the storage object's destruction discards it.
int PutFile(IBackupDataWrite& storage, const std::string& local, const std::wstring& remote,
            const TransferOptions& options);

// Receives a remote file into a temporary name beside `local` and renames it
// when complete, so a failed download never leaves a truncated file in place.
int GetFile(IBackupDataWrite& storage, const std::wstring& remote, const std::string& local,
            const TransferOptions& options);

