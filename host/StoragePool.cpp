/*
 * Makes storage objects on demand and keeps them for later calls. Workers tops held_ up to the
 * count needed and hands out plain pointers, which the pool still owns and which end with it.
 */
#include "host/StoragePool.h"

#include <algorithm>
#include <exception>

#include "OxelLib/Strings.h"
#include "host/Console.h"

struct StoragePool::Held {
    explicit Held(IBackupDataWrite* made) : storage(made), stop(std::make_unique<Interruption::StopTarget>(made)) {}
    ~Held() {
        stop.reset();  // no OnStop while it is destroyed
        storage->Destroy();
    }
    IBackupDataWrite* storage;
    std::unique_ptr<Interruption::StopTarget> stop;
};

StoragePool::StoragePool(std::size_t transfers, Make make)
    : transfers_(std::max<std::size_t>(1, transfers)), make_(std::move(make)) {}

// Defined here because destroying held_ needs the complete Held.
StoragePool::~StoragePool() = default;

std::vector<IBackupDataWrite*> StoragePool::Workers(std::size_t wanted) {
    // With 4 transfers, a call wanting 2 makes 2; a later one wanting 10 makes 2 more and gets 4.
    const std::size_t count = transfers_ < 2 ? 0 : std::min(wanted, transfers_);
    while (held_.size() < count && !refused_) {
        IBackupDataWrite* made = nullptr;
        try {
            made = make_();
        } catch (const std::exception& e) {
            Console::Error(L"[host] " + std::to_wstring(held_.size()) +
                           L" transfers at once only: another storage object could not be set up: " +
                           OxelLib::strings::UTF8toWstr(e.what()));
        }
        if (made == nullptr) {
            // Stays set, so later calls get what is already held without trying again.
            refused_ = true;
            break;
        }
        held_.push_back(std::make_unique<Held>(made));
    }
    std::vector<IBackupDataWrite*> workers;
    for (std::size_t i = 0; i < std::min(count, held_.size()); ++i) workers.push_back(held_[i]->storage);
    return workers;
}
