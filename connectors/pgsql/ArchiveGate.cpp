#include "ArchiveGate.h"

#include "ArchiveToc.h"
#include "SqlText.h"

namespace {

constexpr std::size_t kTocLimit = 16 << 20;

bool Names(const ArchiveEntry& entry, const std::string& schema, const std::string& table) {
    return entry.schema == schema && entry.tag == table;
}

}  // namespace

ArchiveGate::ArchiveGate(std::string schema, std::string table)
    : schema_(std::move(schema)), table_(std::move(table)) {}

bool ArchiveGate::Refuse(std::string why) {
    refused_ = true;
    refusal_ = std::move(why);
    return false;
}

bool ArchiveGate::Feed(const char* data, std::size_t size, Pieces& out) {
    if (refused_) return false;
    if (released_) {
        std::string().swap(held_);
        out.push_back({data, size});
        return true;
    }
    held_.append(data, size);
    const int verdict = Check();
    if (verdict < 0) return false;
    if (verdict == 0) {
        return held_.size() <= kTocLimit || Refuse("the archive's table of contents is larger than 16 MiB");
    }
    released_ = true;
    out.push_back({held_.data(), held_.size()});
    return true;
}

bool ArchiveGate::Finish(Pieces&) {
    if (refused_) return false;
    if (released_) return true;
    if (held_.empty()) return Refuse("the archive is empty");
    return Check() < 0 ? false : Refuse("the archive ends inside its table of contents");
}

int ArchiveGate::Check() {
    ArchiveToc toc;
    std::string problem;
    switch (ReadArchiveToc(held_, toc, problem)) {
        case TocRead::NeedMore:
            return 0;
        case TocRead::Bad:
            if (held_.compare(0, 2, "--") == 0) problem = "this is a plain SQL dump, not a custom archive (BackupFormat SQL restores it)";
            Refuse(problem);
            return -1;
        case TocRead::Done:
            break;
    }
    const ArchiveEntry* first = nullptr;
    for (const auto& entry : toc.entries) {
        if (entry.desc != "TABLE") continue;
        if (first == nullptr) {
            first = &entry;
            if (!Names(entry, schema_, table_)) {
                Refuse("the archive holds the table " + QualifiedName(entry.schema, entry.tag) + ", not " +
                       QualifiedName(schema_, table_) + " that the path names");
                return -1;
            }
            continue;
        }
        bool attached = false;
        for (const auto& other : toc.entries) {
            attached = attached || (other.desc == "TABLE ATTACH" && Names(other, entry.schema, entry.tag));
        }
        if (!attached) {
            Refuse("the archive holds the table " + QualifiedName(entry.schema, entry.tag) + " besides " +
                   QualifiedName(schema_, table_) + "; a restore replaces one table and its partitions only");
            return -1;
        }
    }
    if (first == nullptr) {
        Refuse("the archive holds no table");
        return -1;
    }
    return 1;
}
