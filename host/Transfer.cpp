#include "host/Transfer.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "OxelLib/Filesystem.h"
#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/FileHash.h"
#include "host/Interruption.h"
#include "host/LocalFiles.h"
#include "host/Names.h"
#include "host/Progress.h"
#include "host/Staging.h"
#include "host/Commands.h"

namespace {

int HostFailure(const std::wstring& message) {
    Console::Error(L"[host] " + message);
    return Result::Failure;
}

std::wstring Errno() { return OxelLib::strings::UTF8toWstr(std::strerror(errno)); }

std::wstring Quoted(const std::string& local) { return L"'" + Names::Display(local) + L"'"; }
std::wstring Quoted(const std::wstring& remote) { return L"'" + remote + L"'"; }

// The hidden file a download is written to before it is renamed into place:
// ".<name>.partial-XXXXXX", with the name cut (at a character boundary) so
// that a name of the longest length still leaves room for the additions.
std::string TemporaryBeside(const std::string& target) {
    static const std::string kSuffix = ".partial-XXXXXX";
    std::string name = LocalFiles::BaseName(target);
    const std::size_t room = NAME_MAX - 1 - kSuffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return LocalFiles::FolderOf(target) + "/." + name + kSuffix;
}

FileOutcome Failed(int result) {
    FileOutcome outcome;
    outcome.result = result;
    return outcome;
}

FileOutcome Unchanged() {
    FileOutcome outcome;
    outcome.unchanged = true;
    return outcome;
}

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
        return HostFailure(L"closing '" + remote + L"' failed: " + OxelLib::strings::UTF8toWstr(e.what()));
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

// The restored file is flushed before it takes its name. Writing it behind
// (OxelLib::filesystem::WroteBehind) while the download goes on leaves
// little for that final flush and reuses the same pages for the whole file.
class EarlyWriteBack {
public:
    void Wrote(int fd, std::size_t bytes) {
        written_ += bytes;
        OxelLib::filesystem::WroteBehind(fd, written_, bytes);
    }

private:
    std::uint64_t written_ = 0;
};

mode_t CreationMode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// The hashes of the bytes sent that the service may report. Which one it
// keeps is known only after the first upload of a run; from then on (one
// service per run) only that one is computed as the bytes go out.
class SentHashes {
public:
    explicit SentHashes(const std::string& expected) {
        for (const std::string& algorithm : HashAlgorithms())
            if (expected.empty() || algorithm == expected)
                hashes_.emplace_back(algorithm, std::make_unique<StreamHash>(algorithm));
    }
    void Add(const void* data, std::size_t size) {
        for (auto& hash : hashes_) hash.second->Add(data, size);
    }
    // Empty when that one was not computed.
    std::string Hex(const std::string& algorithm) {
        for (auto& hash : hashes_)
            if (hash.first == algorithm) return hash.second->Hex();
        return {};
    }

    // What the service reported last in this run (parallel workers share it).
    static std::string Reported() {
        std::lock_guard<std::mutex> lock(reportedLock_);
        return reported_;
    }
    static void Remember(const std::string& algorithm) {
        std::lock_guard<std::mutex> lock(reportedLock_);
        reported_ = algorithm;
    }

private:
    std::vector<std::pair<std::string, std::unique_ptr<StreamHash>>> hashes_;
    static std::mutex reportedLock_;
    static std::string reported_;
};

std::mutex SentHashes::reportedLock_;
std::string SentHashes::reported_;

// A service that keeps no hash of a file leaves --checksum to size and time;
// the run says so once, not for every file.
void SayNoHashOnce(const std::wstring& remote) {
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    Console::Error(L"[host] the service reports no hash of " + remote +
                   L": such files are compared by size and modification time (said once)");
}

bool Has(const CFileAttributes& attributes, std::uint8_t field) { return (attributes.ValidFields & field) != 0; }

// The remote element's attributes: from the caller or from the service.
int Describe(IBackupDataWrite& storage, const std::wstring& remote, const RemoteElement& known,
             RemoteElement& found) {
    if (known.state != RemoteElement::State::Unknown) {
        found = known;
        return Result::Success;
    }
    CFileAttributes attributes;
    const int result = storage.GetElementAttributes(remote, attributes);
    if (result == Result::NotFound) {
        found.state = RemoteElement::State::Missing;
        return Result::Success;
    }
    if (result != Result::Success) return result;
    found = RemoteElement::Of(attributes);
    return Result::Success;
}

int Mismatch(const std::wstring& what, const RemoteHash& expected, const std::string& actual) {
    return HostFailure(L"checksum mismatch for " + what + L": the service reports " +
                       OxelLib::strings::UTF8toWstr(expected.algorithm + " " + expected.hex) + L", the bytes have " +
                       OxelLib::strings::UTF8toWstr(actual));
}


// The file a download replaces: `local` itself, or the regular file a
// symbolic link there names (written through, as cp does). A folder,
// device, FIFO or socket is never replaced.
int ResolveTarget(const std::string& local, std::string& target) {
    struct stat info {};
    if (::lstat(local.c_str(), &info) != 0) {
        if (errno != ENOENT) return HostFailure(L"cannot look at " + Quoted(local) + L": " + Errno());
        target = local;
        return Result::Success;
    }
    target = local;
    if (S_ISLNK(info.st_mode)) {
        std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(local.c_str(), nullptr), &std::free);
        if (!resolved) return HostFailure(Quoted(local) + L" is a symbolic link to nothing usable: " + Errno());
        target = resolved.get();
        if (::stat(target.c_str(), &info) != 0)
            return HostFailure(L"cannot look at " + Quoted(target) + L": " + Errno());
    }
    if (S_ISREG(info.st_mode)) return Result::Success;
    if (S_ISDIR(info.st_mode)) return HostFailure(Quoted(local) + L" is a folder: refusing to replace it by a file");
    return HostFailure(Quoted(local) + L" is not a regular file (a device, FIFO or socket): refusing to replace it");
}

// Staging a file that does not fit would fill the disk, fail late, and
// leave the service's copy as it was anyway.
int CheckStagingRoom(const std::string& local, std::uint64_t size, const TransferOptions& options) {
    if (options.stagingFolder.empty()) return Result::Success;
    const auto room = Staging::FreeRoom(options.stagingFolder);
    if (!room || *room >= size) return Result::Success;
    Console::Error(L"[host] " + Quoted(local) + L" needs " + HumanSize(static_cast<double>(size)) +
                   L" of staging room, and the staging folder '" +
                   OxelLib::strings::UTF8toWstr(options.stagingFolder) + L"' has " +
                   HumanSize(static_cast<double>(*room)) +
                   L" free: set TMPDIR (or WSTempPath in the link) to a folder on a larger disk");
    return Result::InsufficientSpace;
}

}  // namespace

std::wstring Difference(const std::string& local, const CFileAttributes& localAttributes,
                        const CFileAttributes& remote, const TransferOptions& options) {
    if (remote.IsDirectory()) return L"a folder remotely";
    if (!Has(remote, ValidField::Size)) return L"the service reports no size";
    if (localAttributes.Size != remote.Size)
        return L"size " + std::to_wstring(localAttributes.Size) + L" locally, " + std::to_wstring(remote.Size) +
               L" remotely";
    if (options.checksum) {
        const RemoteHash hash = HashOf(remote);
        if (hash.Known()) {
            std::string hex;
            if (!HashLocalFile(local, hash.algorithm, hex)) return L"cannot be read locally";
            return hex == hash.hex ? L"" : OxelLib::strings::UTF8toWstr(hash.algorithm) + L" differs";
        }
        // No hash of this file: size and time decide, as without --checksum.
        SayNoHashOnce(Quoted(local));
    }
    if (!Has(remote, ValidField::ModificationTime) || !Has(localAttributes, ValidField::ModificationTime))
        return L"no modification time to compare";
    if (remote.ModificationTime != localAttributes.ModificationTime)
        return L"modified " + FormatTime(localAttributes.ModificationTime) + L" locally, " +
               FormatTime(remote.ModificationTime) + L" remotely";
    return {};
}

FileOutcome PutFile(IBackupDataWrite& storage, const std::string& local, const std::wstring& remote,
                    const TransferOptions& options, const RemoteElement& known) {
    // "-": standard input, for pipes; its size is known only at its end,
    // and the remote file keeps the time the service gives it.
    const bool stream = local == "-";
    FileDescriptor file(stream ? ::dup(STDIN_FILENO) : ::open(local.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return Failed(HostFailure(L"cannot open " + Quoted(local) + L": " + Errno()));
    CFileAttributes attributes;
    if (!stream && !LocalFiles::ReadAttributes(local, attributes))
        return Failed(HostFailure(L"cannot read " + Quoted(local) + L": " + Errno()));
    if (const int refused = CheckStagingRoom(local, attributes.Size, options)) return Failed(refused);

    if (options.update && !stream) {
        RemoteElement existing;
        const int result = Describe(storage, remote, known, existing);
        if (result != Result::Success) return Failed(result);
        if (existing.state == RemoteElement::State::Present &&
            Difference(local, attributes, existing.attributes, options).empty())
            return Unchanged();
    }

    unsigned int handle = 0;
    int result = storage.OpenFile(remote, FileAccessMode::Write, handle);
    if (result != Result::Success) return Failed(result);

    // The bytes are hashed as they are sent: a file that changes while it is
    // read is compared by what went out, not by what is on disk afterwards.
    // Standard input cannot be read again, so it gets every hash.
    std::unique_ptr<SentHashes> sent;
    if (options.checksum) {
        // The earlier copy's hash names the service's algorithm; else the
        // run's last file does.
        const RemoteHash before = HashOf(known.attributes);
        const std::string expected = stream                                           ? std::string()
                                     : known.state == RemoteElement::State::Present && before.Known() ? before.algorithm
                                                                                      : SentHashes::Reported();
        sent = std::make_unique<SentHashes>(expected);
    }

    Progress progress(remote, attributes.Size, options.progress, !options.fileLines);
    std::vector<unsigned char> block(options.blockSize);
    for (;;) {
        if (Interruption::Requested()) return Failed(Result::Failure);
        const ssize_t got = ::read(file.get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Failed(HostFailure(L"cannot read " + Quoted(local) + L": " + Errno()));
        if (got == 0) break;
        result = WriteBlock(storage, handle, block.data(), static_cast<std::size_t>(got));
        if (result != Result::Success) return Failed(result);
        if (sent) sent->Add(block.data(), static_cast<std::size_t>(got));
        progress.Add(static_cast<std::uint64_t>(got));
    }
    if (Interruption::Requested()) return Failed(Result::Failure);
    progress.Waiting(L"sending");
    result = CloseHandle(storage, handle, remote);
    progress.Finish();
    if (result != Result::Success) return Failed(result);
    // Stopped while the plug-in sent the file: nothing more is changed.
    if (Interruption::Requested()) return Failed(Result::Failure);

    FileOutcome outcome;
    outcome.bytes = progress.Done();
    // Only the times travel; size and type belong to the remote element.
    attributes.ValidFields &= ValidField::CreationTime | ValidField::ModificationTime;
    if (!stream && (outcome.result = storage.SetElementAttributes(remote, attributes)) != Result::Success)
        return outcome;
    if (!options.checksum) return outcome;

    CFileAttributes stored;
    if ((outcome.result = storage.GetElementAttributes(remote, stored)) != Result::Success) return outcome;
    const RemoteHash hash = HashOf(stored);
    if (!hash.Known()) {
        SayNoHashOnce(Quoted(remote));
        if (Has(stored, ValidField::Size) && stored.Size != outcome.bytes)
            outcome.result = HostFailure(L"the service holds " + std::to_wstring(stored.Size) + L" bytes of " +
                                         Quoted(remote) + L", " + std::to_wstring(outcome.bytes) + L" were sent");
        return outcome;
    }
    SentHashes::Remember(hash.algorithm);
    std::string actual = sent->Hex(hash.algorithm);
    // The service reports another hash than the run's last file: the local
    // file is hashed again for it.
    if (actual.empty() && !HashLocalFile(local, hash.algorithm, actual)) {
        outcome.result = HostFailure(L"cannot read " + Quoted(local) + L" again to check its hash: " + Errno());
        return outcome;
    }
    if (actual != hash.hex) outcome.result = Mismatch(Quoted(remote), hash, actual);
    return outcome;
}

FileOutcome GetFile(IBackupDataWrite& storage, const std::wstring& remote, const std::string& local,
                    const TransferOptions& options, const RemoteElement& known) {
    RemoteElement element;
    int result = Describe(storage, remote, known, element);
    if (result != Result::Success) return Failed(result);
    if (element.state == RemoteElement::State::Missing) return Failed(Result::NotFound);
    const CFileAttributes& attributes = element.attributes;
    if (attributes.IsDirectory()) return Failed(HostFailure(Quoted(remote) + L" is a folder: use get -r"));

    // "-": standard output, for pipes; what went out cannot be taken back,
    // so a short or mismatched stream is only reported.
    const bool stream = local == "-";
    std::string target = local;
    if (!stream && (result = ResolveTarget(local, target)) != Result::Success) return Failed(result);
    const RemoteHash expected = options.checksum ? HashOf(attributes) : RemoteHash{};
    // Without a hash the received length is still checked against the size.
    if (options.checksum && !expected.Known()) SayNoHashOnce(Quoted(remote));
    if (options.update && !stream) {
        CFileAttributes present;
        if (LocalFiles::ReadAttributes(target, present) && Difference(target, present, attributes, options).empty())
            return Unchanged();
    }

    unsigned int handle = 0;
    result = storage.OpenFile(remote, FileAccessMode::Read, handle);
    if (result != Result::Success) {
        // A failed open may still have registered the handle.
        if (handle != 0) CloseHandle(storage, handle, remote);
        return Failed(result);
    }

    std::string temporary = stream ? std::string("standard output") : TemporaryBeside(target);
    FileDescriptor file(stream ? ::dup(Console::DataDescriptor()) : ::mkstemp(temporary.data()));
    if (file.get() < 0) {
        CloseHandle(storage, handle, remote);
        return Failed(HostFailure(L"cannot create a file beside " + Quoted(target) + L": " + Errno()));
    }
    if (!stream) Interruption::Track(temporary);
    auto discard = [&](int code) {
        if (stream) return Failed(code);
        ::unlink(temporary.c_str());
        Interruption::Untrack(temporary);
        return Failed(code);
    };

    std::unique_ptr<StreamHash> received;
    if (expected.Known()) received = std::make_unique<StreamHash>(expected.algorithm);
    const bool sized = Has(attributes, ValidField::Size);
    Progress progress(remote, sized ? attributes.Size : 0, options.progress, !options.fileLines);
    EarlyWriteBack writeBack;
    std::vector<unsigned char> block(options.blockSize);
    for (;;) {
        // Interrupted: the storage object's destruction ends the read.
        if (Interruption::Requested()) return discard(Result::Failure);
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
                return discard(HostFailure(L"cannot write " + Quoted(temporary) + L": " + Errno()));
            }
            done += static_cast<std::size_t>(put);
        }
        if (received) received->Add(block.data(), size);
        progress.Add(size);
        writeBack.Wrote(file.get(), size);
    }
    progress.Finish();
    result = CloseHandle(storage, handle, remote);
    if (result != Result::Success) return discard(result);

    if (sized && progress.Done() != attributes.Size)
        return discard(HostFailure(L"received " + std::to_wstring(progress.Done()) + L" bytes of " + Quoted(remote) +
                                   L", the service reported " + std::to_wstring(attributes.Size) +
                                   L": the file is not kept"));
    if (received) {
        const std::string actual = received->Hex();
        if (actual != expected.hex) return discard(Mismatch(Quoted(remote), expected, actual));
    }
    if (stream) {
        FileOutcome outcome;
        outcome.bytes = progress.Done();
        return outcome;
    }
    if (::fchmod(file.get(), CreationMode()) != 0 || ::fsync(file.get()) != 0 || ::close(file.release()) != 0)
        return discard(HostFailure(L"cannot complete " + Quoted(temporary) + L": " + Errno()));
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return discard(HostFailure(L"cannot rename to " + Quoted(target) + L": " + Errno()));
    Interruption::Untrack(temporary);

    FileOutcome outcome;
    outcome.bytes = progress.Done();
    if (!LocalFiles::ApplyTimes(target, attributes))
        outcome.result = HostFailure(L"cannot set the times of " + Quoted(target) + L": " + Errno());
    return outcome;
}
