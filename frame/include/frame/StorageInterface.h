#pragma once
#include <list>
#include <string>

#include "OxelLib/FileAccessMode.h"
#include "OxelLib/FileAttributes.h"
#include "frame/ResultCodes.h"

// The storage interface seen by the host. The order of the virtual
// operations is the binary interface: never reorder, insert or remove.
class IBackupDataRead {
public:
    virtual ~IBackupDataRead() = default;
    virtual void Destroy() { delete this; }
    virtual int OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) = 0;
    virtual int ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) = 0;
    virtual int SeekFile(const unsigned int& handle, const unsigned long& offset) = 0;
    virtual int CloseFile(const unsigned int& handle) = 0;
    virtual int GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) = 0;
    virtual int GetListing(const std::wstring& path, std::list<CFileInfo>& entries) = 0;
    virtual void OnStop() = 0;
    virtual int GetDirectorySpaceInfo(const std::wstring&, unsigned long&, unsigned long&) { return Result::NotSupported; }
    virtual int NewReadBatch(unsigned int&) { return Result::NotSupported; }
    virtual int AddToReadBatch(const std::wstring&, unsigned int) { return Result::NotSupported; }
    virtual int FlushReadBatch(unsigned int) { return Result::NotSupported; }
    virtual int ReleaseReadBatch(unsigned int) { return Result::NotSupported; }
    virtual std::wstring EscapeIllegalSymbols(const std::wstring& name) { return name; }
};

class IBackupDataWrite : public virtual IBackupDataRead {
public:
    virtual int WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) = 0;
    virtual int SetElementAttributes(const std::wstring& path, const CFileAttributes& attributes) = 0;
    virtual int CreateFolder(const std::wstring& path) = 0;
    virtual int DeleteFolder(const std::wstring& path) = 0;
    virtual int DeleteFile(const std::wstring& path) = 0;
    virtual int MoveFile(const std::wstring& from, const std::wstring& to) = 0;
    virtual int BeginTransaction() = 0;
    virtual int CommitTransaction() = 0;
    virtual int NewWriteBatch(unsigned int&) { return Result::NotSupported; }
    virtual int AddToWriteBatch(const std::wstring&, unsigned int) { return Result::NotSupported; }
    virtual int ReleaseWriteBatch(unsigned int) { return Result::NotSupported; }
};
