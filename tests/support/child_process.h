// Child processes and scratch folders for tests that run helper programs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "testsupport-");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Full path of `program` found on PATH; throws if there is none.
std::string findOnPath(const std::string& program);

struct RunResult {
    int exitCode = -1;
    std::string output;  // stdout and stderr together
};

// Runs argv[0] (looked up on PATH) to completion.
RunResult runProgram(const std::vector<std::string>& argv);

// A background process whose stdout/stderr go to `logFile`. The destructor
// sends SIGTERM, then SIGKILL if it has not exited within a short grace time.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& logFile);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    void stop();
    std::string log() const;

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string logFile_;
};

// Polls for the port file the emulators write once they listen. Throws (with
// the child's log) if the child exits or the time runs out.
int waitForPortFile(const std::string& portFile, ChildProcess& child,
                    std::chrono::milliseconds timeout);

}  // namespace testsupport
