#include "PGDumpWrapperImpl.h"

#include <fcntl.h>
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
// Larger pipes let the dump tool run ahead of the host's reads, and the
// host's writes run ahead of a restore tool.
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
// interface). Left running, a dump would keep its connection and locks, and
// a restore would take the end of its input for the end of the table.
// Only async-signal-safe calls: this runs between fork and exec.
auto DieWithParent(pid_t parent) {
    return boost::process::extend::on_exec_setup = [parent](auto&) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);  // the parent is already gone
    };
}

}  // namespace

CPGDumpWrapper::Implementation::Implementation(std::string& executable, const std::vector<std::string>& arguments,
                                               const boost::process::environment& environment,
                                               const std::wstring& database, const std::wstring& schema,
                                               const std::wstring& table, bool dump, BackupFormat format)
    : dump_(dump),
      input_(MakePipe()),
      output_(MakePipe()),
      errors_(MakePipe()),
      database_(database),
      schema_(schema),
      table_(table),
      format_(format) {
    namespace bp = boost::process;
    const pid_t self = ::getpid();
    if (dump_) {
        ::fcntl(output_.native_source(), F_SETPIPE_SZ, kPipeSize);
        process_ = bp::child(bp::exe = executable, bp::args = arguments, bp::std_in < input_,
                             bp::std_out > output_, bp::std_err > errors_, environment, DieWithParent(self));
    } else {
        // A restore tool's chatter on standard output is never read; left in
        // a pipe it would fill it and stall the tool.
        output_.close();
        ::fcntl(input_.native_sink(), F_SETPIPE_SZ, kPipeSize);
        process_ = bp::child(bp::exe = executable, bp::args = arguments, bp::std_in < input_,
                             bp::std_out > bp::null, bp::std_err > errors_, environment, DieWithParent(self));
    }
}

CPGDumpWrapper::Implementation::~Implementation() {
    // Killed before its input closes: a restore tool that saw the end of its
    // input could take it for the end of the table and finish the restore.
    // Boost.Process kills without waiting, which would leave a zombie.
    std::error_code ignored;
    if (process_.valid() && process_.running(ignored)) {
        ::kill(process_.id(), SIGKILL);
        process_.wait(ignored);
    }
    input_.close();
    output_.close();
    errors_.close();
}

unsigned int CPGDumpWrapper::Implementation::Read(unsigned char* buffer, unsigned int size) {
    const long got = output_.native_source() == -1 ? -1 : ReadFull(output_.native_source(), buffer, size);
    if (got < 0) throw PGException("Error when reading from stdout.");
    if (got > 0) return static_cast<unsigned int>(got);
    RequireCleanExit();
    return 0;
}

unsigned int CPGDumpWrapper::Implementation::Write(const unsigned char* data, unsigned int size) {
    if (input_.native_sink() == -1 || WriteFull(input_.native_sink(), data, size) < 0) RequireCleanExit();
    return size;
}

int CPGDumpWrapper::Implementation::Wait() {
    // The end of the input ends the tool. Nothing is written after the
    // table's bytes: a tool still inside COPY data would take it for a row.
    input_.close();
    RequireCleanExit();
    return 0;
}

std::string CPGDumpWrapper::Implementation::GetError() {
    char text[kPendingErrorLimit + 1] = {};
    // Only what is there now: the tool may still be running and writing.
    if (ReadAvailable(errors_.native_source(), text, kPendingErrorLimit) < 0) {
        throw PGException("Error when reading from stderr.");
    }
    return std::string(text);
}

void CPGDumpWrapper::Implementation::RequireCleanExit() {
    std::string errors;
    try {
        errors = ReadErrors(kExitErrorLimit);
    } catch (const PGException&) {
        throw PGException(UnreadableErrorsReport(ExitValue()));
    }
    const int exitValue = ExitValue();
    if (exitValue != 0) throw PGException(ExitReport(errors, exitValue));
}

std::string CPGDumpWrapper::Implementation::ReadErrors(std::size_t limit) {
    char text[kExitErrorLimit + 1] = {};
    if (limit > kExitErrorLimit) limit = kExitErrorLimit;
    if (errors_.native_source() == -1 || ReadFull(errors_.native_source(), text, limit) < 0) {
        throw PGException("Error when reading from stderr.");
    }
    return std::string(text);
}

int CPGDumpWrapper::Implementation::ExitValue() {
    std::error_code error;
    process_.wait(error);
    if (error) throw PGException("Error when waiting for the tool: " + error.message());
    return process_.exit_code();
}
