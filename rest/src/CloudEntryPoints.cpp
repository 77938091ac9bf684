#include "OxelLib/Strings.h"
#include "rest/CloudStorage.h"

// The wide operations of the storage interface: convert the path and
// forward to the service's narrow operation.

using OxelLib::strings::WstrToUTF8;

int CloudStorage::OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) {
    SettleWrites(nullptr);
    handle = 0;
    return Guarded([&] { return OpenRemoteFile(WstrToUTF8(path), mode, handle); });
}

int CloudStorage::GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) {
    SettleWrites(nullptr);
    return Guarded([&] { return ReadAttributes(WstrToUTF8(path), attributes); });
}

int CloudStorage::GetListing(const std::wstring& path, std::list<CFileInfo>& entries) {
    SettleWrites(nullptr);
    return Guarded([&] { return ListChildren(WstrToUTF8(path), entries); });
}

int CloudStorage::SetElementAttributes(const std::wstring& path, const CFileAttributes& attributes) {
    SettleWrites(nullptr);
    return Guarded([&] { return WriteAttributes(WstrToUTF8(path), attributes); });
}

int CloudStorage::CreateFolder(const std::wstring& path) {
    SettleWrites(nullptr);
    return Guarded([&] { return AddFolder(WstrToUTF8(path)); });
}

int CloudStorage::DeleteFolder(const std::wstring& path) {
    SettleWrites(nullptr);
    return Guarded([&] { return RemoveFolder(WstrToUTF8(path)); });
}

int CloudStorage::DeleteFile(const std::wstring& path) {
    SettleWrites(nullptr);
    return Guarded([&] { return RemoveFile(WstrToUTF8(path)); });
}

int CloudStorage::RemoveFolder(const std::string& path) { return RemoveFile(path); }

int CloudStorage::SeekFile(const unsigned int&, const unsigned long&) { return Result::NotSupported; }
int CloudStorage::MoveFile(const std::wstring&, const std::wstring&) { return Result::NotSupported; }
int CloudStorage::BeginTransaction() { return Result::Success; }
int CloudStorage::CommitTransaction() { return Result::Success; }
// From the host's signal thread, while an operation may be running.
void CloudStorage::OnStop() {
    if (config_.Stop) config_.Stop->Raise();
}

void CloudStorage::LogUnexpected(const char* what) const {
    LogMessage(L"unexpected error: " + OxelLib::strings::UTF8toWstr(what), true);
}
