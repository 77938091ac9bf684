#include "host/Console.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <mutex>
#include <unistd.h>

namespace Console {
namespace {

std::mutex outputMutex;
bool statusShown = false;

// Same rule as the plug-ins' echo: a character the locale cannot show becomes
// '?', and a failed character never silences what follows.
void Put(std::FILE* stream, const std::wstring& text) {
    for (wchar_t ch : text) {
        if (std::fputwc(ch, stream) == WEOF) {
            std::clearerr(stream);
            std::fputwc(L'?', stream);
        }
    }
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
    std::fwide(stdout, 1);
    std::fwide(stderr, 1);
}

void Out(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    Put(stdout, line);
    Put(stdout, L"\n");
    std::fflush(stdout);
}

void Error(const std::wstring& line) {
    std::lock_guard<std::mutex> lock(outputMutex);
    ClearStatusLocked();
    Put(stderr, line);
    Put(stderr, L"\n");
    std::fflush(stderr);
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

}  // namespace Console
