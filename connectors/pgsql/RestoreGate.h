#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Stands between the host's bytes and the restore tool. It holds the start
// of a dump back until it has checked that the dump holds the table the
// path names, then lets the bytes pass, and refuses what a restore must
// never run. Nothing reaches the tool before the check has passed.
class RestoreGate {
public:
    // Bytes that may go to the tool: parts of the caller's own bytes or of
    // what the gate held, valid until the next call. Nothing is copied on
    // the way of the table's rows.
    struct Piece {
        const char* data;
        std::size_t size;
    };
    using Pieces = std::vector<Piece>;

    virtual ~RestoreGate() = default;

    // Takes the next bytes and appends to `out` what may go to the tool now.
    // False when the dump is refused (Refusal() says why); `out` is then
    // not to be sent.
    virtual bool Feed(const char* data, std::size_t size, Pieces& out) = 0;
    // The input has ended: appends what was still held. False when refused.
    virtual bool Finish(Pieces& out) = 0;
    // The check has passed: the tool may start and receive `out`.
    virtual bool Released() const = 0;
    // After Finish: the dump ended where a whole dump ends. A gate that
    // cannot tell leaves the judgement to the tool and answers true.
    virtual bool Complete() const = 0;
    virtual const std::string& Refusal() const = 0;
};
