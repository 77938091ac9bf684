#include "ToolProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <boost/process/args.hpp>
#include <boost/process/env.hpp>
#include <boost/process/exe.hpp>
#include <boost/process/extend.hpp>
#include <boost/process/io.hpp>
#include <cerrno>
#include <csignal>
#include <system_error>

#include "ExitReport.h"
#include "PGException.h"
#include "PipeIo.h"

namespace {

constexpr std::size_t kExitErrorLimit = 2047;
constexpr std::size_t kPendingErrorLimit = 1023;
constexpr std::size_t kExchangePiece = 256 << 10;
// Larger pipes let the dump tool run ahead of the host's reads, and the
// host's writes run ahead of a tool that reads.
constexpr int kPipeSize = 1 << 20;

// Both ends close on exec, so a later tool never inherits this one's pipes
// (an inherited write end would keep this tool's input from ever ending).
// The child's own ends lose the flag when they are made its standard streams.
boost::process::pipe MakePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot create a pipe for the tool");
    }
    return boost::process::pipe(fds[0], fds[1]);
}

// The tool dies with the plug-in's process (more exactly: with the thread
// that started it, which is the host's thread that calls the storage
// interface). Left running, a dump would keep its connection and locks.
// Only async-signal-safe calls: this runs between fork and exec.
// The descriptors meant for the tool lose their close-on-exec flag here, in
// the child, so that no other program the host starts meanwhile gets them.
auto PrepareChild(pid_t parent, std::vector<int> inherited) {
    return boost::process::extend::on_exec_setup = [parent, inherited](auto&) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
        for (const int fd : inherited) ::fcntl(fd, F_SETFD, 0);
    };
}

}  // namespace

ToolProcess::ToolProcess(const std::string& executable, const std::vector<std::string>& arguments,
                         const boost::process::environment& environment, Streams streams,
                         const std::vector<int>& inherited)
    : input_(MakePipe()), output_(MakePipe()), errors_(MakePipe()) {
    namespace bp = boost::process;
    const pid_t self = ::getpid();
    if (streams != Streams::Input) ::fcntl(output_.native_source(), F_SETPIPE_SZ, kPipeSize);
    if (streams != Streams::Output) ::fcntl(input_.native_sink(), F_SETPIPE_SZ, kPipeSize);
    if (streams == Streams::Input) {
        // A tool's chatter on standard output is never read here; left in a
        // pipe it would fill it and stall the tool.
        output_.close();
        process_ = bp::child(bp::exe = executable, bp::args = arguments, bp::std_in < input_, bp::std_out > bp::null,
                             bp::std_err > errors_, environment, PrepareChild(self, inherited));
    } else {
        process_ = bp::child(bp::exe = executable, bp::args = arguments, bp::std_in < input_, bp::std_out > output_,
                             bp::std_err > errors_, environment, PrepareChild(self, inherited));
    }
    if (streams == Streams::Both) {
        ::fcntl(input_.native_sink(), F_SETFL, ::fcntl(input_.native_sink(), F_GETFL) | O_NONBLOCK);
    }
}

ToolProcess::~ToolProcess() {
    // Killed before its input closes: a tool that saw the end of its input
    // could take it for the end of the data. Boost.Process kills without
    // waiting, which would leave a zombie.
    std::error_code ignored;
    if (process_.valid() && process_.running(ignored)) {
        ::kill(process_.id(), SIGKILL);
        process_.wait(ignored);
    }
    input_.close();
    output_.close();
    errors_.close();
}

unsigned int ToolProcess::Read(unsigned char* buffer, unsigned int size) {
    const long got = output_.native_source() == -1 ? -1 : ReadFull(output_.native_source(), buffer, size);
    if (got < 0) throw PGException("Error when reading from stdout.");
    if (got > 0) return static_cast<unsigned int>(got);
    RequireCleanExit();
    return 0;
}

unsigned int ToolProcess::Write(const unsigned char* data, unsigned int size) {
    if (input_.native_sink() == -1 || WriteFull(input_.native_sink(), data, size) < 0) RequireCleanExit();
    return size;
}

int ToolProcess::Wait() {
    input_.close();
    RequireCleanExit();
    return 0;
}

std::string ToolProcess::GetError() {
    if (errors_.native_source() == -1) return errorsSeen_;
    char text[kPendingErrorLimit + 1] = {};
    // Only what is there now: the tool may still be running and writing.
    if (ReadAvailable(errors_.native_source(), text, kPendingErrorLimit) < 0) {
        throw PGException("Error when reading from stderr.");
    }
    return errorsSeen_ + std::string(text);
}

void ToolProcess::KeepErrors(const char* data, std::size_t size) {
    if (errorsSeen_.size() < kExitErrorLimit) errorsSeen_.append(data, std::min(size, kExitErrorLimit - errorsSeen_.size()));
}

bool ToolProcess::Pump(const Sink& sink, bool wantInput, bool& inputReady, bool& outputEnded) {
    pollfd watched[3] = {{output_.native_source(), POLLIN, 0},
                         {errors_.native_source(), POLLIN, 0},
                         {wantInput ? input_.native_sink() : -1, POLLOUT, 0}};
    if (outputEnded) watched[0].fd = -1;
    int ready;
    while ((ready = ::poll(watched, 3, -1)) < 0 && errno == EINTR) {
    }
    if (ready < 0) throw PGException("Error when waiting for the tool's pipes.");
    piece_.resize(kExchangePiece);
    char* piece = piece_.data();
    if (watched[1].revents != 0 && errors_.native_source() != -1) {
        const ssize_t got = ::read(errors_.native_source(), piece, piece_.size());
        if (got > 0) KeepErrors(piece, static_cast<std::size_t>(got));
        if (got == 0) errors_.close();
    }
    if (watched[0].revents != 0) {
        const ssize_t got = ::read(output_.native_source(), piece, piece_.size());
        if (got < 0 && errno != EINTR && errno != EAGAIN) throw PGException("Error when reading from stdout.");
        if (got == 0) outputEnded = true;
        if (got > 0 && !sink(piece, static_cast<std::size_t>(got))) return false;
    }
    inputReady = watched[2].revents != 0;
    return true;
}

bool ToolProcess::Exchange(const char* data, std::size_t size, const Sink& sink) {
    bool outputEnded = false;
    while (size > 0 && !inputGone_) {
        bool inputReady = false;
        if (!Pump(sink, true, inputReady, outputEnded)) return false;
        if (!inputReady) continue;
        const long put = WriteSome(input_.native_sink(), data, size);
        if (put < 0) {
            if (errno == EAGAIN) continue;
            // The tool has stopped reading (ended or failed): EndExchange tells.
            inputGone_ = true;
            break;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

bool ToolProcess::EndExchange(const Sink& sink) {
    input_.close();
    bool outputEnded = false;
    while (!outputEnded) {
        bool inputReady = false;
        if (!Pump(sink, false, inputReady, outputEnded)) return false;
    }
    RequireCleanExit();
    return true;
}

void ToolProcess::RequireCleanExit() {
    std::string errors;
    try {
        errors = ReadErrors(kExitErrorLimit);
    } catch (const PGException&) {
        throw PGException(UnreadableErrorsReport(ExitValue()));
    }
    const int exitValue = ExitValue();
    if (exitValue != 0) throw PGException(ExitReport(errors, exitValue));
}

std::string ToolProcess::ReadErrors(std::size_t limit) {
    char text[kExitErrorLimit + 1] = {};
    if (limit > kExitErrorLimit) limit = kExitErrorLimit;
    if (errorsSeen_.size() >= limit || errors_.native_source() == -1) return errorsSeen_;
    if (ReadFull(errors_.native_source(), text, limit - errorsSeen_.size()) < 0) {
        throw PGException("Error when reading from stderr.");
    }
    return errorsSeen_ + std::string(text);
}

int ToolProcess::ExitValue() {
    std::error_code error;
    process_.wait(error);
    if (error) throw PGException("Error when waiting for the tool: " + error.message());
    return process_.exit_code();
}
