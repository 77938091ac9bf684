#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "OxelLib/Filesystem.h"
#include "OxelLib/Strings.h"
#include "OxelLib/System.h"
#include "rest/CloudStorage.h"

// Open-file table, staging of writes and streamed reads.

std::shared_ptr<OpenedFile> CloudStorage::FindFile(unsigned int handle, FileAccessMode::ID mode) const {
    const auto found = files_.Files.find(handle);
    if (found == files_.Files.end() || found->second->GetMode() != mode) return nullptr;
    return found->second;
}

int CloudStorage::OpenFile(const std::string& path, FileAccessMode::ID mode, unsigned int& handle) {
    handle = 0;
    if (mode == FileAccessMode::Write) return OpenFileForWriting(FixPath(path), handle);
    if (mode != FileAccessMode::Read) return Result::NotSupported;
    auto* record = new StreamedDownloadFile(FixPath(path));
    handle = files_.add(record);
    return DownloadFile(*record);
}

int CloudStorage::ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) {
    const auto file = FindFile(handle, FileAccessMode::Read);
    if (!file) return Result::Failure;
    auto& record = static_cast<StreamedDownloadFile&>(*file);
    std::size_t taken = size;
    const auto end = record.Buffer()->Read(buffer, taken);
    size = static_cast<unsigned int>(taken);
    if (end == OxelLib::http::download_buffer::read_end::failed) {
        LogMessage(L"file downloading failed: " + OxelLib::strings::UTF8toWstr(record.Buffer()->FailureReason()),
                   true);
        return Result::Failure;
    }
    return end == OxelLib::http::download_buffer::read_end::end_of_data ? Result::EndOfData : Result::Success;
}

int CloudStorage::WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) {
    const auto file = FindFile(handle, FileAccessMode::Write);
    if (!file) return Result::Failure;
    return WriteToFile(*file, data, size);
}

int CloudStorage::CloseFile(const unsigned int& handle) {
    const auto found = files_.Files.find(handle);
    if (found == files_.Files.end()) return Result::Failure;
    const std::shared_ptr<OpenedFile> file = found->second;
    const int result = file->GetMode() == FileAccessMode::Write ? FinishWrittenFile(*file) : Result::Success;
    files_.Files.erase(handle);
    return result;
}

// A full staging disk is the user's to fix (7); anything else is a failure.
int CloudStorage::StagingFailure(int error, const wchar_t* format, const std::string& path) const {
    if (error == ENOSPC) {
        LogText(LogEvent::ActionRequired, L"Insufficient space on drive with workstation temporary folder. Check " +
                                              OxelLib::strings::UTF8toWstr(GetValueFromLink("WSTempPath")));
        return Result::InsufficientSpace;
    }
    LogWrite(LogEvent::Error, format, path.c_str(), OxelLib::system::GetErrnoNameString(error).c_str());
    return Result::Failure;
}

int CloudStorage::OpenFileForWriting(const std::string& remotePath, unsigned int& handle) {
    const std::string folder = GetValueFromLink("WSTempPath");
    std::string tempPath;
    try {
        tempPath = OxelLib::filesystem::GetUniqueTempFilePath(folder);
    } catch (const std::system_error& e) {
        return StagingFailure(e.code().value(), L"Cannot create a staging file in '%s'. Error: %s.", folder);
    }
    const int descriptor = ::open(tempPath.c_str(), O_WRONLY | O_CLOEXEC);
    if (descriptor < 0) {
        const int error = errno;
        OxelLib::filesystem::SafeDeleteFile(tempPath.c_str());
        return StagingFailure(error, L"Cannot open staging file '%s'. Error: %s.", tempPath);
    }
    handle = files_.add(new StagedUploadFile(remotePath, tempPath, descriptor));
    return Result::Success;
}

int CloudStorage::WriteToFile(OpenedFile& file, const unsigned char* data, unsigned int& size) {
    auto& record = static_cast<StagedUploadFile&>(file);
    const ssize_t written = ::write(record.Descriptor(), data, size);
    size = static_cast<unsigned int>(written);
    if (written >= 0) return Result::Success;
    return StagingFailure(errno, L"Cannot write to file '%s'. Error: %s.", record.TempPath());
}

int CloudStorage::FinishWrittenFile(OpenedFile& file) {
    auto& record = static_cast<StagedUploadFile&>(file);
    record.CloseDescriptor();
    // A size that cannot be read leaves CloseFile as the host expects.
    const std::uint64_t size = boost::filesystem::file_size(record.TempPath());
    return Guarded([&] { return UploadStagedFile(record, size); });
}
