#pragma once
#include <boost/process/child.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/pipe.hpp>
#include <string>
#include <vector>

#include "PGDumpWrapper.h"

class CPGDumpWrapper::Implementation {
public:
    Implementation(std::string& executable, const std::vector<std::string>& arguments,
                   const boost::process::environment& environment, const std::wstring& database,
                   const std::wstring& schema, const std::wstring& table, bool dump, BackupFormat format);
    ~Implementation();
    Implementation(const Implementation&) = delete;
    Implementation& operator=(const Implementation&) = delete;

    unsigned int Read(unsigned char* buffer, unsigned int size);
    unsigned int Write(const unsigned char* data, unsigned int size);
    int Wait();
    std::string GetError();

    const std::wstring& Database() const { return database_; }
    const std::wstring& Table() const { return table_; }

private:
    // Reaps the tool and turns a non-zero exit into a PGException.
    void RequireCleanExit();
    // The tool's standard error up to `limit` bytes or its end.
    std::string ReadErrors(std::size_t limit);
    int ExitValue();

    bool dump_;
    boost::process::child process_;
    boost::process::pipe input_;
    boost::process::pipe output_;
    boost::process::pipe errors_;
    std::wstring database_;
    std::wstring schema_;
    std::wstring table_;
    BackupFormat format_;
};
