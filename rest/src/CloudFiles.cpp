#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <boost/filesystem/operations.hpp>

#include "OxelLib/Filesystem.h"
#include "OxelLib/Strings.h"
#include "OxelLib/System.h"
#include "rest/DownloadBuffer.h"
#include "rest/CloudStorage.h"
#include "rest/StagingChunks.h"

#include <algorithm>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

// Open-file table, the write records (staged or sent in chunks while the
// host writes) and streamed reads.

using OxelLib::strings::UTF8toWstr;

namespace {

const char* const kDownloadNotStarted = "the download did not start";

}  // namespace

std::shared_ptr<OpenedFile> CloudStorage::FindFile(unsigned int handle, FileAccessMode::ID mode) const {
    return files_.Find(handle, mode);
}

int CloudStorage::OpenRemoteFile(const std::string& path, FileAccessMode::ID mode, unsigned int& handle) {
    handle = 0;
    if (mode == FileAccessMode::Write) {
        std::unique_ptr<WriteRecord> record;
        const int made = MakeWriteRecord(FixPath(path), record);
        if (made != Result::Success) return WriteFailure(path, made);
        if (!record) return Result::Failure;
        record->SetHostPath(path);
        handle = files_.add(record.release());
        return Result::Success;
    }
    if (mode != FileAccessMode::Read) return Result::NotSupported;
    std::unique_ptr<StreamedDownloadFile> made;
    const int result = MakeReadRecord(FixPath(path), made);
    if (result != Result::Success) return result;
    if (!made) return Result::Failure;
    StreamedDownloadFile& record = *made;
    handle = files_.add(made.release());
    // The handle stays registered whatever happens: its reads must then fail
    // at once instead of waiting for bytes that will never come.
    int started = Result::Failure;
    try {
        started = DownloadFile(record);
    } catch (...) {
        record.Buffer()->Fail(kDownloadNotStarted);
        throw;
    }
    if (started != Result::Success) record.Buffer()->Fail(kDownloadNotStarted);
    return started;
}

int CloudStorage::MakeReadRecord(const std::string& remotePath, std::unique_ptr<StreamedDownloadFile>& record) {
    record = std::make_unique<StreamedDownloadFile>(remotePath);
    return Result::Success;
}

int CloudStorage::ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) {
    SettleWrites(nullptr);
    const auto file = FindFile(handle, FileAccessMode::Read);
    if (!file) return Result::Failure;
    auto& record = static_cast<StreamedDownloadFile&>(*file);
    return Guarded([&] {
        std::size_t taken = size;
        const auto end = record.Buffer()->Read(buffer, taken);
        size = static_cast<unsigned int>(taken);
        if (end == OxelLib::http::download_buffer::read_end::failed) {
            LogMessage(L"file downloading failed: " + UTF8toWstr(record.Buffer()->FailureReason()), true);
            return Result::Failure;
        }
        return end == OxelLib::http::download_buffer::read_end::end_of_data ? Result::EndOfData : Result::Success;
    });
}

int CloudStorage::WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) {
    const auto file = FindFile(handle, FileAccessMode::Write);
    SettleWrites(file.get());
    auto* record = dynamic_cast<WriteRecord*>(file.get());
    if (record == nullptr || record->IsFailed()) {
        // Nothing the host hands a failed (or unknown) file is taken.
        size = 0;
        return Result::Failure;
    }
    const int result = Guarded([&] { return record->Write(*this, data, size); });
    if (result != Result::Success) {
        // What a failed write took is not the service's: none of it counts.
        size = 0;
        record->MarkFailed();
    }
    return result;
}

bool CloudStorage::ChunkMayGo(ChunkedWriteFile& record) {
    if (!Stopped()) return true;
    LogMessage(L"'" + UTF8toWstr(record.RemotePath()) + L"' is not uploaded: stopped", false);
    CancelUpload(record);
    return false;
}

bool CloudStorage::SendChunkUnlessStopped(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk) {
    return ChunkMayGo(record) && SendChunkEndingAtStop(record, chunk);
}

// A stop that comes during a chunk's waits (throttling, back-off) ends them
// and fails the chunk: the upload then ends as at a stop before the chunk,
// its session cancelled once.
bool CloudStorage::SendChunkEndingAtStop(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk) {
    if (SendChunk(record, chunk)) return true;
    ChunkMayGo(record);
    return false;
}

// A chunk in flight uses the service's state (its session, the token) on
// a thread of its own; whatever else the host asks of the object waits for
// it first, so that nothing else runs beside it. Its result stays with its
// record, for the record's next write or its close.
void CloudStorage::SettleWrites(const OpenedFile* except) {
    for (const auto& entry : files_.Files) {
        if (entry.second.get() == except) continue;
        if (auto* record = dynamic_cast<WriteRecord*>(entry.second.get())) record->Settle();
    }
}

void CloudStorage::Destroy() {
    SettleWrites(nullptr);
    delete this;
}

void CloudStorage::CancelUpload(ChunkedWriteFile&) {}

int CloudStorage::CloseFile(const unsigned int& handle) {
    const auto found = files_.Files.find(handle);
    if (found == files_.Files.end()) return Result::Failure;
    const std::shared_ptr<OpenedFile> file = found->second;
    SettleWrites(file.get());
    int result = Result::Success;
    if (file->GetMode() == FileAccessMode::Write) {
        auto* record = dynamic_cast<WriteRecord*>(file.get());
        result = record != nullptr ? FinishWrite(*record) : Result::Failure;
        if (record != nullptr && result != Result::Success && !record->HostPath().empty()) {
            result = WriteFailure(record->HostPath(), result);
        }
    }
    files_.Files.erase(handle);
    return result;
}

// A file whose write failed is never completed as a shorter one: the copy
// the service holds from before stays as it is.
int CloudStorage::FinishWrite(WriteRecord& record) {
    // A chunk that failed in the background fails the file as a failed
    // write does.
    if (!record.IsFailed() &&
        Guarded([&] { return record.Wait() ? Result::Success : Result::Failure; }) != Result::Success) {
        record.MarkFailed();
    }
    if (record.IsFailed()) {
        LogMessage(L"'" + UTF8toWstr(record.RemotePath()) + L"' is not uploaded: writing it failed", true);
        return Result::Failure;
    }
    return record.Finish(*this);
}

int CloudStorage::WriteFailure(const std::string& hostPath, int result) {
    if (result == Result::InsufficientSpace) return result;
    std::vector<std::string> parts;
    boost::split(parts, hostPath, [](char c) { return c == '/' || c == '\\'; });
    parts.erase(std::remove(parts.begin(), parts.end(), std::string()), parts.end());
    const std::string shown = boost::algorithm::join(parts, "/");
    std::string above;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        above += (i == 0 ? "" : "/") + parts[i];
        CFileAttributes attributes;
        int looked = Result::Failure;
        try {
            looked = ReadAttributes(above, attributes);
        } catch (...) {
            return result;
        }
        if (looked != Result::Success) return result;
        if (!attributes.IsDirectory()) {
            LogMessage(L"uploading file '" + UTF8toWstr(shown) + L"' failed: '" + UTF8toWstr(above) +
                           L"' is a file, so nothing can be stored below it",
                       true);
            return Result::Failure;
        }
    }
    return result;
}

// A full staging disk is the user's to fix (7); anything else is a failure.
int CloudStorage::StagingFailure(int error, const wchar_t* format, const std::string& path) const {
    if (error == ENOSPC) {
        LogText(LogEvent::ActionRequired, L"Insufficient space on drive with workstation temporary folder. Check " +
                                              UTF8toWstr(GetValueFromLink("WSTempPath")));
        return Result::InsufficientSpace;
    }
    LogWrite(LogEvent::Error, format, path.c_str(), OxelLib::system::GetErrnoNameString(error).c_str());
    return Result::Failure;
}

int CloudStorage::MakeWriteRecord(const std::string& remotePath, std::unique_ptr<WriteRecord>& record) {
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
    record = std::make_unique<StagedUploadFile>(remotePath, tempPath, descriptor);
    return Result::Success;
}

int CloudStorage::WriteToStagingFile(StagedUploadFile& record, const unsigned char* data, unsigned int& size) {
    const ssize_t written = ::write(record.Descriptor(), data, size);
    size = static_cast<unsigned int>(written);
    if (written >= 0) {
        const off_t end = ::lseek(record.Descriptor(), 0, SEEK_CUR);
        if (end >= 0) {
            OxelLib::filesystem::WroteBehind(record.Descriptor(), static_cast<std::uint64_t>(end),
                                             static_cast<std::size_t>(written));
        }
        return Result::Success;
    }
    return StagingFailure(errno, L"Cannot write to file '%s'. Error: %s.", record.TempPath());
}

int CloudStorage::FinishStagedFile(StagedUploadFile& record) {
    record.CloseDescriptor();
    // A size that cannot be read leaves CloseFile as the host expects.
    const std::uint64_t size = boost::filesystem::file_size(record.TempPath());
    return Guarded([&] { return UploadStagedFile(record, size); });
}

int CloudStorage::FinishChunkedFile(ChunkedWriteFile& record) {
    const int result = Guarded([&] {
        const bool sent = record.Chunks().Finish(
            [&](const OxelLib::http::file_chunk& chunk) { return SendChunkUnlessStopped(record, chunk); });
        return sent ? Result::Success : Result::Failure;
    });
    if (result != Result::Success) record.MarkFailed();
    return result;
}

// Reached only when a service made records of a kind it cannot finish.
int CloudStorage::UploadStagedFile(StagedUploadFile& record, std::uint64_t) {
    LogMessage(L"'" + UTF8toWstr(record.RemotePath()) + L"' cannot be uploaded from a staging file", true);
    return Result::Failure;
}

bool CloudStorage::SendChunk(ChunkedWriteFile& record, const OxelLib::http::file_chunk&) {
    LogMessage(L"'" + UTF8toWstr(record.RemotePath()) + L"' cannot be uploaded in chunks", true);
    return false;
}

bool CloudStorage::IsWholeFile(int read, const CFileAttributes& attributes, std::uint64_t size) {
    return read == Result::Success && !attributes.IsDirectory() && (attributes.ValidFields & ValidField::Size) != 0 &&
           attributes.Size == size;
}
