#include "ConnectionString.h"
#include "OxelLib/Strings.h"
#include "PathParts.h"
#include "PluginImplementation.h"
#include "ToolCommand.h"

using OxelLib::strings::toAstr;
using OxelLib::strings::toWstr;

int PluginImplementation::OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int&) {
    const PathParts parts = SplitPath(path);
    const bool restore = mode == FileAccessMode::Write;
    if (restore && !parts.table.empty()) {
        CreateFolder(parts.database + L"\\" + parts.schema);
        DeleteFile(path);
    }
    const std::string database = toAstr(parts.database);
    LogText(LogEvent::Information, InvocationLogLine(!restore, settings_.format, GetConnectionString(database, true),
                                                     parts.schema, parts.table));
    std::unique_ptr<CPGDumpWrapper> process;
    try {
        process = std::make_unique<CPGDumpWrapper>(!restore, BuildConnectionString(settings_, database, Secrets::Omit),
                                                   settings_.password, settings_.sslPassword, parts.database,
                                                   parts.schema, parts.table, settings_.format);
    } catch (const std::exception& error) {
        LogText(LogEvent::Error, toWstr(error.what()));
        return Result::Failure;
    }
    // Taken over only with the new process: CloseFile must not treat a
    // still-open dump as a restore to wait for.
    restoreMode_ = restore;
    dumpProcess_ = std::move(process);
    return Result::Success;
}

int PluginImplementation::ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int&) {
    if (!dumpProcess_) return Result::Failure;
    try {
        size = dumpProcess_->Read(buffer, size);
        return size == 0 ? Result::EndOfData : Result::Success;
    } catch (const std::exception& error) {
        LogWrite(LogEvent::Error, L"Failed to dump table %ls in the database %ls. Error: %ls",
                 dumpProcess_->GetTable().c_str(), dumpProcess_->GetDatabase().c_str(),
                 toWstr(error.what()).c_str());
        return Result::Failure;
    }
}

int PluginImplementation::WriteFile(const unsigned char* data, unsigned int& size, const unsigned int&) {
    if (!dumpProcess_) return Result::Failure;
    std::string failure;
    try {
        size = dumpProcess_->Write(data, size);
        if (size != 0) return Result::Success;
        failure = dumpProcess_->GetError();
    } catch (const std::exception& error) {
        failure = error.what();
    }
    LogWrite(LogEvent::Error, L"Failed to restore table %ls in the database %ls. Error: %ls",
             dumpProcess_->GetTable().c_str(), dumpProcess_->GetDatabase().c_str(), toWstr(failure).c_str());
    return Result::Failure;
}

int PluginImplementation::CloseFile(const unsigned int&) {
    // The process goes before a restore failure leaves for the host: the
    // tool has ended, and a second CloseFile must not report it again.
    std::unique_ptr<CPGDumpWrapper> process = std::move(dumpProcess_);
    if (restoreMode_ && process) process->Wait();
    return Result::Success;
}
