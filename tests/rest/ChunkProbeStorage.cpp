// A test-only cloud plug-in on the cloud core whose files are sent in
// chunks while the host writes, into a local folder (link setting
// "ProbeRoot", chunk size "ChunkSize"). Each chunk is logged as
// "chunk <offset> <size> <last>"; the file takes its place at the last
// chunk. Names holding "fail-chunk-<n>" refuse chunk n, names holding
// "throw-chunk" throw from every chunk. Reads always fail to start.
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "OxelLib/Strings.h"
#include "frame/Exports.h"
#include "frame/PluginInfo.h"
#include "rest/CloudStorage.h"

const PluginDescription& DescribePlugin() {
    static const PluginDescription description{L"Chunk probe", 0, 0, nullptr};
    return description;
}

namespace {

CloudServiceValues ProbeValues() {
    CloudServiceValues values;
    values.serviceName = L"Chunk probe";
    values.trials = 1;
    return values;
}

class ChunkProbeStorage final : public CloudStorage {
public:
    ChunkProbeStorage(ILog* log, ILink* link)
        : CloudStorage(log, link, ProbeValues()),
          root_(GetValueFromLink("ProbeRoot")),
          chunkSize_(std::stoul(GetValueFromLink("ChunkSize"))) {}


    int ReadAttributes(const std::string&, CFileAttributes&) override { return Result::NotSupported; }
    int ListChildren(const std::string&, std::list<CFileInfo>&) override { return Result::NotSupported; }
    int WriteAttributes(const std::string&, const CFileAttributes&) override { return Result::NotSupported; }
    int AddFolder(const std::string&) override { return Result::NotSupported; }
    int RemoveFile(const std::string&) override { return Result::NotSupported; }

protected:
    std::string FixPath(const std::string& path) const override { return path; }

    int MakeWriteRecord(const std::string& remotePath, std::unique_ptr<WriteRecord>& record) override {
        record = std::make_unique<ChunkedWriteFile>(remotePath, chunkSize_);
        return Result::Success;
    }

    int DownloadFile(StreamedDownloadFile&) override {
        LogMessage(L"reads are not part of this probe", true);
        return Result::Failure;
    }

    bool SendChunk(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk) override {
        const std::string& name = record.RemotePath();
        if (name.find("throw-chunk") != std::string::npos) throw std::runtime_error("probe chunk exploded");
        const std::size_t index = static_cast<std::size_t>(chunk.offset / chunkSize_);
        if (name.find("fail-chunk-" + std::to_string(index)) != std::string::npos) {
            LogMessage(L"chunk " + std::to_wstring(index) + L" refused", true);
            return false;
        }
        LogMessage(L"chunk " + std::to_wstring(chunk.offset) + L" " + std::to_wstring(chunk.size) + L" " +
                       std::to_wstring(chunk.last ? 1 : 0),
                   false);
        const std::string final = root_ + "/" + name;
        const std::string partial = final + ".partial";
        std::ofstream(partial, chunk.offset == 0 ? std::ios::binary | std::ios::trunc : std::ios::binary | std::ios::app)
            .write(reinterpret_cast<const char*>(chunk.data), static_cast<std::streamsize>(chunk.size));
        return !chunk.last || std::rename(partial.c_str(), final.c_str()) == 0;
    }

private:
    std::string root_;
    std::size_t chunkSize_;
};

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new ChunkProbeStorage(log, link); }
