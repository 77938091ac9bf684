#pragma once
#include <memory>
#include <string>

#include "BackupFormat.h"
#include "ToolCommand.h"

class ToolSecrets;

// The running pg_dump of the table that is open for reading, and its pipes.
class CPGDumpWrapper {
public:
    class Implementation;

    // Starts the tool; throws an exception derived from std::exception when
    // it cannot. `connectionString` holds no secret: the two passwords reach
    // the tool through its environment and an anonymous service file. The
    // tool comes from `toolFolder` when it is set (see BPSearchPath).
    CPGDumpWrapper(const std::string& connectionString, const std::string& password, const std::string& sslPassword,
                   const std::wstring& database, const std::wstring& schema, const std::wstring& table,
                   BackupFormat format, const std::string& toolFolder = std::string(),
                   const DumpExtras& extras = DumpExtras());
    virtual ~CPGDumpWrapper();
    CPGDumpWrapper(const CPGDumpWrapper&) = delete;
    CPGDumpWrapper& operator=(const CPGDumpWrapper&) = delete;

    unsigned int Read(unsigned char* buffer, unsigned int size);
    std::string GetError();
    const std::wstring& GetDatabase() const;
    const std::wstring& GetTable() const;

private:
    // Declared first so that it outlives the process that reads its file.
    std::unique_ptr<ToolSecrets> secrets_;
    std::unique_ptr<Implementation> impl_;
};
