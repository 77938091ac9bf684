/*
 * Restores one relation from a dump that arrives in pieces. Write recognises the format from the
 * first bytes, then passes them on, through the archive reader for a custom archive, to the SQL
 * script, which calls back with statements and COPY rows. The gate judges each statement, and the
 * verdict decides whether it is run, held, deferred or refused. No session exists until the
 * statement that creates the relation arrives. The first failure is final: it undoes the table,
 * and Write and Close keep reporting it. Close must be called to keep the result.
 */
#include "TableRestore.h"

#include <cstring>

#include "OxelLib/Strings.h"
#include "PGException.h"
#include "SqlText.h"

namespace {

const char* const kUnchanged = "; nothing was changed";
const char kArchiveMagic[] = "PGDMP";
// Less the terminating zero that sizeof counts, so 5.
constexpr std::size_t kMagicLength = sizeof kArchiveMagic - 1;

bool StartsWith(const std::string& text, const char* prefix) {
    // A text shorter than the prefix compares unequal, so a cut-off start does not match.
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// gate_ reads the member table_ because the parameter has already been moved from. Members are
// initialised in the order of their declaration, so table_ has to be declared before gate_.
TableRestore::TableRestore(std::wstring database, const std::wstring& schema, std::wstring table, Prepare prepare,
                           std::unique_ptr<ArchiveScript> archive)
    : database_(std::move(database)),
      table_(std::move(table)),
      prepare_(std::move(prepare)),
      archive_(std::move(archive)),
      gate_(OxelLib::strings::WstrToUTF8(schema), OxelLib::strings::WstrToUTF8(table_)) {}

TableRestore::~TableRestore() {
    // A table left open (the host stopped, or closed the transaction with
    // the table still open) is undone; outside a tree the session goes and
    // with it the transaction.
    std::string ignored;
    if (session_ && tableOpen_) session_->EndTable(false, ignored);
}

// Keeps only the first reason, so callers may call it again after a handler has failed without
// losing the real cause. The table is undone while the session is still held. `raised` marks
// failures that CloseFile throws rather than returns. Always false, so that callers can return it
// directly.
bool TableRestore::Fail(const std::string& why, bool raised) {
    if (failure_.empty()) {
        failure_ = why + kUnchanged;
        raised_ = raised;
    }
    std::string ignored;
    if (session_ && tableOpen_) session_->EndTable(false, ignored);
    tableOpen_ = false;
    session_.reset();
    return false;
}

// line_ and excerpt_ belong to the statement judged last; for a failure among COPY rows that is
// the COPY itself.
bool TableRestore::ServerFailed(const std::string& why) {
    return Fail(why + " (line " + std::to_string(line_) + " of the dump: " + excerpt_ + ")", true);
}

bool TableRestore::Report(std::string& failure, bool& raised) const {
    failure = failure_;
    raised = raised_;
    return false;
}

bool TableRestore::Write(const unsigned char* data, unsigned int size, std::string& failure) {
    bool raised = false;
    if (!failure_.empty()) return Report(failure, raised);
    received_ += size;
    if (Sniff(reinterpret_cast<const char*>(data), size, false)) return true;
    return Report(failure, raised);
}

// The first bytes tell a custom archive from plain SQL; a wrong format is
// named before anything else reads it.
bool TableRestore::Sniff(const char* data, std::size_t size, bool last) {
    if (formatKnown_) return Pass(data, size);
    // Takes just the bytes still lacking from the five. If "PG" came first and ten bytes starting
    // with "DMP" follow, `take` is 3; the five collected bytes are passed on, then the other
    // seven. At the end of the input (`last`) a shorter start is judged as it is.
    const std::size_t take = std::min(size, kMagicLength - std::min(kMagicLength, sniffed_.size()));
    sniffed_.append(data, take);
    if (sniffed_.size() < kMagicLength && !last) return true;
    formatKnown_ = true;
    const bool archive = StartsWith(sniffed_, kArchiveMagic);
    if (archive && !archive_) {
        return Fail("this is a custom archive, not a plain SQL dump (BackupFormat CUSTOM restores it)", false);
    }
    // Only clear signs of plain SQL are refused here; other unknown starts are left to the archive
    // reader.
    if (!archive && archive_ && (StartsWith(sniffed_, "--") || StartsWith(sniffed_, "SET ") ||
                                 StartsWith(sniffed_, "\\"))) {
        return Fail("this is a plain SQL dump, not a custom archive (BackupFormat SQL restores it)", false);
    }
    // Moved to a local that outlives the first Pass, which reads from its buffer.
    const std::string first = std::move(sniffed_);
    sniffed_.clear();
    return Pass(first.data(), first.size()) && Pass(data + take, size - take);
}

bool TableRestore::Pass(const char* data, std::size_t size) {
    if (size == 0) return true;
    try {
        if (archive_) {
            const bool going = archive_->Push(data, size, [this](const char* sql, std::size_t length) {
                return script_.Feed(sql, length, *this);
            });
            if (going) return true;
            // When a handler stopped the script, Refusal() is empty, but failure_ is already set
            // and this call does not replace it.
            Fail(script_.Refusal(), false);
            archive_.reset();  // killed: it must not go on reading
            return false;
        }
        return script_.Feed(data, size, *this) || Fail(script_.Refusal(), false);
    } catch (const PGException& error) {
        Fail(std::string("pg_restore cannot read the archive: ") + error.what(), true);
        archive_.reset();
        return false;
    }
}

bool TableRestore::OnStatement(const SqlStatement& statement) {
    line_ = statement.line;
    excerpt_ = Excerpt(statement.text);
    const DumpGate::Verdict verdict = gate_.Judge(statement);
    switch (verdict.action) {
        case DumpGate::Action::Refuse:
            return Fail(verdict.refusal, false);
        case DumpGate::Action::Skip:
            return true;
        case DumpGate::Action::Setting:
            return session_ ? Hold(statement) || Execute(statement) : Hold(statement);
        case DumpGate::Action::Create:
            return Release(statement);
        case DumpGate::Action::ForeignKey:
            if (deferAll_) return Hold(statement);
            // ForeignKey, Copy and ResetAuthorization use session_ without testing it, so they
            // rely on the gate not giving these verdicts before Create. In a tree the key waits
            // for the commit, as the table it points to may not be there yet.
            if (session_->Tree()) {
                session_->Defer(statement.text);
                return true;
            }
            return Execute(statement);
        case DumpGate::Action::Copy:
            if (deferAll_) return Fail("line " + std::to_string(line_) + ": rows for a view: " + excerpt_, false);
            {
                std::string why;
                if (!session_->CopyBegin(statement.text, why)) return ServerFailed(why);
            }
            // Stays set until the end line of the rows arrives; Close uses it to notice a dump
            // that stops among them.
            inCopy_ = true;
            return true;
        case DumpGate::Action::ResetAuthorization:
            if (deferAll_) return Hold(statement);
            {
                std::string why;
                return session_->ResetAuthorization(statement.text, why) || ServerFailed(why);
            }
        case DumpGate::Action::Run:
        case DumpGate::Action::SetAuthorization:
            return Hold(statement) || Execute(statement);
    }
    return Fail("line " + std::to_string(line_) + ": not understood: " + excerpt_, false);
}

// Before the relation is created: settings wait for it. A view's statements
// in a tree wait for the commit. True when the statement was held.
bool TableRestore::Hold(const SqlStatement& statement) {
    if (!session_) {
        held_.push_back(statement.text);
        return true;
    }
    // For a table with an open session nothing is held, and the false sends the caller on to
    // Execute.
    if (!deferAll_) return false;
    view_.push_back(statement.text);
    return true;
}

bool TableRestore::Execute(const SqlStatement& statement) {
    std::string why;
    return session_->Run(statement.text, why) || ServerFailed(why);
}

// The turning point of a restore: the database is first touched here, so a dump refused earlier
// has changed nothing.
bool TableRestore::Release(const SqlStatement& statement) {
    std::string why;
    session_ = prepare_(why);
    if (!session_) return Fail(why, true);
    // Set before BeginTable, so that a failure within it is undone by Fail.
    tableOpen_ = true;
    if (!session_->BeginTable(gate_.Target(), why)) return ServerFailed(why);
    deferAll_ = session_->Tree() && gate_.CreatedKind() == DumpGate::Kind::View;
    std::vector<std::string> held = std::move(held_);
    held_.clear();
    // Two settings followed by a view's CREATE give a view_ of three statements in that order;
    // later ones are appended by Hold, and Close hands over the whole list. For a table the held
    // settings run now, before the CREATE they apply to.
    if (deferAll_) {
        view_ = std::move(held);
        view_.push_back(statement.text);
        return true;
    }
    for (const auto& setting : held) {
        if (!session_->Run(setting, why)) return ServerFailed(why);
    }
    return Execute(statement);
}

bool TableRestore::OnCopyData(const char* data, std::size_t size) {
    std::string why;
    return session_->CopyData(data, size, why) || ServerFailed(why);
}

bool TableRestore::OnCopyEnd() {
    inCopy_ = false;
    std::string why;
    return session_->CopyEnd(true, why) || ServerFailed(why);
}

// The order of the steps matters. Input too short to be recognised is judged first, then the
// archive reader delivers its remaining SQL, and only then can the script be finished and asked
// whether it is complete. Each check that fails undoes the table, which is kept only after the
// last one.
bool TableRestore::Close(std::string& failure, bool& raised) {
    if (!failure_.empty() || !Sniff("", 0, true)) return Report(failure, raised);
    try {
        if (archive_) {
            const bool going = archive_->Finish([this](const char* sql, std::size_t length) {
                return script_.Feed(sql, length, *this);
            });
            if (!going) {
                Fail(script_.Refusal(), false);
                return Report(failure, raised);
            }
            archive_.reset();
        }
    } catch (const PGException& error) {
        Fail(std::string("pg_restore cannot read the archive: ") + error.what(), true);
        return Report(failure, raised);
    }
    if (!script_.Finish(*this)) {
        Fail(script_.Refusal(), false);
        return Report(failure, raised);
    }
    std::string why;
    if (!gate_.Created()) {
        Fail(received_ == 0 ? "the dump is empty" : "the dump creates no table", false);
        return Report(failure, raised);
    }
    if (inCopy_) {
        // Rows without their end line make the COPY fail on purpose. Its message is not used,
        // since the check for completeness below reports the cut.
        session_->CopyEnd(false, why);
        inCopy_ = false;
    }
    if (!script_.Complete()) {
        Fail("the dump is incomplete: it does not end as a dump by pg_dump ends (cut short?)", false);
        return Report(failure, raised);
    }
    const std::string unfinished = gate_.Unfinished();
    if (!unfinished.empty()) {
        Fail(unfinished, false);
        return Report(failure, raised);
    }
    if (deferAll_) session_->DeferView(std::move(view_), gate_.Target());
    // Cleared first, so that Fail does not end the table a second time when EndTable or Commit
    // fails.
    tableOpen_ = false;
    // In a tree the commit is left to the end of the whole transaction; a single table commits
    // here.
    if (!session_->EndTable(true, why) || (!session_->Tree() && !session_->Commit(why))) {
        Fail(why + " (at the end of the dump)", true);
        return Report(failure, raised);
    }
    // Gives up only this object's share: a tree's session is also held by the storage object and
    // lives on for the next table.
    session_.reset();
    return true;
}

std::string TableRestore::PendingErrors() { return failure_; }
