#include "frame/PluginBase.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Formats into a zero-filled line of kLineCapacity characters; longer output
// is cut at kLineCapacity - 1. glibc reports truncation as -1 but keeps the
// characters that fitted, which is exactly the cut line we want.
void FormatLine(wchar_t (&line)[PluginBase::kLineCapacity], const wchar_t* format, va_list args) {
    std::vswprintf(line, PluginBase::kLineCapacity, format, args);
    line[PluginBase::kLineCapacity - 1] = L'\0';
}

// One character that the current locale cannot encode must not cost the rest
// of the line, nor leave the stream's error flag set for later lines.
void EchoToStandardOutput(const wchar_t* text) {
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        if (std::fputwc(*p, stdout) == WEOF) {
            std::clearerr(stdout);
            std::fputwc(L'?', stdout);
        }
    }
    std::fputwc(L'\n', stdout);
    std::fflush(stdout);
    std::clearerr(stdout);
}

// The one place where a line is formatted, echoed (or not) and handed on.
void Emit(ILog* log, LogEvent::ID severity, bool echo, const wchar_t* format, va_list args) {
    wchar_t line[PluginBase::kLineCapacity] = {};
    FormatLine(line, format, args);
    if (echo) EchoToStandardOutput(line);
    log->Write(severity, line);
}

}  // namespace

PluginBase::PluginBase(ILog* log) : log_(log) {}

void PluginBase::LogWrite(LogEvent::ID severity, const wchar_t* format, ...) const {
    if (log_ == nullptr) return;
    va_list args;
    va_start(args, format);
    Emit(log_, severity, /*echo=*/true, format, args);
    va_end(args);
}

void PluginBase::LogWriteSystem(LogEvent::ID severity, unsigned long /*code*/, const wchar_t* format, ...) const {
    if (log_ == nullptr) return;
    va_list args;
    va_start(args, format);
    Emit(log_, severity, /*echo=*/false, format, args);
    va_end(args);
}

void PluginBase::LogText(LogEvent::ID severity, const std::wstring& text) const {
    LogWrite(severity, L"%ls", text.c_str());
}
