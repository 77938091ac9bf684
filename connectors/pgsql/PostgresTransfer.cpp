#include "ConnectionString.h"
#include "OxelLib/Strings.h"
#include "PGException.h"
#include "PathParts.h"
#include "PostgresStorage.h"
#include "SearchPath.h"
#include "ToolCommand.h"

using OxelLib::strings::WstrToUTF8;
using OxelLib::strings::UTF8toWstr;

namespace {

// The handle's record: the transfer itself is the storage object's one dump
// or restore.
class TableTransfer final : public OpenedFile {
public:
    explicit TableTransfer(FileAccessMode::ID mode) : OpenedFile(mode) {}
};

}  // namespace

int PostgresStorage::OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) {
    handle = 0;
    // The transfer an earlier handle named ends with this open, whether it
    // succeeds or not: its handle must not close as a success afterwards.
    files_.Files.clear();
    const int opened = OpenTable(path, mode);
    if (opened != Result::Success) return opened;
    handle = files_.Add(std::make_unique<TableTransfer>(mode));
    return Result::Success;
}

int PostgresStorage::OpenTable(const std::wstring& path, FileAccessMode::ID mode) {
    const PathParts parts = SplitPath(path);
    const bool restore = mode == FileAccessMode::Write;
    stop_.Clear();
    LogText(LogEvent::Information, InvocationLogLine(!restore, settings_.format,
                                                     GetConnectionString(WstrToUTF8(parts.database), true), parts.schema,
                                                     parts.table));
    const std::string tool = ToolName(!restore, settings_.format);
    if (!tool.empty() && BPSearchPath(tool, settings_.toolFolder).empty()) {
        LogText(LogEvent::Error, UTF8toWstr(ToolNotFound(tool, settings_.toolFolder)));
        return Result::Failure;
    }
    return restore ? OpenRestore(parts) : OpenDump(parts);
}

int PostgresStorage::OpenDump(const PathParts& parts) {
    const std::string database = WstrToUTF8(parts.database);
    DumpOptions options;
    DumpExtras& extras = options.extras;
    extras.lockTimeoutMilliseconds = settings_.lockTimeoutMilliseconds;
    PgConnection own;
    PGconn* conn = nullptr;
    if (inTransaction_) {
        SharedSnapshot* snapshot = SnapshotFor(database);
        if (snapshot == nullptr) return Result::Failure;
        conn = snapshot->conn.get();
        extras.snapshot = snapshot->id;
    } else {
        own = Connect(database);
        if (!own) return Result::Failure;
        conn = own.get();
    }
    if (!FindPartitions(conn, parts, extras.partitions)) return Result::Failure;
    own.reset();
    std::unique_ptr<CPGDumpWrapper> process;
    std::unique_ptr<DumpCheck> check;
    try {
        check = std::make_unique<DumpCheck>(settings_.format, WstrToUTF8(parts.schema), WstrToUTF8(parts.table),
                                            settings_.toolFolder);
        options.connectionString = BuildConnectionString(settings_, database, Secrets::Omit);
        options.password = settings_.password;
        options.sslPassword = settings_.sslPassword;
        options.database = parts.database;
        options.schema = parts.schema;
        options.table = parts.table;
        options.format = settings_.format;
        options.toolFolder = settings_.toolFolder;
        process = std::make_unique<CPGDumpWrapper>(options);
    } catch (const std::exception& error) {
        LogText(LogEvent::Error, UTF8toWstr(error.what()));
        return Result::Failure;
    }
    restore_.reset();
    dumpProcess_ = std::move(process);
    check_ = std::move(check);
    return Result::Success;
}

int PostgresStorage::OpenRestore(const PathParts& parts) {
    if (parts.table.empty()) {
        LogText(LogEvent::Error, L"A restore needs the path of a table: database/schema/table");
        return Result::Failure;
    }
    // The earlier table stops now: this restore changes nothing before the
    // dump has named its table.
    dumpProcess_.reset();
    check_.reset();
    restore_.reset();
    std::unique_ptr<ArchiveScript> archive;
    if (settings_.format == BackupFormat::Custom) {
        try {
            archive = std::make_unique<ArchiveScript>(settings_.toolFolder, false);
        } catch (const std::exception& error) {
            LogText(LogEvent::Error, UTF8toWstr(error.what()));
            return Result::Failure;
        }
    }
    auto prepare = [this, parts](std::string& failure) { return PrepareRestore(parts, failure); };
    restore_ = std::make_unique<TableRestore>(parts.database, parts.schema, parts.table, prepare, std::move(archive));
    return Result::Success;
}

int PostgresStorage::ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) {
    if (!files_.Find(handle, FileAccessMode::Read) || !dumpProcess_) return Result::Failure;
    try {
        size = dumpProcess_->Read(buffer, size);
        if (check_ && !(size > 0 ? check_->Feed(buffer, size) : check_->Finish())) {
            const int result = DumpWouldBeRefused();
            if (result != Result::Success) return result;
        }
        return size == 0 ? Result::EndOfData : Result::Success;
    } catch (const std::exception& error) {
        LogTableFailure(L"dump", dumpProcess_->GetTable(), dumpProcess_->GetDatabase(), error.what());
        return Result::Failure;
    }
}

int PostgresStorage::DumpWouldBeRefused() {
    const std::string why = "a restore of this dump would be refused: " + check_->Refusal();
    const std::wstring& table = dumpProcess_->GetTable();
    const std::wstring& database = dumpProcess_->GetDatabase();
    check_.reset();
    if (settings_.backupCheckWarns) {
        LogText(LogEvent::ActionRequired, L"Table " + table + L" in the database " + database + L": " + UTF8toWstr(why) +
                                              L" (BackupCheck WARN: the backup goes on)");
        return Result::Success;
    }
    LogTableFailure(L"dump", table, database, why);
    dumpProcess_.reset();
    return Result::Failure;
}

int PostgresStorage::WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) {
    if (!files_.Find(handle, FileAccessMode::Write) || !restore_) return Result::Failure;
    std::string failure;
    if (size == 0) {
        failure = restore_->PendingErrors();
    } else if (restore_->Write(data, size, failure)) {
        return Result::Success;
    }
    LogTableFailure(L"restore", restore_->Table(), restore_->Database(), failure);
    return Result::Failure;
}

int PostgresStorage::CloseFile(const unsigned int& handle) {
    if (!files_.Take(handle)) return Result::Failure;
    // The objects go before a restore failure leaves for the host: a second
    // CloseFile must not report it again.
    dumpProcess_.reset();
    check_.reset();
    const std::unique_ptr<TableRestore> restore = std::move(restore_);
    if (!restore) return Result::Success;
    std::string failure;
    bool raised = false;
    if (restore->Close(failure, raised)) return Result::Success;
    // A failure of the server leaves as an exception with its report, as a
    // failed restore tool's did; a dump the plug-in refused is a result.
    if (raised) throw PGException(failure);
    LogTableFailure(L"restore", restore->Table(), restore->Database(), failure);
    return Result::Failure;
}

void PostgresStorage::OnStop() { stop_.Stop(); }

void PostgresStorage::LogTableFailure(const wchar_t* verb, const std::wstring& table,
                                           const std::wstring& database, const std::string& text) const {
    const std::wstring line = L"Failed to " + std::wstring(verb) + L" table " + table + L" in the database " +
                              database + L". Error: " + UTF8toWstr(text);
    constexpr std::size_t kLongest = PluginBase::kLineCapacity - 1;
    if (line.size() <= kLongest) {
        LogText(LogEvent::Error, line);
        return;
    }
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find(L'\n', start);
        if (end == std::wstring::npos) end = line.size();
        if (end - start > kLongest) end = start + kLongest;
        if (end > start) LogText(LogEvent::Error, line.substr(start, end - start));
        start = end < line.size() && line[end] == L'\n' ? end + 1 : end;
    }
}
