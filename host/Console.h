#pragma once
#include <string>

// All terminal output of the host. Standard output carries data only (the
// listing, the attributes, the JSON documents); everything else goes to
// standard error. The plug-ins echo their log lines on the wide standard
// output of the process, so the host writes its data through a stream of its
// own on a copy of descriptor 1 and points descriptor 1 itself at standard
// error (with --verbose) or at /dev/null: the echo never mixes with data and
// never doubles the host's own log lines.
namespace Console {

// Takes the locale from the environment (falling back to C.UTF-8 when the
// environment names none), so names outside ASCII can be shown, and takes
// standard output over for data.
void Initialise();
// Where the plug-ins' echo goes from now on: standard error or nowhere.
void RouteEcho(bool visible);

// Every line on standard error from now on is also appended to this file,
// after its UTC time (--log-file). False when the file cannot be opened.
bool LogTo(const std::string& path);

void Out(const std::wstring& line);             // a line of data on standard output
// The descriptor of standard output for raw bytes (get REMOTE -), after
// what Out wrote so far.
int DataDescriptor();
void Error(const std::wstring& line);           // a line on standard error
void Status(const std::wstring& text);          // a rewritable status line on standard error
void EndStatus();
bool ErrorIsTerminal();

// Flushes the data. False when anything written to standard output was
// lost (a full disk behind a redirection, a closed descriptor).
bool FinishOutput();

}  // namespace Console
