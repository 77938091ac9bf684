#pragma once
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "OxelLib/FileAttributes.h"
#include "host/TreeWalk.h"

// One decision of the planner.
struct PlanStep {
    // Compare: check's file on both sides, still to be compared. Keep: a
    // destination entry the source lacks that is left in place (why says
    // why), which the run counts as a failure.
    enum class Action { MakeFolder, Send, Same, Delete, Differs, CannotCarry, Compare, Keep };
    Action action = Action::Same;
    std::string path;  // relative to both tops
    bool folder = false;
    std::wstring why;  // CannotCarry, Differs: the reason
    TreeEntry::Unusable sourceUnusable = TreeEntry::Unusable::No;
    std::optional<CFileAttributes> source;  // none for Delete and for what only the destination has
    std::optional<CFileAttributes> target;  // none when the destination lacks it
};

// Steps written one after another to a temporary file and read back in the
// same order. The file is unlinked as soon as it is made, so it is gone
// when the run ends however it ends; it is made on the first step only.
class StepSpool {
public:
    explicit StepSpool(std::string folder) : folder_(std::move(folder)) {}
    ~StepSpool();
    StepSpool(const StepSpool&) = delete;
    StepSpool& operator=(const StepSpool&) = delete;

    void Write(const PlanStep& step);
    // Every step written so far, from the first; stops when `each` answers
    // false. False when the file could not be read back.
    bool Read(const std::function<bool(const PlanStep&)>& each);
    // Forgets what was written.
    void Clear();
    // False once the file could not be made or written.
    bool Good() const { return good_; }
    // Writes out what is buffered; Good() then.
    bool Flush();

private:
    std::string folder_;
    std::FILE* file_ = nullptr;
    bool good_ = true;
};
