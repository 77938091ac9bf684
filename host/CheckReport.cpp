#include "host/CheckReport.h"

#include <exception>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Names.h"

using Action = PlanStep::Action;

CheckReport::CheckReport(std::size_t threads, Compare compare)
    : compare_(std::move(compare)), mostWaiting_(4 * threads + 16) {
    if (threads < 2) return;
    workers_ = std::make_unique<TransferWorkers<std::shared_ptr<Slot>>>(
        threads, [this](std::size_t, const std::shared_ptr<Slot>& slot) {
            Settle(*slot);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                slot->settled = true;
            }
            settled_.notify_all();
        });
}

void CheckReport::Settle(Slot& slot) const {
    std::wstring difference;
    try {
        difference = compare_(slot.step);
    } catch (const std::exception& e) {
        difference = L"cannot be compared: " + OxelLib::strings::UTF8toWstr(e.what());
    }
    slot.step.action = difference.empty() ? Action::Same : Action::Differs;
    slot.step.why = std::move(difference);
}

void CheckReport::Add(const PlanStep& step, bool hashes) {
    auto slot = std::make_shared<Slot>(Slot{step, false});
    const bool later = step.action == Action::Compare && hashes && workers_;
    if (!later) {
        if (step.action == Action::Compare) Settle(*slot);
        slot->settled = true;  // no other thread knows the slot yet
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.push_back(slot);
    }
    if (later) workers_->Post(slot);
    Tell(false);
}

void CheckReport::Finish() { Tell(true); }

void CheckReport::Tell(bool all) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (!waiting_.empty() && waiting_.front()->settled) {
            const std::shared_ptr<Slot> slot = waiting_.front();
            waiting_.pop_front();
            lock.unlock();
            Print(slot->step);
            lock.lock();
        }
        if (waiting_.empty() || (!all && waiting_.size() < mostWaiting_)) return;
        settled_.wait(lock, [&] { return waiting_.front()->settled; });
    }
}

void CheckReport::Print(const PlanStep& step) {
    if (step.action == Action::Same) {
        ++equal_;
        return;
    }
    ++differences_;
    Console::Out(L"differs " + Names::Display(step.path) + (step.folder ? L"/" : L"") + L": " + step.why);
}
