#pragma once
#include <string>

#include "RestoreGate.h"

// The gate of a plain SQL dump on its way to psql.
//
// Check: the header may hold only comments, settings (SET, set_config) and
// pg_dump's "\restrict KEY" line; the first statement after it must be the
// CREATE TABLE of the path's table.
//
// Meta-commands: psql obeys backslash commands in its input. The plug-in
// puts psql into restricted mode with a key of its own; this gate removes
// the dump's own \restrict and \unrestrict framing lines (they would fail
// under that mode), refuses any other line that starts with a backslash
// outside COPY data, and refuses the text "\unrestrict" anywhere else: psql
// expands back-quoted shell commands in that command's argument even in
// restricted mode.
//
// Completeness: a dump counts as whole when it ends as pg_dump ends one:
// outside COPY data, with the line "-- PostgreSQL database dump complete",
// followed (when the dump began with "\restrict KEY") by "\unrestrict KEY",
// and nothing but blank and comment lines after that.
class PlainDumpGate final : public RestoreGate {
public:
    // The names the path gives, as UTF-8.
    PlainDumpGate(std::string schema, std::string table);

    bool Feed(const char* data, std::size_t size, Pieces& out) override;
    bool Finish(Pieces& out) override;
    bool Released() const override { return phase_ == Phase::Body; }
    bool Complete() const override;
    const std::string& Refusal() const override { return refusal_; }

private:
    enum class Phase { Header, Body, Refused };

    bool Refuse(std::string why);
    // Header: collects whole lines and judges them until the table's
    // definition is found; then everything held goes out through BodyBytes.
    bool HeaderBytes(const char* data, std::size_t size, Pieces& out);
    // 1: the header is judged and passed; 0: more bytes are needed; -1: refused.
    int JudgeHeader();
    bool JudgeHeaderLine(const std::string& line, bool& keep);
    int JudgeCreateTable(std::size_t start);
    bool BodyBytes(const char* data, std::size_t size, Pieces& out);
    // Inside COPY data: the first byte of the next line that may end the
    // data or needs a closer look, or `at` itself.
    std::size_t SkipRows(const char* data, std::size_t size, std::size_t at) const;
    struct LineEnds;
    static LineEnds EndsOf(const char* line, std::size_t length);
    void Keep(const char* piece, std::size_t length);
    LineEnds KeptEnds() const;
    bool EndOfHeldLine();
    void Classify(const LineEnds& line);

    std::string schema_;
    std::string table_;
    Phase phase_ = Phase::Header;
    std::string refusal_;

    // Header.
    std::string header_;      // every byte received so far, until the check
    std::size_t judged_ = 0;  // header_ up to here is judged
    std::string passed_;      // judged lines that go to psql
    std::string released_;    // the held header, once it passed: until it has been sent
    std::string key_;         // of the dump's own "\restrict KEY" line
    bool inSetting_ = false;  // inside a multi-line SET statement

    // Body: the line being received.
    bool atLineStart_ = true;
    bool holding_ = false;  // a line that starts with a backslash, kept until it ends
    std::string held_;
    // Of a line that began in an earlier piece: its first and last bytes.
    std::string head_;
    std::string tail_;
    std::size_t lineLength_ = 0;
    std::string border_;  // the last bytes of the previous piece
    bool copyStatement_ = false;
    bool inData_ = false;
    bool closing_ = false;   // in the closing lines after "dump complete"
    bool complete_ = false;  // the dump may end here
    bool finished_ = false;
};
