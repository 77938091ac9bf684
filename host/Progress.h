#pragma once
#include <chrono>
#include <cstdint>
#include <string>

// Progress of one transfer on the terminal, shown only once the transfer
// has lasted a second, and only when standard error is a terminal.
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    Progress(std::wstring name, std::uint64_t total, bool enabled, Clock::time_point start = Clock::now());
    ~Progress();
    void Add(std::uint64_t bytes, Clock::time_point now = Clock::now());

private:
    std::wstring name_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastShown_;
};

// "1.5 MiB" style figure.
std::wstring HumanSize(double bytes);
