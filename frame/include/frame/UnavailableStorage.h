#pragma once
#include <string>

#include "OxelLib/OpenedFiles.h"
#include "frame/PluginBase.h"
#include "frame/StorageInterface.h"

// Storage object of a deliverable whose service operations are not built
// yet: it loads and describes itself, and every service operation answers
// "not supported" with a log line instead of pretending to work.
class UnavailableStorage final : public IBackupDataWrite, private PluginBase {
public:
    // `clearsHandle`: whether OpenFile sets the handle to 0 before anything
    // else, as most deliverables do.
    UnavailableStorage(ILog* log, ILink* link, std::wstring serviceName, bool clearsHandle = true);

    int OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) override;
    int ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) override;
    int SeekFile(const unsigned int& handle, const unsigned long& offset) override;
    int CloseFile(const unsigned int& handle) override;
    int GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) override;
    int GetListing(const std::wstring& path, std::list<CFileInfo>& entries) override;
    void OnStop() override;
    int WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) override;
    int SetElementAttributes(const std::wstring& path, const CFileAttributes& attributes) override;
    int CreateFolder(const std::wstring& path) override;
    int DeleteFolder(const std::wstring& path) override;
    int DeleteFile(const std::wstring& path) override;
    int MoveFile(const std::wstring& from, const std::wstring& to) override;
    int BeginTransaction() override;
    int CommitTransaction() override;

private:
    int Unavailable(const wchar_t* operation, const std::wstring& path) const;

    ILink* link_;
    std::wstring serviceName_;
    bool clearsHandle_;
};
