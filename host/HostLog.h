#pragma once
#include <atomic>

#include "frame/HostInterfaces.h"

// The host's log: one line per entry on standard error, with its severity.
// REST worker threads write here too, so a line is written in one call.
class HostLog final : public ILog {
public:
    explicit HostLog(bool verbose) : verbose_(verbose) {}
    void Write(LogEvent::ID severity, const wchar_t* text) override;
    // Whether the service refused the stored sign-in (OAuth "invalid_grant").
    bool SignInRefused() const { return signInRefused_.load(); }

private:
    bool verbose_;
    std::atomic<bool> signInRefused_{false};
};

const wchar_t* SeverityName(LogEvent::ID severity);
// Whether a message tells that the stored refresh token is no longer valid.
bool TellsSignInRefused(const std::wstring& text);
