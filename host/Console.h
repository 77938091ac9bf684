#pragma once
#include <string>

// All terminal output of the host. The plug-ins echo their log lines on the
// wide standard output, so the host writes wide text only: one byte-oriented
// write would make every later wide write of a plug-in fail.
namespace Console {

// Takes the locale from the environment (falling back to C.UTF-8 when the
// environment names none), so names outside ASCII can be shown.
void Initialise();

void Out(const std::wstring& line);             // a line on standard output
void Error(const std::wstring& line);           // a line on standard error
void Status(const std::wstring& text);          // a rewritable status line on standard error
void EndStatus();
bool ErrorIsTerminal();

}  // namespace Console
