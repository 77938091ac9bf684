#pragma once
#include <string>

#include "PGDumpWrapper.h"
#include "ToolProcess.h"

// pg_dump for one table, read through its standard output.
class CPGDumpWrapper::Implementation : public ToolProcess {
public:
    Implementation(const std::string& executable, const std::vector<std::string>& arguments,
                   const boost::process::environment& environment, const std::vector<int>& inherited,
                   const std::wstring& database, const std::wstring& table)
        : ToolProcess(executable, arguments, environment, Streams::Output, inherited),
          database_(database),
          table_(table) {}

    const std::wstring& Database() const { return database_; }
    const std::wstring& Table() const { return table_; }

private:
    std::wstring database_;
    std::wstring table_;
};
