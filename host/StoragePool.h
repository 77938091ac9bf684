#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "frame/StorageInterface.h"
#include "host/Interruption.h"

// The storage objects of a tree's parallel transfers. A storage object is
// used from one thread at a time, so each worker gets one of its own, made
// from the same plug-in and link as the run's own object (which keeps the
// folders and deletions). They are made on the first tree that needs them,
// each is stopped by an interruption like the run's own, and all are
// destroyed with the pool.
class StoragePool {
public:
    // Sets one more object up; throws as the plug-in's entry point does.
    using Make = std::function<IBackupDataWrite*()>;

    // `transfers`: files at once; 1 keeps every transfer on the run's own
    // object.
    StoragePool(std::size_t transfers, Make make);
    ~StoragePool();
    StoragePool(const StoragePool&) = delete;
    StoragePool& operator=(const StoragePool&) = delete;

    std::size_t Transfers() const { return transfers_; }
    // Up to `wanted` (and at most Transfers()) objects for workers: fewer
    // when the plug-in refuses to set more up (said once), none with one
    // transfer.
    std::vector<IBackupDataWrite*> Workers(std::size_t wanted);

private:
    struct Held;
    std::size_t transfers_;
    Make make_;
    std::vector<std::unique_ptr<Held>> held_;
    bool refused_ = false;
};
