#pragma once
#include <cstdint>
#include <string>

#include "frame/StorageInterface.h"

// Moving one file's bytes between the local disk and a plug-in. Both report
// host-side failures on standard error themselves; a remote element that
// does not exist gives result 3 without a line (the caller says it once).
struct TransferOptions {
    bool progress = false;  // status line on the terminal
    bool checksum = false;  // compare the service's hash of the file with the local bytes
    bool update = false;    // leave a file alone when both sides already agree
    bool fileLines = false; // a line per file follows (-r): it replaces the last status line
    std::size_t blockSize = 1 << 20;
    // Where the plug-in may stage a whole file before it sends it: a file
    // larger than the room there is refused before anything is sent.
    // Empty: no such check.
    std::string stagingFolder;
};

// What became of one file.
struct FileOutcome {
    int result = Result::Success;
    bool unchanged = false;  // skipped: both sides agree (--update)
    std::uint64_t bytes = 0; // bytes moved
};

// What the caller already knows of the remote element (from a listing), so
// that a transfer in a tree asks the service nothing more.
struct RemoteElement {
    enum class State { Unknown, Missing, Present };
    State state = State::Unknown;
    CFileAttributes attributes;

    static RemoteElement Of(const CFileAttributes& attributes) { return {State::Present, attributes}; }
};

// How the local file and the remote element differ, or empty when they
// already agree: the same hash with options.checksum (a service that
// reports none never agrees), else the same size and modification second.
std::wstring Difference(const std::string& local, const CFileAttributes& localAttributes,
                        const CFileAttributes& remote, const TransferOptions& options);

// Sends a local file; on success its times are set on the remote element.
// A failed write never closes the handle: closing would commit the partial
// file, while the storage object's destruction discards it. With
// options.checksum the service's hash of the stored file must match the
// bytes sent; where the service reports no hash of the file, the stored
// size is checked instead and the run says so once.
FileOutcome PutFile(IBackupDataWrite& storage, const std::string& local, const std::wstring& remote,
                    const TransferOptions& options, const RemoteElement& known = {});

// Receives a remote file into a temporary name beside `local` and renames it
// when complete, so a failed download never leaves a truncated file in
// place. The received length must equal the size the service reported, and
// with options.checksum the received bytes must have the service's hash
// (where it reports one; the run says once when it does not). `local` may be a
// regular file (replaced) or a symbolic link to one (written through); any
// other existing kind is refused.
FileOutcome GetFile(IBackupDataWrite& storage, const std::wstring& remote, const std::string& local,
                    const TransferOptions& options, const RemoteElement& known = {});
