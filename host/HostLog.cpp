#include "host/HostLog.h"

#include <mutex>
#include <string>

#include "host/Console.h"

const wchar_t* SeverityName(LogEvent::ID severity) {
    switch (severity) {
        case LogEvent::Information: return L"info";
        case LogEvent::ActionRequired: return L"action";
        case LogEvent::Error: return L"error";
        case LogEvent::Notice: return L"notice";
    }
    return L"log";
}

void HostLog::Write(LogEvent::ID severity, const wchar_t* text) {
    // Notices (retries, REST layer) only with --verbose; everything else always.
    if (severity == LogEvent::Notice && !verbose_) return;
    std::wstring line = L"[";
    line += SeverityName(severity);
    line += L"] ";
    line += text != nullptr ? text : L"";
    Console::Error(line);
}
