#pragma once
#include <map>
#include <memory>

#include "OxelLib/FileAccessMode.h"

// Base of every open-file record; the table below owns the records.
class OpenedFile {
public:
    explicit OpenedFile(const FileAccessMode::ID& mode);
    virtual ~OpenedFile();
    const FileAccessMode::ID& GetMode() const;

private:
    FileAccessMode::ID mode_;
};

// Open-file table of one storage object, keyed by the handle given to the
// host. Plug-ins search and erase `Files` directly.
class AllOpenedFiles {
public:
    AllOpenedFiles();
    // Takes ownership of `file` and returns a handle no open record has.
    // Handle 0 is never given out: the plug-ins use it for "no file".
    unsigned int add(OpenedFile* file);

    std::map<unsigned int, std::shared_ptr<OpenedFile>> Files;

private:
    unsigned int next_ = 1;
};
