#include "host/LinkFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/LocalFiles.h"

namespace {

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

}  // namespace

LinkFile::LinkFile(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return;  // created on the first write
        throw SystemError("cannot read link file", path_);
    }
    std::string text;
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
    if (in.bad()) throw SystemError("cannot read link file", path_);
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
    const Line* line = Find(key);
    if (line == nullptr) return false;
    value = line->value;
    return true;
}

void LinkFile::Assign(const std::string& key, const std::string& value) {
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

void LinkFile::Put(const std::string& key, const std::string& value) { Assign(key, value); }

bool LinkFile::GetValue(const wchar_t* key, std::wstring& value) {
    std::string found;
    if (key == nullptr || !Get(OxelLib::strings::WstrToUTF8(key), found)) return false;
    value = OxelLib::strings::UTF8toWstr(found);
    return true;
}

void LinkFile::SetValue(const wchar_t* key, const std::wstring& value) {
    if (key == nullptr) return;
    const std::string utf8Key = OxelLib::strings::WstrToUTF8(key);
    const std::string utf8Value = OxelLib::strings::WstrToUTF8(value);
    if (utf8Value.find_first_of("\r\n") != std::string::npos || utf8Key.find_first_of("=\r\n") != std::string::npos) {
        healthy_ = false;
        Console::Error(L"[host] cannot keep setting '" + std::wstring(key) +
                       L"': a line break or '=' cannot be stored in the link file");
        return;
    }
    Assign(utf8Key, utf8Value);
    if (path_.empty()) return;
    try {
        Save();
    } catch (const std::exception& e) {
        healthy_ = false;
        Console::Error(L"[host] " + OxelLib::strings::UTF8toWstr(e.what()) + L" (the renewed setting '" +
                       std::wstring(key) + L"' is NOT saved)");
    }
}

void LinkFile::Save() const {
    if (path_.empty()) return;
    std::string data;
    for (const auto& line : lines_) data += (line.setting ? line.key + "=" + line.value : line.text) + "\n";

    std::string temporary = path_ + ".XXXXXX";
    // mkstemp creates the file with mode 0600: the link holds secrets.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) throw SystemError("cannot create temporary link file next to", path_);
    try {
        WriteAll(fd, data, temporary);
        if (::fsync(fd) != 0) throw SystemError("cannot flush link file", temporary);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    ::close(fd);
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        throw SystemError("cannot replace link file", path_);
    }
    // The rename itself must reach the disk before we report the token kept.
    const int folder = ::open(LocalFiles::FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
