#include "frame/UnavailableStorage.h"

UnavailableStorage::UnavailableStorage(ILog* log, ILink* link, std::wstring serviceName)
    : PluginBase(log), link_(link), serviceName_(std::move(serviceName)) {}

int UnavailableStorage::Unavailable(const wchar_t* operation) const {
    LogWrite(LogEvent::Error, L"%ls: %ls is not available in this build of the connector", serviceName_.c_str(),
             operation);
    return Result::NotSupported;
}

int UnavailableStorage::OpenFile(const std::wstring&, FileAccessMode::ID mode, unsigned int& handle) {
    handle = 0;
    if (mode != FileAccessMode::Read && mode != FileAccessMode::Write) return Result::NotSupported;
    return Unavailable(L"opening a file");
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

int UnavailableStorage::GetElementAttributes(const std::wstring&, CFileAttributes&) {
    return Unavailable(L"reading attributes");
}
int UnavailableStorage::GetListing(const std::wstring&, std::list<CFileInfo>&) { return Unavailable(L"listing"); }
int UnavailableStorage::SetElementAttributes(const std::wstring&, const CFileAttributes&) {
    return Unavailable(L"setting attributes");
}
int UnavailableStorage::CreateFolder(const std::wstring&) { return Unavailable(L"creating a folder"); }
int UnavailableStorage::DeleteFolder(const std::wstring&) { return Unavailable(L"deleting a folder"); }
int UnavailableStorage::DeleteFile(const std::wstring&) { return Unavailable(L"deleting a file"); }
