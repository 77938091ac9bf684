#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "frame/OpenFileTable.h"
#include "frame/PluginBase.h"
#include "frame/StorageInterface.h"
#include "rest/Chunks.h"
#include "rest/HttpClient.h"
#include "rest/OpenFileRecords.h"

// What the storage object does with the token stored under "Password" when
// it is made. Later renewals (on 401) are the same in every mode.
enum class TokenMode {
    // Renewed at once; a new refresh token is written back.
    RenewAndStore,
    // Renewed at once; nothing is written back at construction.
    RenewWithoutStoring,
    // Nothing is sent at construction: the access token is fetched before
    // the first request. The stored value may also be an access token
    // itself, used as it is when the token endpoint refuses it.
    RenewWhenNeeded,
};

// How the storage object talks to its service. A field left alone keeps
// the value most services share.
struct ServiceConduct {
    // How often a request is tried (rest/RetryStrategy.h).
    std::uint64_t trials = 3;
    // Empty: the throttling signs that every service shares.
    std::shared_ptr<const OxelLib::http::throttle_policy> throttle;
    std::chrono::seconds timeout{300};
    // Scheme of the Authorization header once a stored token is restored:
    // 1 "Bearer", 0 "OAuth".
    std::int32_t authorizationScheme = 1;
    TokenMode tokenMode = TokenMode::RenewAndStore;
    // The service's own words in an error answer's JSON body (UTF-8), for
    // the status form of LogError; "" when the body has none.
    std::function<std::string(const OxelLib::json::value& body)> errorText;
};

// What tells one cloud deliverable's skeleton from another's: its conduct,
// the name of its log lines, and its OAuth application.
struct CloudServiceValues : ServiceConduct {
    std::wstring serviceName;
    bool readsProxy = true;
    // OAuth application of the deliverable; endpoints already resolved.
    std::string clientId;
    std::string clientSecret;
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::string scope;
};

// The storage object shared by the cloud deliverables: construction from
// the link settings, the open-file table, staging of writes, streamed reads,
// and the wide entry points that forward to the service's narrow hooks.
class CloudStorage : public IBackupDataWrite, protected PluginBase {
public:
    // Throws when the stored token cannot be renewed: the host expects the
    // entry point to fail that way.
    CloudStorage(ILog* log, ILink* link, const CloudServiceValues& values);
    ~CloudStorage() override;

    // Waits for the chunks in flight first (see SettleWrites).
    void Destroy() override;

    int OpenFile(const std::wstring& path, FileAccessMode::ID mode, unsigned int& handle) override;
    int ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) override;
    int SeekFile(const unsigned int& handle, const unsigned long& offset) override;
    int CloseFile(const unsigned int& handle) override;
    int GetElementAttributes(const std::wstring& path, CFileAttributes& attributes) override;
    int GetListing(const std::wstring& path, std::list<CFileInfo>& entries) override;
    void OnStop() override;
    int WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) override;
    int SetElementAttributes(const std::wstring& path, const CFileAttributes& attributes) override;
    int CreateFolder(const std::wstring& path) override;
    int DeleteFolder(const std::wstring& path) override;
    int DeleteFile(const std::wstring& path) override;
    int MoveFile(const std::wstring& from, const std::wstring& to) override;
    int BeginTransaction() override;
    int CommitTransaction() override;

    // Narrow operations each service supplies (UTF-8 paths as the host gave
    // them; the service applies its own FixPath). Named apart from the wide
    // entry points that call them, so that an override hides neither.
    virtual int ReadAttributes(const std::string& path, CFileAttributes& attributes) = 0;
    virtual int ListChildren(const std::string& path, std::list<CFileInfo>& entries) = 0;
    virtual int WriteAttributes(const std::string& path, const CFileAttributes& attributes) = 0;
    virtual int AddFolder(const std::string& path) = 0;
    virtual int RemoveFile(const std::string& path) = 0;
    virtual int RemoveFolder(const std::string& path);
    virtual int OpenRemoteFile(const std::string& path, FileAccessMode::ID mode, unsigned int& handle);

    std::string GetValueFromLink(const char* key) const;
    void SetValueToLink(const char* key, const std::string& value) const;

    // The service's messages: "<service name>: <text>".
    void LogMessage(const std::wstring& text, bool error) const;
    // A request that got an answer it did not want (`outcome` holds one).
    void LogError(const std::wstring& operation, const OxelLib::http::result& outcome, bool error) const;
    // A request that got no answer; `detail` is the transport error text.
    void LogError(const std::wstring& operation, const std::wstring& detail, bool error) const;
    // A failed request: the first form when an answer came, the second
    // when none did.
    void LogFailure(const std::wstring& operation, const OxelLib::http::result& outcome, bool error) const;

    // After a lost answer to a file's last chunk: whether what the service
    // then tells of its path (`read`, the result of reading the attributes)
    // is the file whole: a file of `size` bytes.
    static bool IsWholeFile(int read, const CFileAttributes& attributes, std::uint64_t size);

protected:
    virtual std::string FixPath(const std::string& path) const = 0;

    // The records of open files, made for the fixed remote path; a result
    // other than 0 fails the open with it. The write default stages in
    // "WSTempPath" (a StagedUploadFile); a service that sends while the host
    // writes makes a ChunkedWriteFile, or a subclass holding its session.
    // The read default is a plain StreamedDownloadFile.
    virtual int MakeWriteRecord(const std::string& remotePath, std::unique_ptr<WriteRecord>& record);
    virtual int MakeReadRecord(const std::string& remotePath, std::unique_ptr<StreamedDownloadFile>& record);

    // Starts the download of a read record; the handle stays registered
    // whatever the result, and a result other than 0 fails its reads.
    virtual int DownloadFile(StreamedDownloadFile& record) = 0;
    // Uploads a closed staging file of `size` bytes.
    virtual int UploadStagedFile(StagedUploadFile& record, std::uint64_t size);
    // Sends one chunk of a ChunkedWriteFile: the full ones while the host
    // writes, the last one (short, or empty for an empty file) at the close.
    // True when the service took all of it.
    virtual bool SendChunk(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk);

    // A client for one operation, with a copy of the configuration.
    OxelLib::http::http_client MakeClient(const std::string& baseAddress) const;
    // The addresses whose origins the access token belongs to (the API's);
    // no request elsewhere carries it. Called once, by the constructor.
    void TokenBelongsTo(std::initializer_list<std::string> addresses);
    const OxelLib::http::http_client_config& ClientConfig() const { return config_; }
    // Every wait of a service operation; it ends at once when the host asks
    // to stop. False then: the operation sends nothing more.
    bool Pause(double seconds) const;
    // The host asked to stop (OnStop): no chunk more goes out.
    bool Stopped() const { return OxelLib::http::StopRaised(config_); }
    const OxelLib::stop_flag* StopFlag() const { return config_.Stop.get(); }
    // A chunked upload that stopped before its end: a service that can end
    // its upload session does so here, so that the session holds nothing.
    virtual void CancelUpload(ChunkedWriteFile& record);
    unsigned long GetBackoffTime(unsigned long attempt) const;

    // Runs a narrow operation; an exception that escapes it is logged and
    // answered with 1 instead of reaching the host.
    template <typename Operation>
    int Guarded(Operation operation) const;

    OpenFileTable files_;
    OxelLib::http::http_client_config config_;
    ILink* link_;

private:
    // Each kind of write record takes the host's bytes through its own
    // steps here.
    friend class StagedUploadFile;
    friend class ChunkedWriteFile;

    std::function<std::string(const OxelLib::json::value& body)> errorText_;

    // A write to `hostPath` that failed with `result`: when a folder on the
    // path is a file, one line says which, and the result is 1 on every
    // service. Asked only after a failure, so that a good upload costs no
    // request more.
    int WriteFailure(const std::string& hostPath, int result);

    void UseProxyFromLink();
    void RestoreToken(const CloudServiceValues& values);
    void LogUnexpected(const char* what) const;
    int StagingFailure(int error, const wchar_t* format, const std::string& path) const;
    std::shared_ptr<OpenedFile> FindFile(unsigned int handle, FileAccessMode::ID mode) const;
    // Whether a chunk of `record` may still go: not once the host asked to
    // stop (then the upload is cancelled, and the line says so).
    bool ChunkMayGo(ChunkedWriteFile& record);
    bool SendChunkUnlessStopped(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk);
    // Sends a chunk already handed on; when it fails under a stop, the
    // upload is cancelled as ChunkMayGo does.
    bool SendChunkEndingAtStop(ChunkedWriteFile& record, const OxelLib::http::file_chunk& chunk);
    // Waits for the chunks in flight of every open write but `except`'s.
    void SettleWrites(const OpenedFile* except);
    int WriteToStagingFile(StagedUploadFile& record, const unsigned char* data, unsigned int& size);
    int FinishWrite(WriteRecord& record);
    int FinishStagedFile(StagedUploadFile& record);
    int FinishChunkedFile(ChunkedWriteFile& record);
};

template <typename Operation>
int CloudStorage::Guarded(Operation operation) const {
    try {
        return operation();
    } catch (const std::exception& e) {
        LogUnexpected(e.what());
    } catch (...) {
        LogUnexpected("unknown error");
    }
    return Result::Failure;
}
