#include "host/Transfer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/LocalFiles.h"
#include "host/Progress.h"

namespace {

using OxelLib::strings::UTF8toWstr;

int HostFailure(const std::wstring& message) {
    Console::Error(L"[host] " + message);
    return Result::Failure;
}

std::wstring Errno() { return UTF8toWstr(std::strerror(errno)); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Closes a handle; an exception from the plug-in (a failed restore, say) is
// its failure report and becomes result 1.
int CloseHandle(IBackupDataWrite& storage, unsigned int handle, const std::wstring& remote) {
    try {
        return storage.CloseFile(handle);
    } catch (const std::exception& e) {
        return HostFailure(L"closing '" + remote + L"' failed: " + UTF8toWstr(e.what()));
    }
}

int WriteBlock(IBackupDataWrite& storage, unsigned int handle, const unsigned char* data, std::size_t length) {
    while (length > 0) {
        unsigned int size = static_cast<unsigned int>(length);
        const int result = storage.WriteFile(data, size, handle);
        if (result != Result::Success) return result;
        if (size == 0 || size > length) return HostFailure(L"the plug-in took no bytes or more than offered");
        data += size;
        length -= size;
    }
    return Result::Success;
}

// The restored file is flushed before it takes its name. Starting the disk
// writes while the download goes on leaves little for that final flush,
// instead of all of it at the end.
class EarlyWriteBack {
public:
    static constexpr off_t kStep = 16 << 20;
    void Wrote(int fd, std::size_t bytes) {
        written_ += static_cast<off_t>(bytes);
        if (written_ - started_ < kStep) return;
        ::sync_file_range(fd, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }

private:
    off_t written_ = 0;
    off_t started_ = 0;
};

mode_t CreationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

int PutFile(IBackupDataWrite& storage, const std::string& local, const std::wstring& remote,
            const TransferOptions& options) {
    FileDescriptor file(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return HostFailure(L"cannot open '" + UTF8toWstr(local) + L"': " + Errno());
    CFileAttributes attributes;
    if (!LocalFiles::ReadAttributes(local, attributes))
        return HostFailure(L"cannot read '" + UTF8toWstr(local) + L"': " + Errno());

    unsigned int handle = 0;
    int result = storage.OpenFile(remote, FileAccessMode::Write, handle);
    if (result != Result::Success) return result;

    Progress progress(remote, attributes.Size, options.progress);
    std::vector<unsigned char> block(options.blockSize);
    for (;;) {
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return HostFailure(L"cannot read '" + UTF8toWstr(local) + L"': " + Errno());
        if (got == 0) break;
        result = WriteBlock(storage, handle, block.data(), static_cast<std::size_t>(got));
        if (result != Result::Success) return result;
        progress.Add(static_cast<std::uint64_t>(got));
    }
    result = CloseHandle(storage, handle, remote);
    if (result != Result::Success) return result;

    // Only the times travel; size and type belong to the remote element.
    attributes.ValidFields &= ValidField::CreationTime | ValidField::ModificationTime;
    return storage.SetElementAttributes(remote, attributes);
}

int GetFile(IBackupDataWrite& storage, const std::wstring& remote, const std::string& local,
            const TransferOptions& options) {
    unsigned int handle = 0;
    int result = storage.OpenFile(remote, FileAccessMode::Read, handle);
    if (result != Result::Success) {
        // A failed open may still have registered the handle.
        if (handle != 0) CloseHandle(storage, handle, remote);
        return result;
    }

    std::string temporary = LocalFiles::FolderOf(local) + "/." + LocalFiles::BaseName(local) + ".partial-XXXXXX";
    FileDescriptor file(::mkstemp(temporary.data()));
    if (file.get() < 0) {
        CloseHandle(storage, handle, remote);
        return HostFailure(L"cannot create a file beside '" + UTF8toWstr(local) + L"': " + Errno());
    }
    auto discard = [&](int code) {
        ::unlink(temporary.c_str());
        return code;
    };

    Progress progress(remote, 0, options.progress);
    EarlyWriteBack writeBack;
    std::vector<unsigned char> block(options.blockSize);
    for (;;) {
        unsigned int size = static_cast<unsigned int>(block.size());
        result = storage.ReadFile(block.data(), size, handle);
        if (result == Result::EndOfData) break;
        if (result != Result::Success) {
            CloseHandle(storage, handle, remote);
            return discard(result);
        }
        if (size > block.size()) {
            CloseHandle(storage, handle, remote);
            return discard(HostFailure(L"the plug-in delivered more bytes than asked for"));
        }
        for (std::size_t done = 0; done < size;) {
            const ssize_t put = ::write(file.get(), block.data() + done, size - done);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                CloseHandle(storage, handle, remote);
                return discard(HostFailure(L"cannot write '" + UTF8toWstr(temporary) + L"': " + Errno()));
            }
            done += static_cast<std::size_t>(put);
        }
        progress.Add(size);
        writeBack.Wrote(file.get(), size);
    }
    result = CloseHandle(storage, handle, remote);
    if (result != Result::Success) return discard(result);

    if (::fchmod(file.get(), CreationMode()) != 0 || ::fsync(file.get()) != 0 || ::close(file.release()) != 0)
        return discard(HostFailure(L"cannot complete '" + UTF8toWstr(temporary) + L"': " + Errno()));
    if (::rename(temporary.c_str(), local.c_str()) != 0)
        return discard(HostFailure(L"cannot rename to '" + UTF8toWstr(local) + L"': " + Errno()));

    CFileAttributes attributes;
    result = storage.GetElementAttributes(remote, attributes);
    if (result != Result::Success) return result;
    if (!LocalFiles::ApplyTimes(local, attributes))
        return HostFailure(L"cannot set the times of '" + UTF8toWstr(local) + L"': " + Errno());
    return Result::Success;
}
