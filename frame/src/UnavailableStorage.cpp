#include "frame/UnavailableStorage.h"

UnavailableStorage::UnavailableStorage(ILog* log, ILink* link, std::wstring serviceName, bool clearsHandle)
    : PluginBase(log), link_(link), serviceName_(std::move(serviceName)), clearsHandle_(clearsHandle) {}

int UnavailableStorage::Unavailable(const wchar_t* operation, const std::wstring& path) const {
    LogWrite(LogEvent::Error, L"%ls: %ls '%ls' is not available in this build of the connector",
             serviceName_.c_str(), operation, path.c_str());
    return Result::NotSupported;
}

int UnavailableStorage::OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) {
    if (clearsHandle_) handle = 0;
    if (mode != FileAccessMode::Read && mode != FileAccessMode::Write) return Result::NotSupported;
    return Unavailable(L"opening", path);
}

// No file can ever be open, so every handle is unknown.
int UnavailableStorage::ReadFile(unsigned char*, unsigned int&, const unsigned int&) { return Result::Failure; }
int UnavailableStorage::WriteFile(const unsigned char*, unsigned int&, const unsigned int&) { return Result::Failure; }
int UnavailableStorage::CloseFile(const unsigned int&) { return Result::Failure; }

int UnavailableStorage::SeekFile(const unsigned int&, const unsigned long&) { return Result::NotSupported; }
int UnavailableStorage::MoveFile(const std::wstring&, const std::wstring&) { return Result::NotSupported; }
int UnavailableStorage::BeginTransaction() { return Result::Success; }
int UnavailableStorage::CommitTransaction() { return Result::Success; }
void UnavailableStorage::OnStop() {}

int UnavailableStorage::GetElementAttributes(const std::wstring& path, CFileAttributes&) {
    return Unavailable(L"reading the attributes of", path);
}
int UnavailableStorage::GetListing(const std::wstring& path, std::list<CFileInfo>&) {
    return Unavailable(L"listing", path);
}
int UnavailableStorage::SetElementAttributes(const std::wstring& path, const CFileAttributes&) {
    return Unavailable(L"setting the attributes of", path);
}
int UnavailableStorage::CreateFolder(const std::wstring& path) { return Unavailable(L"creating the folder", path); }
int UnavailableStorage::DeleteFolder(const std::wstring& path) { return Unavailable(L"deleting the folder", path); }
int UnavailableStorage::DeleteFile(const std::wstring& path) { return Unavailable(L"deleting the file", path); }
