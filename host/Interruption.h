#pragma once
#include <string>

#include "frame/StorageInterface.h"

// SIGINT, SIGTERM and SIGHUP. A thread of its own waits for them, so that nothing
// runs in a signal handler. While a storage object is in use, the first
// signal only asks the host to stop: the transfer loops see Requested(),
// leave without committing anything, and the caller destroys the storage
// object (which removes the plug-in's staging files and ends its tool
// processes) before the host exits with 128 + the signal number. Without a
// storage object, or at a second signal, the host exits at once, and the
// run's staging folder goes with everything in it. Either way the host's
// own temporary files are removed first.
namespace Interruption {

// Call first in main, before any thread exists: the signals are blocked in
// this thread and so in every thread started later.
void Install();

bool Requested();
// 128 + the signal number once a signal came, 0 before.
int ExitStatus();

// Marks the time a storage object exists.
class StorageInUse {
public:
    StorageInUse();
    ~StorageInUse();
    StorageInUse(const StorageInUse&) = delete;
    StorageInUse& operator=(const StorageInUse&) = delete;
};

// A storage object that the first signal asks to stop (OnStop, from the
// signal's own thread, for every object registered) while an operation of
// it may be running: a plug-in
// that waits, for a lock say, can then end the operation at once instead of
// at its next chance. Declared after the storage object, so that it goes
// first.
class StopTarget {
public:
    explicit StopTarget(IBackupDataRead* storage);
    ~StopTarget();
    StopTarget(const StopTarget&) = delete;
    StopTarget& operator=(const StopTarget&) = delete;

private:
    IBackupDataRead* storage_ = nullptr;
};

// A temporary file of the host, removed when a signal comes.
void Track(const std::string& path);
void Untrack(const std::string& path);
// A folder of the run (staging), removed with its contents when the host
// exits at a signal without waiting for the storage object.
void TrackFolder(const std::string& path);
void UntrackFolder(const std::string& path);

}  // namespace Interruption
