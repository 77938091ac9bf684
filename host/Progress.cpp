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

Progress::Progress(std::wstring name, std::uint64_t total, bool enabled, Clock::time_point start)
    : name_(std::move(name)), total_(total), enabled_(enabled), start_(start), lastShown_(start) {}

Progress::~Progress() {
    if (shown_) Console::EndStatus();
}

void Progress::Add(std::uint64_t bytes, Clock::time_point now) {
    done_ += bytes;
    if (!enabled_ || now - start_ < std::chrono::seconds(1)) return;
    if (shown_ && now - lastShown_ < std::chrono::milliseconds(250)) return;
    lastShown_ = now;
    shown_ = true;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::wstring line = name_ + L"  " + HumanSize(static_cast<double>(done_));
    if (total_ > 0) {
        wchar_t percent[16];
        std::swprintf(percent, 16, L" (%.0f%%)", 100.0 * static_cast<double>(done_) / static_cast<double>(total_));
        line += L" of " + HumanSize(static_cast<double>(total_)) + percent;
    }
    line += L"  " + HumanSize(static_cast<double>(done_) / seconds) + L"/s";
    Console::Status(line);
}
