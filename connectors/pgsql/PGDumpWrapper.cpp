#include "PGDumpWrapper.h"

#include "PGDumpWrapperImpl.h"
#include "PGException.h"
#include "SearchPath.h"
#include "ToolCommand.h"
#include "ToolSecrets.h"

CPGDumpWrapper::CPGDumpWrapper(const std::string& connectionString, const std::string& password,
                               const std::string& sslPassword, const std::wstring& database,
                               const std::wstring& schema, const std::wstring& table, BackupFormat format,
                               const std::string& toolFolder, const DumpExtras& extras)
    : secrets_(std::make_unique<ToolSecrets>(password, sslPassword)) {
    const std::string tool = ToolName(true, format);
    const std::string executable = BPSearchPath(tool, toolFolder);
    if (executable.empty()) throw PGException(ToolNotFound(tool, toolFolder));
    const std::vector<std::string> arguments = DumpArguments(format, connectionString, schema, table, extras);
    impl_ = std::make_unique<Implementation>(executable, arguments, secrets_->Environment(), secrets_->Inherited(),
                                             database, table);
}

CPGDumpWrapper::~CPGDumpWrapper() = default;

unsigned int CPGDumpWrapper::Read(unsigned char* buffer, unsigned int size) { return impl_->Read(buffer, size); }

std::string CPGDumpWrapper::GetError() { return impl_->GetError(); }

const std::wstring& CPGDumpWrapper::GetDatabase() const { return impl_->Database(); }

const std::wstring& CPGDumpWrapper::GetTable() const { return impl_->Table(); }
