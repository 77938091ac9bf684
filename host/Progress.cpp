#include "host/Progress.h"

#include <cwchar>

#include "host/Console.h"

std::wstring HumanSize(double bytes) {
    static const wchar_t* units[] = {L"B", L"KiB", L"MiB", L"GiB", L"TiB"};
    int unit = 0;
    while (bytes >= 1024.0 && unit < 4) {
        bytes /= 1024.0;
        ++unit;
    }
    wchar_t text[32];
    std::swprintf(text, 32, unit == 0 ? L"%.0f %ls" : L"%.1f %ls", bytes, units[unit]);
    return text;
}

std::wstring HumanDuration(double seconds) {
    const long long whole = seconds < 0 ? 0 : static_cast<long long>(seconds + 0.5);
    wchar_t text[32];
    if (whole >= 3600)
        std::swprintf(text, 32, L"%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::swprintf(text, 32, L"%lld:%02lld", whole / 60, whole % 60);
    return text;
}

std::wstring ProgressLine(const std::wstring& name, std::uint64_t done, std::uint64_t total, double seconds) {
    std::wstring line = name + L"  " + HumanSize(static_cast<double>(done));
    if (total > 0) {
        wchar_t percent[16];
        std::swprintf(percent, 16, L" (%.0f%%)", 100.0 * static_cast<double>(done) / static_cast<double>(total));
        line += L" of " + HumanSize(static_cast<double>(total)) + percent;
    }
    if (seconds <= 0) return line;
    const double rate = static_cast<double>(done) / seconds;
    line += L"  " + HumanSize(rate) + L"/s";
    if (total > done && rate > 0) line += L"  " + HumanDuration(static_cast<double>(total - done) / rate) + L" left";
    return line;
}

Progress::Progress(std::wstring name, std::uint64_t total, bool enabled, bool keep, Clock::time_point start)
    : name_(std::move(name)), total_(total), enabled_(enabled), keep_(keep), start_(start), lastShown_(start) {}

Progress::~Progress() { Finish(); }

void Progress::Add(std::uint64_t bytes, Clock::time_point now) {
    done_ += bytes;
    if (!enabled_ || now - start_ < std::chrono::seconds(1)) return;
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(250)) return;
    lastShown_ = now;
    shown_ = true;
    Console::Status(ProgressLine(name_, done_, total_, std::chrono::duration<double>(now - start_).count()));
}

void Progress::Waiting(const std::wstring& what) {
    if (!enabled_ || ticker_.joinable()) return;
    ticker_ = std::thread([this, what] { Tick(what); });
}

void Progress::Tick(const std::wstring& what) {
    const auto began = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::seconds(1), [this] { return finished_; })) {
        shown_ = true;
        Console::Status(name_ + L"  " + HumanSize(static_cast<double>(done_)) + L"  " + what + L"  " +
                        HumanDuration(std::chrono::duration<double>(Clock::now() - began).count()));
    }
}

void Progress::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
    }
    wake_.notify_all();
    if (ticker_.joinable()) ticker_.join();
    if (shown_ && keep_) Console::EndStatus();
    shown_ = false;
}
