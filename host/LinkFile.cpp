#include "host/LinkFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Interruption.h"
#include "host/LocalFiles.h"

namespace {

const std::string kByteOrderMark = "\xEF\xBB\xBF";

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string();
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::runtime_error SystemError(const std::string& what, const std::string& path) {
    return std::runtime_error(what + " '" + path + "': " + std::strerror(errno));
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("cannot write link file", path);
        done += static_cast<std::size_t>(n);
    }
}

std::string ReadAll(int fd, const std::string& path) {
    std::string contents;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw SystemError("cannot read link file", path);
        if (n == 0) return contents;
        contents.append(buffer, static_cast<std::size_t>(n));
    }
}

bool SameFile(int fd, const std::string& path) {
    struct stat held {}, current {};
    return ::fstat(fd, &held) == 0 && ::stat(path.c_str(), &current) == 0 && held.st_dev == current.st_dev &&
           held.st_ino == current.st_ino;
}

}  // namespace

LinkFile::LinkFile(std::string path, Locking locking) : path_(std::move(path)) {
    int fd = -1;
    if (locking == Locking::Exclusive) {
        fd = LockExisting();
        lockFd_ = fd;
        locking_ = true;
    } else {
        fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (fd < 0) {
        if (errno == ENOENT) return;  // created on the first write
        throw SystemError("cannot read link file", path_);
    }
    try {
        Parse(ReadAll(fd, path_));
    } catch (...) {
        if (fd != lockFd_) ::close(fd);
        throw;
    }
    if (fd != lockFd_) ::close(fd);
}

LinkFile::~LinkFile() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

// The lock belongs to the file in place: Save replaces the file by a new
// one (locked before it takes the name), so a run that waited on the old
// file tries again on the new one.
int LinkFile::LockExisting() {
    bool announced = false;
    for (;;) {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                const int saved = errno;
                ::close(fd);
                errno = saved;
                throw SystemError("cannot lock link file", path_);
            }
            if (!announced) {
                Console::Error(L"[host] waiting for another run that uses the link '" +
                               OxelLib::strings::UTF8toWstr(path_) + L"'...");
                announced = true;
            }
            while (::flock(fd, LOCK_EX) != 0) {
                if (errno == EINTR) continue;
                const int saved = errno;
                ::close(fd);
                errno = saved;
                throw SystemError("cannot lock link file", path_);
            }
        }
        if (SameFile(fd, path_)) return fd;
        ::close(fd);
    }
}

void LinkFile::Parse(const std::string& contents) {
    std::string text = contents;
    if (text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
        byteOrderMark_ = true;
        text.erase(0, kByteOrderMark.size());
    }
    std::istringstream in(text);
    while (std::getline(in, text)) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        Line line;
        const auto equals = text.find('=');
        const std::string trimmed = Trim(text);
        if (equals == std::string::npos || trimmed.empty() || trimmed[0] == '#') {
            line.text = text;
        } else {
            line.setting = true;
            line.key = Trim(text.substr(0, equals));
            line.value = text.substr(equals + 1);
        }
        lines_.push_back(std::move(line));
    }
}

LinkFile::Line* LinkFile::Find(const std::string& key) {
    for (auto& line : lines_)
        if (line.setting && line.key == key) return &line;
    return nullptr;
}

const LinkFile::Line* LinkFile::Find(const std::string& key) const {
    return const_cast<LinkFile*>(this)->Find(key);
}

bool LinkFile::Get(const std::string& key, std::string& value) const {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto overridden = overrides_.find(key);
    if (overridden != overrides_.end()) {
        value = overridden->second;
        return true;
    }
    const Line* line = Find(key);
    if (line == nullptr) return false;
    value = line->value;
    return true;
}

void LinkFile::Override(const std::string& key, const std::string& value) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    overrides_[key] = value;
}

void LinkFile::Put(const std::string& key, const std::string& value) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    overrides_.erase(key);
    if (Line* line = Find(key)) {
        line->value = value;
        return;
    }
    Line line;
    line.setting = true;
    line.key = key;
    line.value = value;
    lines_.push_back(std::move(line));
}

bool LinkFile::GetValue(const wchar_t* key, std::wstring& value) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::string found;
    if (key == nullptr || !Get(OxelLib::strings::WstrToUTF8(key), found)) return false;
    value = OxelLib::strings::UTF8toWstr(found);
    return true;
}

void LinkFile::SetValue(const wchar_t* key, const std::wstring& value) {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (key == nullptr) return;
    const std::string utf8Key = OxelLib::strings::WstrToUTF8(key);
    const std::string utf8Value = OxelLib::strings::WstrToUTF8(value);
    if (utf8Value.find_first_of("\r\n") != std::string::npos || utf8Key.find_first_of("=\r\n") != std::string::npos) {
        healthy_ = false;
        Console::Error(L"[host] cannot keep setting '" + std::wstring(key) +
                       L"': a line break or '=' cannot be stored in the link file");
        return;
    }
    Put(utf8Key, utf8Value);
    if (path_.empty()) return;
    try {
        Save();
    } catch (const std::exception& e) {
        healthy_ = false;
        Console::Error(L"[host] " + OxelLib::strings::UTF8toWstr(e.what()) + L" (the renewed setting '" +
                       std::wstring(key) + L"' is NOT saved)");
    }
}

void LinkFile::Save() {
    const std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (path_.empty()) return;
    std::string data = byteOrderMark_ ? kByteOrderMark : std::string();
    for (const auto& line : lines_) data += (line.setting ? line.key + "=" + line.value : line.text) + "\n";

    std::string temporary = path_ + ".XXXXXX";
    // mkstemp creates the file with mode 0600: the link holds secrets.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw SystemError("cannot create temporary link file next to", path_);
    Interruption::Track(temporary);
    auto discard = [&] {
        const int saved = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        Interruption::Untrack(temporary);
        errno = saved;
    };
    try {
        WriteAll(fd, data, temporary);
        if (::fsync(fd) != 0) throw SystemError("cannot flush link file", temporary);
    } catch (...) {
        discard();
        throw;
    }
    // Nobody else knows the new file yet, so its lock is free; holding it
    // before the rename leaves no moment in which the link is unlocked.
    if (locking_) ::flock(fd, LOCK_EX | LOCK_NB);
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        discard();
        throw SystemError("cannot replace link file", path_);
    }
    Interruption::Untrack(temporary);
    if (locking_) {
        if (lockFd_ >= 0) ::close(lockFd_);
        lockFd_ = fd;
    } else {
        ::close(fd);
    }
    // The rename itself must reach the disk before we report the token kept.
    const int folder = ::open(LocalFiles::FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

std::string LinkFile::WhyNotWritable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return "it is not a regular file";
    const std::string folder = LocalFiles::FolderOf(path);
    std::string probe = folder + "/.link-check-XXXXXX";
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) return "its folder '" + folder + "' takes no new file: " + std::strerror(errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return std::string();
}
