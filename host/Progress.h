#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// Progress of one transfer on the terminal: bytes, share of the total, rate
// and time left, shown only once the transfer has lasted a second, and only
// when enabled (standard error is a terminal and -q was not given).
class Progress {
public:
    using Clock = std::chrono::steady_clock;

    // `keep`: the last status line stays on the terminal when done;
    // otherwise the next line written replaces it.
    Progress(std::wstring name, std::uint64_t total, bool enabled, bool keep = true,
             Clock::time_point start = Clock::now());
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void Add(std::uint64_t bytes, Clock::time_point now = Clock::now());
    // The plug-in goes on alone (a staged upload is sent while the host
    // waits for the close): the line keeps counting the seconds until Finish.
    void Waiting(const std::wstring& what);
    void Finish();
    std::uint64_t Done() const { return done_; }

private:
    void Tick(const std::wstring& what);

    std::wstring name_;
    std::uint64_t total_;
    std::uint64_t done_ = 0;
    bool enabled_;
    bool keep_;
    bool shown_ = false;
    Clock::time_point start_;
    Clock::time_point lastShown_;
    std::thread ticker_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool finished_ = false;
};

// "1.5 MiB" style figure.
std::wstring HumanSize(double bytes);
// "1:05" (minutes and seconds) or "2:03:04".
std::wstring HumanDuration(double seconds);
// The status text after `seconds` with `done` of `total` bytes (total 0:
// unknown).
std::wstring ProgressLine(const std::wstring& name, std::uint64_t done, std::uint64_t total, double seconds);
