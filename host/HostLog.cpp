#include "host/HostLog.h"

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

bool TellsSignInRefused(const std::wstring& text) { return text.find(L"invalid_grant") != std::wstring::npos; }

void HostLog::Write(LogEvent::ID severity, const wchar_t* text) {
    const std::wstring message = text != nullptr ? text : L"";
    if (TellsSignInRefused(message)) signInRefused_ = true;
    // Notices (retries, REST layer) only with --verbose; everything else always.
    if (severity == LogEvent::Notice && !verbose_) return;
    Console::Error(L"[" + std::wstring(SeverityName(severity)) + L"] " + message);
}
