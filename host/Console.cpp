#include "host/Console.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <fcntl.h>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace Console {
namespace {

std::mutex outputMutex;
bool statusShown = false;
std::FILE* data = nullptr;
bool dataLost = false;

// Same rule as the plug-ins' echo: a character the locale cannot show becomes
// '?', and a failed character never silences what follows. Returns false
// when the stream itself failed.
bool Put(std::FILE* stream, const std::wstring& text) {
    if (stream == nullptr) return false;
    for (wchar_t ch : text) {
        errno = 0;
        if (std::fputwc(ch, stream) != WEOF) continue;
        if (errno != EILSEQ) return false;
        std::clearerr(stream);
        if (std::fputwc(L'?', stream) == WEOF) return false;
    }
    return true;
}

void ClearStatusLocked() {
    if (!statusShown) return;
    Put(stderr, L"\r\x1b[K");
    statusShown = false;
}

}  // namespace

void Initialise() {
    const char* chosen = std::setlocale(LC_ALL, "");
    const bool plain = chosen == nullptr || std::strcmp(chosen, "C") == 0 || std::strcmp(chosen, "POSIX") == 0;
    if (plain) std::setlocale(LC_ALL, "C.UTF-8");
    const int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    data = copy >= 0 ? ::fdopen(copy, "w") : nullptr;
    if (data != nullptr) std::fwide(data, 1);
    std::fwide(stdout, 1);
    std::fwide(stderr, 1);
}

void RouteEcho(bool visible) {
    std::lock_guard<std::mutex> lock(outputMutex);
    std::fflush(stdout);
    if (visible) {
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        return;
    }
    const int nowhere = ::open("/dev/null", O_WRONLY);
    if (nowhere < 0 || nowhere == STDOUT_FILENO) return;  // descriptor 1 was closed: now it is /dev/null
    ::dup2(nowhere, STDOUT_FILENO);
    ::close(nowhere);
}

void Out(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (dataLost) return;
    if (!Put(data, line) || !Put(data, L"\n") || std::fflush(data) != 0) dataLost = true;
}

namespace {
std::FILE* logFile = nullptr;
}  // namespace

int DataDescriptor() {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (data == nullptr) return STDOUT_FILENO;
    std::fflush(data);
    return ::fileno(data);
}

bool LogTo(const std::string& path) {
    std::lock_guard<std::mutex> lock(outputMutex);
    logFile = std::fopen(path.c_str(), "ae");
    if (logFile != nullptr) std::fwide(logFile, 1);
    return logFile != nullptr;
}

void Error(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    ClearStatusLocked();
    Put(stderr, line);
    Put(stderr, L"\n");
    std::fflush(stderr);
    if (logFile == nullptr) return;
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char stamp[32] = "";
    if (::gmtime_r(&now, &parts) != nullptr) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &parts);
    Put(logFile, std::wstring(stamp, stamp + std::strlen(stamp)));
    Put(logFile, line);
    Put(logFile, L"\n");
    std::fflush(logFile);
}

void Status(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(outputMutex);
    Put(stderr, L"\r\x1b[K");
    Put(stderr, text);
    std::fflush(stderr);
    statusShown = true;
}

void EndStatus() {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (!statusShown) return;
    Put(stderr, L"\n");
    std::fflush(stderr);
    statusShown = false;
}

bool ErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

bool FinishOutput() {
    std::lock_guard<std::mutex> lock(outputMutex);
    if (data == nullptr) return !dataLost;
    if (std::fflush(data) != 0 || std::ferror(data)) dataLost = true;
    // close() is where some file systems first report a failed write.
    if (std::fclose(data) != 0) dataLost = true;
    data = nullptr;
    return !dataLost;
}

}  // namespace Console
