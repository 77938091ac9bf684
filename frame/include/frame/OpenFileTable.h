#pragma once
#include <memory>

#include "OxelLib/OpenedFiles.h"

// The open files of one storage object, named towards the host by handles:
// the support library's table with the two questions every deliverable
// asks of it. Handle 0 is never given out.
class OpenFileTable : public AllOpenedFiles {
public:
    unsigned int Add(std::unique_ptr<OpenedFile> record) { return add(record.release()); }

    // The record of an open handle in `mode`; null for a handle that is not
    // open, or open for the other direction.
    std::shared_ptr<OpenedFile> Find(unsigned int handle, FileAccessMode::ID mode) const {
        const auto found = Files.find(handle);
        if (found == Files.end() || found->second->GetMode() != mode) return nullptr;
        return found->second;
    }

    // Ends the handle: its record, null when it was not open.
    std::shared_ptr<OpenedFile> Take(unsigned int handle) {
        const auto found = Files.find(handle);
        if (found == Files.end()) return nullptr;
        std::shared_ptr<OpenedFile> record = std::move(found->second);
        Files.erase(found);
        return record;
    }
};
