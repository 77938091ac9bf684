#include "PGDumpWrapper.h"

#include "PGDumpWrapperImpl.h"
#include "PGException.h"
#include "SearchPath.h"
#include "ToolCommand.h"
#include "ToolSecrets.h"

CPGDumpWrapper::CPGDumpWrapper(const DumpOptions& options)
    : secrets_(std::make_unique<ToolSecrets>(options.password, options.sslPassword)) {
    const std::string tool = ToolName(true, options.format);
    const std::string executable = BPSearchPath(tool, options.toolFolder);
    if (executable.empty()) throw PGException(ToolNotFound(tool, options.toolFolder));
    const std::vector<std::string> arguments =
        DumpArguments(options.format, options.connectionString, options.schema, options.table, options.extras);
    impl_ = std::make_unique<Implementation>(executable, arguments, secrets_->Environment(), secrets_->Inherited(),
                                             options.database, options.table);
}

CPGDumpWrapper::~CPGDumpWrapper() = default;

unsigned int CPGDumpWrapper::Read(unsigned char* buffer, unsigned int size) { return impl_->Read(buffer, size); }

std::string CPGDumpWrapper::GetError() { return impl_->GetError(); }

const std::wstring& CPGDumpWrapper::GetDatabase() const { return impl_->Database(); }

const std::wstring& CPGDumpWrapper::GetTable() const { return impl_->Table(); }
