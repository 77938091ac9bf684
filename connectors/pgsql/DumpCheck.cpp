#include "DumpCheck.h"

#include "PGException.h"

DumpCheck::DumpCheck(BackupFormat format, std::string schema, std::string relation, const std::string& toolFolder)
    : gate_(std::move(schema), std::move(relation)) {
    if (format == BackupFormat::Custom) archive_ = std::make_unique<ArchiveScript>(toolFolder, true);
}

DumpCheck::~DumpCheck() = default;

bool DumpCheck::Refuse(const std::string& why) {
    if (refusal_.empty()) refusal_ = why.empty() ? "the dump cannot be read" : why;
    return false;
}

bool DumpCheck::OnStatement(const SqlStatement& statement) {
    const DumpGate::Verdict verdict = gate_.Judge(statement);
    return verdict.action != DumpGate::Action::Refuse || Refuse(verdict.refusal);
}

bool DumpCheck::Feed(const unsigned char* data, std::size_t size) {
    if (!refusal_.empty()) {
        archive_.reset();  // not from within its own exchange
        return false;
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    try {
        if (archive_) {
            return archive_->Push(bytes, size, [this](const char* sql, std::size_t length) {
                return script_.Feed(sql, length, *this);
            }) || Refuse(script_.Refusal());
        }
    } catch (const PGException& error) {
        return Refuse(std::string("pg_restore cannot read the archive: ") + error.what());
    }
    return script_.Feed(bytes, size, *this) || Refuse(script_.Refusal());
}

bool DumpCheck::Finish() {
    if (!refusal_.empty()) return false;
    try {
        if (archive_ && !archive_->Finish([this](const char* sql, std::size_t length) {
                return script_.Feed(sql, length, *this);
            })) {
            return Refuse(script_.Refusal());
        }
    } catch (const PGException& error) {
        return Refuse(std::string("pg_restore cannot read the archive: ") + error.what());
    }
    if (!script_.Finish(*this)) return Refuse(script_.Refusal());
    if (!script_.Complete()) return Refuse("the dump does not end as a dump by pg_dump ends");
    const std::string unfinished = gate_.Unfinished();
    return unfinished.empty() || Refuse(unfinished);
}
