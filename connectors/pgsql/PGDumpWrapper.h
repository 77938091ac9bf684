#pragma once
#include <memory>
#include <string>

#include "BackupFormat.h"
#include "ToolCommand.h"

class ToolSecrets;

// What one dump of a table is made of.
struct DumpOptions {
    // Holds no secret: the two passwords reach the tool through its
    // environment and an anonymous service file.
    std::string connectionString;
    std::string password;
    std::string sslPassword;
    std::wstring database;
    std::wstring schema;
    std::wstring table;
    BackupFormat format = BackupFormat::Plain;
    // Where the tool is taken from when set (see BPSearchPath).
    std::string toolFolder;
    DumpExtras extras;
};

// The running pg_dump of the table that is open for reading, and its pipes.
class CPGDumpWrapper {
public:
    class Implementation;

    // Starts the tool; throws an exception derived from std::exception when
    // it cannot.
    explicit CPGDumpWrapper(const DumpOptions& options);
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
