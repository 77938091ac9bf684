#include "rest/OpenFileRecords.h"

#include <unistd.h>

#include "OxelLib/Filesystem.h"

StagedUploadFile::StagedUploadFile(std::string remotePath, std::string tempPath, int descriptor)
    : OpenedFile(FileAccessMode::Write),
      remotePath_(std::move(remotePath)),
      tempPath_(std::move(tempPath)),
      descriptor_(descriptor) {}

// A record released without a close (the storage object destroyed with the
// file still open) must not leak its descriptor either.
StagedUploadFile::~StagedUploadFile() {
    CloseDescriptor();
    OxelLib::filesystem::SafeDeleteFile(tempPath_.c_str());
}

void StagedUploadFile::CloseDescriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

StreamedDownloadFile::StreamedDownloadFile(std::string remotePath)
    : OpenedFile(FileAccessMode::Read),
      remotePath_(std::move(remotePath)),
      buffer_(std::make_shared<OxelLib::http::download_buffer>()) {}

StreamedDownloadFile::~StreamedDownloadFile() { buffer_->Abandon(); }
