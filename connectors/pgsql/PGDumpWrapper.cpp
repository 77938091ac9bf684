#include "PGDumpWrapper.h"

#include "PGDumpWrapperImpl.h"
#include "PGException.h"
#include "SearchPath.h"
#include "ToolCommand.h"
#include "ToolSecrets.h"

CPGDumpWrapper::CPGDumpWrapper(bool dump, const std::string& connectionString, const std::string& password,
                               const std::string& sslPassword, const std::wstring& database,
                               const std::wstring& schema, const std::wstring& table, BackupFormat format,
                               const std::string& toolFolder, const DumpExtras& extras)
    : secrets_(std::make_unique<ToolSecrets>(password, sslPassword)) {
    std::string executable = BPSearchPath(ToolName(dump, format), toolFolder);
    if (executable.empty()) throw PGException(ToolNotFound(ToolName(dump, format), toolFolder));
    const std::vector<std::string> arguments = ToolArguments(dump, format, connectionString, schema, table, extras);
    impl_ = std::make_unique<Implementation>(executable, arguments, secrets_->Environment(), database, schema, table,
                                             dump, format);
}

CPGDumpWrapper::~CPGDumpWrapper() = default;

unsigned int CPGDumpWrapper::Read(unsigned char* buffer, unsigned int size) { return impl_->Read(buffer, size); }

unsigned int CPGDumpWrapper::Write(const unsigned char* data, unsigned int size) { return impl_->Write(data, size); }

int CPGDumpWrapper::Wait() { return impl_->Wait(); }

std::string CPGDumpWrapper::GetError() { return impl_->GetError(); }

const std::wstring& CPGDumpWrapper::GetDatabase() const { return impl_->Database(); }

const std::wstring& CPGDumpWrapper::GetTable() const { return impl_->Table(); }
