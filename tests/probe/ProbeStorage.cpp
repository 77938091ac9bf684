// A test-only plug-in that keeps its files in a local folder (link setting
// "ProbeRoot"). It lets the host and the frame be tested through dlopen
// without a service: names holding "fail-open", "fail-read", "fail-write",
// "fail-close" or "throw-close" make that step fail, "short-read" ends a
// read at half the file, a name holding "needs-transaction" can be read only
// between BeginTransaction and CommitTransaction, and a few operations log or
// set link values on request. With the link setting "ProbeHashes" the
// attributes carry the file's sha256 and md5 as a service would report them
// ("bad-hash" in the name: the hashes of other bytes).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <openssl/evp.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "OxelLib/OpenedFiles.h"
#include "OxelLib/Strings.h"
#include "frame/Exports.h"
#include "frame/LinkSettings.h"
#include "frame/PluginBase.h"
#include "frame/PluginInfo.h"

namespace fs = std::filesystem;
using OxelLib::strings::UTF8toWstr;
using OxelLib::strings::WstrToUTF8;

const PluginDescription& DescribePlugin() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const PluginDescription description{L"Probe", 0, 0, nullptr};
    return description;
}

namespace {

// The marker may stand anywhere in the path, so one in a folder's name affects the files below it
// too.
bool Has(const std::string& path, const char* marker) { return path.find(marker) != std::string::npos; }

// Gives the algorithm's name, a colon and lower-case hex, two digits for each byte: the byte 0xAF
// becomes "af", and a sha256 value has 64 digits.
std::wstring HashText(const char* algorithm, const EVP_MD* digest, const std::string& bytes) {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), value, &length, digest, nullptr);
    std::string text = std::string(algorithm) + ":";
    static const char* hex = "0123456789abcdef";
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(hex[value[i] >> 4]);
        text.push_back(hex[value[i] & 15]);
    }
    return UTF8toWstr(text);
}

// Holds the whole file in memory. A file that cannot be opened gives the same empty text as an
// empty file.
std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Owns the descriptor. While writing, path is the partial file and final the name it gets on
// close; for reading both are the same.
class ProbeFile final : public OpenedFile {
public:
    ProbeFile(FileAccessMode::ID mode, int fd, std::string path, std::string final)
        : OpenedFile(mode), fd(fd), path(std::move(path)), final(std::move(final)) {}
    ~ProbeFile() override {
        if (fd >= 0) ::close(fd);
        // After a successful rename the partial name is gone and this does nothing; after a failed
        // or abandoned write it removes the remains. The test for the mode matters, since for
        // reading path is the stored file itself.
        if (GetMode() == FileAccessMode::Write) ::unlink(path.c_str());  // never committed
    }
    int fd;
    std::string path;
    std::string final;
    // Bytes read or written so far; the markers use it to let a first call through and to find the
    // middle of a file.
    std::uint64_t delivered = 0;
};

class ProbeStorage final : public IBackupDataWrite, private PluginBase {
public:
    // The root is read once, so later changes to ProbeRoot have no effect. The link is kept as a
    // pointer for later calls and must outlive this object.
    ProbeStorage(ILog* log, ILink* link) : PluginBase(log), link_(link), root_(GetValueFromLink(link, "ProbeRoot")) {}

    int OpenFile(const std::wstring& widePath, FileAccessMode::ID mode, unsigned int& handle) override {
        // Set first, so that a failed open leaves 0 and not an old handle.
        handle = 0;
        const std::string path = Local(widePath);
        if (mode != FileAccessMode::Read && mode != FileAccessMode::Write) return Result::NotSupported;
        if (Has(path, "fail-open")) return Fail(L"cannot open '" + widePath + L"'");
        if (Has(path, "needs-transaction") && !inTransaction_) return Fail(L"read outside a transaction");
        if (mode == FileAccessMode::Read) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            // A missing file is an ordinary answer and is not logged; other errors go through Fail
            // and leave a line in the log.
            if (fd < 0) return errno == ENOENT ? Result::NotFound : Fail(L"cannot open '" + widePath + L"'");
            handle = files_.add(new ProbeFile(mode, fd, path, path));
            return Result::Success;
        }
        // The data goes into a file beside the target, and CloseFile renames it. Until then a file
        // already stored under the name stays whole, and a broken write leaves it untouched.
        const std::string partial = path + ".probe-partial";
        // O_TRUNC drops what an earlier, interrupted write may have left under the partial name.
        const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return Fail(L"cannot create '" + widePath + L"'");
        handle = files_.add(new ProbeFile(mode, fd, partial, path));
        return Result::Success;
    }

    int ReadFile(unsigned char* buffer, unsigned int& size, const unsigned int& handle) override {
        ProbeFile* file = Find(handle, FileAccessMode::Read);
        if (file == nullptr) return Result::Failure;
        // The failure comes only after some bytes were delivered, so the host meets it in the
        // middle of a file. An empty file just ends.
        if (Has(file->final, "fail-read") && file->delivered > 0) return Fail(L"read failed");
        if (Has(file->final, "short-read")) {
            struct stat info {};
            ::fstat(file->fd, &info);
            // Rounded down: a file of 101 bytes ends after 50. A request for 64 bytes is cut to 50
            // here, and the next call finds the half delivered.
            const auto half = static_cast<std::uint64_t>(info.st_size) / 2;
            if (file->delivered >= half) return Result::EndOfData;
            size = static_cast<unsigned int>(std::min<std::uint64_t>(size, half - file->delivered));
        }
        const ssize_t got = ::read(file->fd, buffer, size);
        if (got < 0) return Fail(L"read failed");
        // Can be less than was asked for; the caller must go by this number.
        size = static_cast<unsigned int>(got);
        file->delivered += size;
        return got == 0 ? Result::EndOfData : Result::Success;
    }

    int WriteFile(const unsigned char* data, unsigned int& size, const unsigned int& handle) override {
        ProbeFile* file = Find(handle, FileAccessMode::Write);
        if (file == nullptr) return Result::Failure;
        // As with reading, the first block is stored and a later one fails, which leaves a partial
        // file to clean up.
        if (Has(file->final, "fail-write") && file->delivered > 0) return Fail(L"write failed");
        const ssize_t put = ::write(file->fd, data, size);
        if (put < 0) return Fail(L"write failed");
        // The system may take fewer bytes than offered; the caller sees the count in size and has
        // to send the rest again.
        size = static_cast<unsigned int>(put);
        file->delivered += size;
        return Result::Success;
    }

    int CloseFile(const unsigned int& handle) override {
        const auto found = files_.Files.find(handle);
        if (found == files_.Files.end()) return Result::Failure;
        // OpenFile puts nothing but ProbeFile objects into the list, so the cast holds.
        auto* file = static_cast<ProbeFile*>(found->second.get());
        int result = Result::Success;
        if (file->GetMode() == FileAccessMode::Write) {
            if (Has(file->final, "throw-close")) {
                // Erased before the throw, because the exception skips the erase at the end. The
                // handle is gone and the destructor removes the partial file.
                files_.Files.erase(found);
                throw std::runtime_error("probe: close refused");
            }
            if (Has(file->final, "fail-close")) {
                result = Fail(L"close failed");
            } else if (::rename(file->path.c_str(), file->final.c_str()) != 0) {
                result = Fail(L"cannot commit file");
            }
        }
        // Runs after a failed commit as well: the destructor closes the descriptor and deletes the
        // partial file, and the handle is no longer valid whatever the result.
        files_.Files.erase(found);
        return result;
    }

    int GetElementAttributes(const std::wstring& widePath, CFileAttributes& attributes) override {
        const std::string path = WstrToUTF8(widePath);
        // Such a path names no file but asks for a link value: "link:Host" logs "Host=" and the
        // value. The 5 is the length of "link:".
        if (path.rfind("link:", 0) == 0) {
            if (path.find('=') != std::string::npos) return Result::Success;  // the form SetElementAttributes takes
            const std::string value = GetValueFromLink(link_, path.c_str() + 5);
            LogWrite(LogEvent::Information, L"%ls=%ls", UTF8toWstr(path.substr(5)).c_str(), UTF8toWstr(value).c_str());
            return Result::Success;
        }
        struct stat info {};
        if (::stat(Local(widePath).c_str(), &info) != 0) return Result::NotFound;
        // Clears these bits before setting the two that are filled in here, so that stale marks
        // from the caller do not remain; the other bits are kept.
        attributes.ValidFields &= ~ValidField::LowFour;
        attributes.ModificationTime = info.st_mtime;
        attributes.Size = static_cast<std::uint64_t>(info.st_size);
        attributes.ValidFields |= ValidField::ModificationTime | ValidField::Size;
        attributes.Attributes = S_ISDIR(info.st_mode) ? FileAttributeBits::Directory : FileAttributeBits::Normal;
        // Any non-empty ProbeHashes turns this on, and the file is then read in full for each
        // query. For "bad-hash" the size stays true and just the hashes are wrong.
        if (S_ISREG(info.st_mode) && !GetValueFromLink(link_, "ProbeHashes").empty()) {
            const std::string bytes = Has(path, "bad-hash") ? std::string("other bytes") : FileBytes(Local(widePath));
            attributes.Text1 = HashText("sha256", EVP_sha256(), bytes);
            attributes.Text2 = HashText("md5", EVP_md5(), bytes);
        }
        return Result::Success;
    }

    int GetListing(const std::wstring& widePath, std::list<CFileInfo>& entries) override {
        std::error_code error;
        fs::directory_iterator it(Local(widePath), error);
        // The overload with an error code does not throw, so a missing folder can be told from
        // other failures.
        if (error) return error == std::errc::no_such_file_or_directory ? Result::NotFound : Result::Failure;
        for (const auto& entry : it) {
            const std::string name = entry.path().filename().string();
            // Writes still in progress are hidden, as their final names do not exist yet.
            if (Has(name, ".probe-partial")) continue;
            CFileAttributes attributes;
            // Goes through the same method as a single query, so listed entries carry the hashes
            // too when they are switched on.
            GetElementAttributes(widePath + L"/" + UTF8toWstr(name), attributes);
            entries.emplace_back(UTF8toWstr(name), attributes);
        }
        return Result::Success;
    }

    int SetElementAttributes(const std::wstring& widePath, const CFileAttributes& attributes) override {
        const std::string path = WstrToUTF8(widePath);
        if (path.rfind("link:", 0) == 0) {
            const auto equals = path.find('=');
            // Splits at the first equals sign, so the value may hold more of them: "link:Key=a=b"
            // sets Key to "a=b".
            SetValueToLink(link_, path.substr(5, equals - 5).c_str(), path.substr(equals + 1));
            return Result::Success;
        }
        // The modification time is the one attribute stored here; without it there is nothing to
        // do and the call succeeds.
        if ((attributes.ValidFields & ValidField::ModificationTime) == 0) return Result::Success;
        // UTIME_OMIT leaves the access time alone. The new time has whole seconds.
        struct timespec times[2] = {{0, UTIME_OMIT}, {attributes.ModificationTime, 0}};
        return ::utimensat(AT_FDCWD, Local(widePath).c_str(), times, 0) == 0 ? Result::Success
                                                                               : Fail(L"cannot set times");
    }

    // Logs the path twice: once formatted (so long or non-ASCII paths show
    // how lines are cut and echoed) and once as a plain text.
    int CreateFolder(const std::wstring& widePath) override {
        LogWrite(LogEvent::Information, L"creating %ls", widePath.c_str());
        std::error_code error;
        fs::create_directories(Local(widePath), error);
        // Written before the error is looked at, so this line appears even when the folder could
        // not be made.
        LogText(LogEvent::Information, L"done with " + widePath);
        return error ? Fail(L"cannot create folder") : Result::Success;
    }

    int DeleteFolder(const std::wstring& widePath) override {
        std::error_code error;
        // A folder that does not exist is no error for remove_all, so deleting it again succeeds,
        // unlike in DeleteFile.
        fs::remove_all(Local(widePath), error);
        return error ? Fail(L"cannot delete folder") : Result::Success;
    }

    int DeleteFile(const std::wstring& widePath) override {
        if (::unlink(Local(widePath).c_str()) == 0) return Result::Success;
        return Fail(L"cannot delete '" + widePath + L"'");
    }

    int SeekFile(const unsigned int&, const unsigned long&) override { return Result::NotSupported; }
    int MoveFile(const std::wstring&, const std::wstring&) override { return Result::NotSupported; }
    // Sets a flag and nothing else: files are committed one by one in CloseFile, not held back
    // until CommitTransaction. A second call before the commit changes nothing.
    int BeginTransaction() override {
        inTransaction_ = true;
        return Result::Success;
    }
    int CommitTransaction() override {
        // A commit needs its own begin, so a host that commits twice is told so.
        if (!inTransaction_) return Fail(L"commit without a transaction");
        inTransaction_ = false;
        LogText(LogEvent::Information, L"Probe: transaction committed");
        return Result::Success;
    }
    void OnStop() override {}

private:
    std::string Local(const std::wstring& widePath) const {
        // Without a root nothing may be touched: "/dev/null" can hold no file.
        if (root_.empty()) return "/dev/null/no-probe-root";
        // Paths may come with either separator: with the root /tmp/p, "sub\a.txt" becomes
        // /tmp/p/sub/a.txt.
        std::string path = OxelLib::strings::Replace(WstrToUTF8(widePath), "\\", "/");
        // Two dots anywhere, even inside a name such as "a..b", lead to one fixed name under the
        // root instead of the path asked for.
        if (path.find("..") != std::string::npos) return root_ + "/.invalid";
        return root_ + "/" + path;
    }

    ProbeFile* Find(unsigned int handle, FileAccessMode::ID mode) {
        const auto found = files_.Files.find(handle);
        // A handle opened for the other mode counts as unknown, so reading from a file being
        // written fails.
        if (found == files_.Files.end() || found->second->GetMode() != mode) return nullptr;
        return static_cast<ProbeFile*>(found->second.get());
    }

    // Logs and returns in one step, so callers can write it straight into a return statement.
    int Fail(const std::wstring& text) const {
        LogText(LogEvent::Error, L"Probe: " + text);
        return Result::Failure;
    }

    ILink* link_;
    std::string root_;
    // Owns the open files; those still open when the storage is destroyed are closed and their
    // partial files deleted.
    AllOpenedFiles files_;
    bool inTransaction_ = false;
};

}  // namespace

// Nothing here keeps the new object, so the caller has to delete it.
IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) { return new ProbeStorage(log, link); }
