#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "OxelLib/OpenedFiles.h"
#include "rest/ChunkAccumulator.h"

class CloudStorage;
namespace OxelLib::http {
class download_buffer;
}

// A file opened for writing. A write that fails marks it failed: the file
// is then broken for good, so later writes and the close send nothing, and
// whatever the record holds (a staging file, a chunk) is given back at once.
class WriteRecord : public OpenedFile {
public:
    explicit WriteRecord(std::string remotePath);

    const std::string& RemotePath() const { return remotePath_; }
    // The path as the host named it.
    const std::string& HostPath() const { return hostPath_; }
    void SetHostPath(std::string path) { hostPath_ = std::move(path); }
    bool IsFailed() const { return failed_; }
    void MarkFailed();

    // The host's bytes, and the close, as this kind of record takes them,
    // through the storage object that opened it.
    virtual int Write(CloudStorage& storage, const unsigned char* data, unsigned int& size) = 0;
    virtual int Finish(CloudStorage& storage) = 0;
    // Waits for what the record sends in the background; its outcome waits
    // for the next Write, Wait or Finish.
    virtual void Settle() {}
    // The same, and false when that failed (what it threw is thrown here).
    virtual bool Wait() { return true; }

protected:
    // Gives back what the record holds; called once, when it fails.
    virtual void Release() {}

private:
    std::string remotePath_;
    std::string hostPath_;
    bool failed_ = false;
};

// Its bytes go to a local staging file that is uploaded when the file is
// closed. The record owns the staging file.
class StagedUploadFile : public WriteRecord {
public:
    StagedUploadFile(std::string remotePath, std::string tempPath, int descriptor);
    ~StagedUploadFile() override;

    const std::string& TempPath() const { return tempPath_; }
    int Descriptor() const { return descriptor_; }
    // Before the upload reads the file; later calls do nothing.
    void CloseDescriptor();
    // Once the upload is over; later calls do nothing, so a name that a
    // newer staging file may have taken meanwhile is never touched.
    void DeleteStagingFile();

    // To the staging file; the close uploads it.
    int Write(CloudStorage& storage, const unsigned char* data, unsigned int& size) override;
    int Finish(CloudStorage& storage) override;

protected:
    // Frees the staging folder's space at once, so that the next file of a
    // folder copy still fits.
    void Release() override;

private:
    std::string tempPath_;
    int descriptor_;
    bool deleted_ = false;
};

// Its bytes are sent in chunks while the host writes: full chunks as they
// fill, each on a thread of its own while the host fills the next (see
// chunk_accumulator), the last one at the close. Services keep their
// session state in a subclass; only the chunk in flight uses it until the
// record is settled.
class ChunkedWriteFile : public WriteRecord {
public:
    ChunkedWriteFile(std::string remotePath, std::size_t chunkSize);

    OxelLib::http::chunk_accumulator& Chunks() { return chunks_; }

    // Each chunk that fills goes to the service; the close sends the last.
    int Write(CloudStorage& storage, const unsigned char* data, unsigned int& size) override;
    int Finish(CloudStorage& storage) override;
    void Settle() override { chunks_.Settle(); }
    bool Wait() override { return chunks_.Wait(); }

protected:
    void Release() override { chunks_.Release(); }

private:
    OxelLib::http::chunk_accumulator chunks_;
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
