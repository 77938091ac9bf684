#pragma once
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace harness {

struct HostRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

struct HostOptions {
    std::map<std::string, std::string> environment;  // added to the test's own
    std::string outputFile;           // standard output goes here (e.g. "/dev/full") instead of being captured
    bool terminal = false;            // standard error is a terminal (a pseudo-terminal the test reads)
    std::optional<uid_t> user;        // run as this user and its group (the test runs as root)
};

// The built plugin-host as a child process, with standard input from
// /dev/null. Standard output and error are captured.
class HostProcess {
public:
    HostProcess(const std::vector<std::string>& arguments, const HostOptions& options = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t Pid() const { return pid_; }
    void Signal(int signal) const;
    // Standard error so far (not with a terminal).
    std::string ErrorSoFar() const;
    HostRun Wait();

private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
    int terminal_ = -1;  // the pseudo-terminal's master side
    std::string terminalText_;
    bool waited_ = false;
};

// Held while a sign-in runs: the redirect ports are the same few for every
// deliverable, so sign-ins of test programs that run at once take turns
// (an advisory lock on a file in the temporary folder).
class RedirectPortsLock {
public:
    RedirectPortsLock();
    ~RedirectPortsLock();
    RedirectPortsLock(const RedirectPortsLock&) = delete;
    RedirectPortsLock& operator=(const RedirectPortsLock&) = delete;

private:
    int fd_ = -1;
};

// Runs the built plugin-host with `arguments`, the environment of the test
// plus `environment`, and standard input from /dev/null.
HostRun RunHost(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {});
HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options);

}  // namespace harness
