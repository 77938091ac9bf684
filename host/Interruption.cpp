#include "host/Interruption.h"

#include <atomic>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <set>
#include <thread>
#include <unistd.h>

#include "host/Console.h"
#include "host/Staging.h"

namespace Interruption {
namespace {

struct State {
    std::mutex mutex;
    std::set<std::string> temporaries;
    std::set<std::string> folders;
    int storages = 0;
    // Every storage object in use: the workers of a tree have one each.
    std::set<IBackupDataRead*> targets;
    std::atomic<int> signal{0};
};

// Never destroyed: the waiting thread may still use it while the process
// exits.
State& Shared() {
    static State* state = new State;
    return *state;
}

sigset_t Signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

void RemoveTemporariesLocked(State& state) {
    for (const auto& path : state.temporaries) ::unlink(path.c_str());
    state.temporaries.clear();
}

void Wait() {
    const sigset_t set = Signals();
    State& state = Shared();
    for (;;) {
        int received = 0;
        if (sigwait(&set, &received) != 0) continue;
        std::lock_guard<std::mutex> lock(state.mutex);
        RemoveTemporariesLocked(state);
        const bool again = state.signal.exchange(received) != 0;
        if (state.storages == 0 || again) {
            // The plug-in may be writing in them still: it ends with us.
            for (const auto& folder : state.folders) Staging::RemoveTree(folder);
            ::_exit(128 + received);
        }
        Console::Error(L"[host] interrupted: stopping (interrupt again to quit at once)");
        for (IBackupDataRead* target : state.targets) target->OnStop();
    }
}

}  // namespace

void Install() {
    const sigset_t set = Signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Shared();
    std::thread(Wait).detach();
}

bool Requested() { return Shared().signal.load() != 0; }

int ExitStatus() {
    const int received = Shared().signal.load();
    return received == 0 ? 0 : 128 + received;
}

StorageInUse::StorageInUse() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    ++Shared().storages;
}

StorageInUse::~StorageInUse() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    --Shared().storages;
}

StopTarget::StopTarget(IBackupDataRead* storage) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    storage_ = storage;
    if (storage_ != nullptr) Shared().targets.insert(storage_);
}

StopTarget::~StopTarget() {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().targets.erase(storage_);
}

void Track(const std::string& path) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().temporaries.insert(path);
}

void Untrack(const std::string& path) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().temporaries.erase(path);
}

void TrackFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().folders.insert(path);
}

void UntrackFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    Shared().folders.erase(path);
}

}  // namespace Interruption
