#include "HostProcess.h"

#include "PluginHarness.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace harness {
namespace {

int TemporaryFile(std::string& path) {
    path = "/tmp/oxel-host-output-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    return fd;
}

int OpenTerminal(std::string& slaveName) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
    slaveName = ::ptsname(master);
    return master;
}

}  // namespace

HostProcess::HostProcess(const std::vector<std::string>& arguments, const HostOptions& options) {
    const int out = TemporaryFile(outPath_);
    const int err = TemporaryFile(errPath_);
    std::string slaveName;
    if (options.terminal) {
        terminal_ = OpenTerminal(slaveName);
        ::fcntl(terminal_, F_SETFL, O_NONBLOCK);
    }
    if (options.user) {
        // The files the child writes into belong to it.
        const auto group = static_cast<gid_t>(*options.user);
        if (::fchown(out, *options.user, group) != 0 || ::fchown(err, *options.user, group) != 0)
            throw std::runtime_error("cannot hand the output files to the host's user");
    }
    std::vector<char*> argv;
    const std::string program = OXEL_TEST_HOST;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        if (!options.outputFile.empty()) {
            const int file = ::open(options.outputFile.c_str(), O_WRONLY);
            ::dup2(file, 1);
        } else {
            ::dup2(out, 1);
        }
        if (options.terminal) {
            ::setsid();
            const int slave = ::open(slaveName.c_str(), O_RDWR);
            ::dup2(slave, 2);
        } else {
            ::dup2(err, 2);
        }
        for (const auto& [key, value] : options.environment) ::setenv(key.c_str(), value.c_str(), 1);
        if (options.user) {
            const gid_t group = static_cast<gid_t>(*options.user);
            if (::setgroups(0, nullptr) != 0 || ::setgid(group) != 0 || ::setuid(*options.user) != 0) ::_exit(126);
        }
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
}

HostProcess::~HostProcess() {
    if (!waited_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
    if (terminal_ >= 0) ::close(terminal_);
}

void HostProcess::Signal(int signal) const { ::kill(pid_, signal); }

std::string HostProcess::ErrorSoFar() const { return ReadLocalFile(errPath_); }

HostRun HostProcess::Wait() {
    int status = 0;
    if (terminal_ >= 0) {
        // Drain the terminal while the child runs: a full one would stop it.
        char buffer[4096];
        for (;;) {
            pollfd readable{terminal_, POLLIN, 0};
            const int ready = ::poll(&readable, 1, 50);
            if (ready > 0) {
                const ssize_t got = ::read(terminal_, buffer, sizeof buffer);
                if (got > 0) {
                    terminalText_.append(buffer, static_cast<std::size_t>(got));
                    continue;
                }
            }
            if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
        }
        for (ssize_t got; (got = ::read(terminal_, buffer, sizeof buffer)) > 0;)
            terminalText_.append(buffer, static_cast<std::size_t>(got));
    } else {
        ::waitpid(pid_, &status, 0);
    }
    waited_ = true;
    HostRun run;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadLocalFile(outPath_);
    run.err = terminal_ >= 0 ? terminalText_ : ReadLocalFile(errPath_);
    ::unlink(outPath_.c_str());
    ::unlink(errPath_.c_str());
    return run;
}

HostRun RunHost(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment) {
    HostOptions options;
    options.environment = environment;
    return RunHost(arguments, options);
}

RedirectPortsLock::RedirectPortsLock() {
    const std::string path = std::filesystem::temp_directory_path() / "oxel-tests-redirect-ports.lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

RedirectPortsLock::~RedirectPortsLock() {
    if (fd_ >= 0) ::close(fd_);
}

HostRun RunHost(const std::vector<std::string>& arguments, const HostOptions& options) {
    // A sign-in listens on one of the few redirect ports every deliverable
    // names: test programs that run at once take turns for them.
    std::optional<RedirectPortsLock> ports;
    if (std::find(arguments.begin(), arguments.end(), "login") != arguments.end()) ports.emplace();
    return HostProcess(arguments, options).Wait();
}

}  // namespace harness
