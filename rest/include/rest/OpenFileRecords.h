#pragma once
#include <memory>
#include <string>

#include "OxelLib/OpenedFiles.h"
#include "rest/DownloadBuffer.h"

// A file opened for writing: its bytes go to a local staging file that is
// uploaded when the file is closed. The record owns the staging file.
class StagedUploadFile : public OpenedFile {
public:
    StagedUploadFile(std::string remotePath, std::string tempPath, int descriptor);
    ~StagedUploadFile() override;

    const std::string& RemotePath() const { return remotePath_; }
    const std::string& TempPath() const { return tempPath_; }
    int Descriptor() const { return descriptor_; }
    // Before the upload reads the file; later calls do nothing.
    void CloseDescriptor();

private:
    std::string remotePath_;
    std::string tempPath_;
    int descriptor_;
};

// A file opened for reading: the download fills the buffer in the
// background while the host reads it.
class StreamedDownloadFile : public OpenedFile {
public:
    explicit StreamedDownloadFile(std::string remotePath);
    ~StreamedDownloadFile() override;

    const std::string& RemotePath() const { return remotePath_; }
    const std::shared_ptr<OxelLib::http::download_buffer>& Buffer() const { return buffer_; }

private:
    std::string remotePath_;
    std::shared_ptr<OxelLib::http::download_buffer> buffer_;
};
