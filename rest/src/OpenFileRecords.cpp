#include "rest/DownloadBuffer.h"
#include "rest/OpenFileRecords.h"

#include <unistd.h>

#include "OxelLib/Filesystem.h"
#include "rest/CloudStorage.h"

WriteRecord::WriteRecord(std::string remotePath)
    : OpenedFile(FileAccessMode::Write), remotePath_(std::move(remotePath)) {}

void WriteRecord::MarkFailed() {
    if (failed_) return;
    failed_ = true;
    Release();
}

StagedUploadFile::StagedUploadFile(std::string remotePath, std::string tempPath, int descriptor)
    : WriteRecord(std::move(remotePath)), tempPath_(std::move(tempPath)), descriptor_(descriptor) {}

// A record released without a close (the storage object destroyed with the
// file still open) must not leak its descriptor either.
StagedUploadFile::~StagedUploadFile() { Release(); }

void StagedUploadFile::CloseDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

void StagedUploadFile::DeleteStagingFile() {
    if (deleted_) return;
    deleted_ = true;
    OxelLib::filesystem::SafeDeleteFile(tempPath_.c_str());
}

void StagedUploadFile::Release() {
    CloseDescriptor();
    DeleteStagingFile();
}

ChunkedWriteFile::ChunkedWriteFile(std::string remotePath, std::size_t chunkSize)
    : WriteRecord(std::move(remotePath)), chunks_(chunkSize) {}

StreamedDownloadFile::StreamedDownloadFile(std::string remotePath)
    : OpenedFile(FileAccessMode::Read),
      remotePath_(std::move(remotePath)),
      buffer_(std::make_shared<OxelLib::http::download_buffer>()) {}

StreamedDownloadFile::~StreamedDownloadFile() { buffer_->Abandon(); }

int StagedUploadFile::Write(CloudStorage& storage, const unsigned char* data, unsigned int& size) {
    return storage.WriteToStagingFile(*this, data, size);
}

int StagedUploadFile::Finish(CloudStorage& storage) { return storage.FinishStagedFile(*this); }

int ChunkedWriteFile::Write(CloudStorage& storage, const unsigned char* data, unsigned int& size) {
    // The stop is looked at as each chunk is handed on, on the host's
    // thread: a chunk handed on before it goes, none after it. One that the
    // stop cuts short on its way ends the upload there.
    const bool taken = chunks_.Append(
        data, size, [&storage, this](const OxelLib::http::file_chunk& chunk) { return storage.SendChunkEndingAtStop(*this, chunk); },
        [&storage, this] { return storage.ChunkMayGo(*this); });
    return taken ? Result::Success : Result::Failure;
}

int ChunkedWriteFile::Finish(CloudStorage& storage) { return storage.FinishChunkedFile(*this); }
