#pragma once
#include "frame/HostInterfaces.h"

// Logging shared by every storage object: formatted wide lines of at most
// 511 characters, echoed on the wide standard output and handed to the host.
class PluginBase {
public:
    static constexpr int kLineCapacity = 512;

    explicit PluginBase(ILog* log);

    void LogWrite(LogEvent::ID severity, const wchar_t* format, ...) const;
    // Same line, handed to the log only (no echo). `code` is not used.
    void LogWriteSystem(LogEvent::ID severity, unsigned long code, const wchar_t* format, ...) const;
    // A text written as it is, never taken as a format.
    void LogText(LogEvent::ID severity, const std::wstring& text) const;

protected:
    ILog* log_;
};
