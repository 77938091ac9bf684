#pragma once
#include "frame/HostInterfaces.h"

// The host's log: one line per entry on standard error, with its severity.
// REST worker threads write here too, so a line is written in one call.
class HostLog final : public ILog {
public:
    explicit HostLog(bool verbose) : verbose_(verbose) {}
    void Write(LogEvent::ID severity, const wchar_t* text) override;

private:
    bool verbose_;
};

const wchar_t* SeverityName(LogEvent::ID severity);
