#include "TableRestore.h"

#include <sys/random.h>

#include "ArchiveGate.h"
#include "OxelLib/Strings.h"
#include "PGException.h"
#include "PlainDumpGate.h"
#include "SqlText.h"

namespace {

const char* const kUnchanged = "; nothing was changed";
const char* const kNoInput = "the restore tool took no input";

// A key no dump can guess, so that no dump can leave psql's restricted mode.
std::string RandomKey() {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) throw PGException("Cannot draw random bytes for the restore's key.");
        got += static_cast<std::size_t>(n);
    }
    std::string key;
    for (const unsigned char b : bytes) key += kAlphabet[b % (sizeof kAlphabet - 1)];
    return key;
}

}  // namespace

TableRestore::TableRestore(BackupFormat format, std::wstring database, const std::wstring& schema,
                           std::wstring table, Prepare prepare, Start start)
    : format_(format),
      database_(std::move(database)),
      schema_(OxelLib::strings::toAstr(schema)),
      table_(std::move(table)),
      prepare_(std::move(prepare)),
      start_(std::move(start)) {
    const std::string tableName = OxelLib::strings::toAstr(table_);
    if (format_ == BackupFormat::Plain) {
        gate_ = std::make_unique<PlainDumpGate>(schema_, tableName);
    } else {
        gate_ = std::make_unique<ArchiveGate>(schema_, tableName);
    }
}

TableRestore::~TableRestore() = default;

std::string TableRestore::Preamble() const {
    return "\\restrict " + RandomKey() + "\nSET client_min_messages = warning;\nBEGIN;\nDROP TABLE IF EXISTS " +
           QualifiedName(schema_, OxelLib::strings::toAstr(table_)) + ";\n";
}

bool TableRestore::Fail(const std::string& why, std::string& failure) {
    // Killed, not ended: its input ends inside the open transaction either
    // way, but a killed tool cannot act on anything already sent.
    process_.reset();
    failed_ = why + kUnchanged;
    failure = failed_;
    return false;
}

bool TableRestore::Send(const RestoreGate::Pieces& pieces) {
    try {
        for (const auto& piece : pieces) {
            const auto size = static_cast<unsigned int>(piece.size);
            if (process_->Write(reinterpret_cast<const unsigned char*>(piece.data), size) != size) return false;
        }
        return true;
    } catch (const PGException& error) {
        toolFailure_ = error.what();
        throw;
    }
}

bool TableRestore::Send(const std::string& bytes) { return Send({{bytes.data(), bytes.size()}}); }

bool TableRestore::Write(const unsigned char* data, unsigned int size, std::string& failure) {
    if (!toolFailure_.empty()) throw PGException(toolFailure_);
    if (!failed_.empty()) {
        failure = failed_;
        return false;
    }
    out_.clear();
    if (!gate_->Feed(reinterpret_cast<const char*>(data), size, out_)) return Fail(gate_->Refusal(), failure);
    return StartOnceReleased(failure) && (!process_ || Send(out_) || Fail(kNoInput, failure));
}

bool TableRestore::StartOnceReleased(std::string& failure) {
    if (process_ || !gate_->Released()) return true;
    const std::string problem = prepare_();
    if (!problem.empty()) return Fail(problem, failure);
    try {
        process_ = start_();
    } catch (...) {
        failed_ = "the restore tool did not start";
        throw;
    }
    return format_ != BackupFormat::Plain || Send(Preamble()) || Fail(kNoInput, failure);
}

bool TableRestore::Close(std::string& failure) {
    // The tool's own exit report says most about a restore that failed in it.
    if (!toolFailure_.empty()) throw PGException(toolFailure_);
    if (!failed_.empty()) {
        failure = failed_;
        return false;
    }
    out_.clear();
    if (!gate_->Finish(out_)) return Fail(gate_->Refusal(), failure);
    if (!StartOnceReleased(failure)) return false;
    if (!Send(out_)) return Fail(kNoInput, failure);
    if (!gate_->Complete()) {
        return Fail("the dump is incomplete: it does not end as a dump by pg_dump ends (cut short?)", failure);
    }
    if (format_ == BackupFormat::Plain && !Send("COMMIT;\n")) return Fail(kNoInput, failure);
    std::unique_ptr<CPGDumpWrapper> process = std::move(process_);
    process->Wait();  // a failed tool leaves as its exit report
    return true;
}

std::string TableRestore::PendingErrors() { return process_ ? process_->GetError() : std::string(); }
