#pragma once
#include <boost/process/child.hpp>
#include <boost/process/environment.hpp>
#include <boost/process/pipe.hpp>
#include <functional>
#include <string>
#include <vector>

// One running PostgreSQL tool and the pipes to it. The tool dies with the
// plug-in's process, and a tool still running when this object goes is
// killed (never left to take a cut-off input for a whole one).
class ToolProcess {
public:
    enum class Streams {
        Output,  // its standard output is read (pg_dump)
        Input,   // its standard input is written
        Both,    // bytes go in and come out (pg_restore turning an archive into SQL)
    };
    // Takes what the tool wrote; false stops the exchange.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    // Starts the tool; throws (std::exception) when it cannot. `inherited`:
    // descriptors (opened close-on-exec) that the tool alone inherits.
    ToolProcess(const std::string& executable, const std::vector<std::string>& arguments,
                const boost::process::environment& environment, Streams streams,
                const std::vector<int>& inherited = {});
    virtual ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Blocking reads and writes; a failed tool raises its exit report
    // (PGException).
    unsigned int Read(unsigned char* buffer, unsigned int size);
    unsigned int Write(const unsigned char* data, unsigned int size);
    // Ends the input and waits; a failed tool raises its exit report.
    int Wait();
    // What the tool has written to its standard error so far.
    std::string GetError();

    // Streams::Both: writes every byte of `data` while handing what the
    // tool writes to `sink`, so that neither side waits for the other.
    // False when the sink stopped. A tool that stops reading early is found
    // out by EndExchange.
    bool Exchange(const char* data, std::size_t size, const Sink& sink);
    // Ends the input, hands the rest of the output to `sink` and waits for
    // the tool; a failed tool raises its exit report. False when the sink
    // stopped.
    bool EndExchange(const Sink& sink);
    // The tool closed its input before the end of what was written to it.
    bool InputGone() const { return inputGone_; }

private:
    // Reaps the tool and turns a non-zero exit into a PGException.
    void RequireCleanExit();
    std::string ReadErrors(std::size_t limit);
    int ExitValue();
    // One poll of the output and error pipes (and the input when
    // `writable` is wanted); false when the sink stopped.
    bool Pump(const Sink& sink, bool wantInput, bool& inputReady, bool& outputEnded);
    void KeepErrors(const char* data, std::size_t size);

    boost::process::child process_;
    boost::process::pipe input_;
    boost::process::pipe output_;
    boost::process::pipe errors_;
    std::vector<char> piece_;  // what one poll reads
    std::string errorsSeen_;  // read from the error pipe during an exchange
    bool inputGone_ = false;  // the tool closed its input
};
