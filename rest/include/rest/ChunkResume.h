#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "rest/Chunks.h"
#include "rest/HttpResult.h"

namespace OxelLib {
namespace http {

// What a session makes of one answer to part of a chunk.
struct chunk_reply {
    // The service holds all of the part (and, for a last part, has the
    // whole file).
    bool accepted = false;
    // How many bytes of the file the service holds, when a refusal says it
    // (Dropbox's correct_offset).
    std::optional<std::uint64_t> position;
    // The service refused for good (a full account, a refused request):
    // sending again cannot help. The session has said why.
    bool refused = false;
    // A passing failure (a 5xx, no answer) that the service asks to meet
    // with back-off: the next send waits first.
    bool backOff = false;
    // The service refused the sign-in: a new token may help.
    bool signInRefused = false;
    // The session is closed or gone. After a lost answer to the last part
    // that is how a finished file shows, and the loop asks the session's
    // HoldsWholeFile; otherwise the loop gives the chunk up.
    bool ended = false;
};

// An upload session of a service, as the chunk send loop sees it: it sends
// and classifies, the loop decides.
class upload_session {
public:
    virtual ~upload_session();
    // Sends `part` once: the chunk, or the rest of it the service does not
    // hold.
    virtual result Send(const file_chunk& part) = 0;
    // What the answer to `part` means. Throttling answers never come here;
    // `lastSend`: no send of the chunk follows (a failure is an error then).
    virtual chunk_reply Classify(const file_chunk& part, const result& outcome, bool lastSend) = 0;
    // Asks where the session stands: how many bytes of the file it holds
    // (Google's 308 "Range", OneDrive's "nextExpectedRanges"); nothing
    // when it cannot tell.
    virtual std::optional<std::uint64_t> Position() = 0;
    // The lost-answer confirmation: the last part went out whole, no answer
    // came, and the session has ended since. Whether the service holds the
    // whole file of `total` bytes (then the chunk is done).
    virtual bool HoldsWholeFile(std::uint64_t total);
    // The loop gives the chunk up on `outcome` (a throttle past its bounds,
    // a sign-in no new token mends, a session that ended): the session says
    // so, or keeps it for its own error line.
    virtual void GivenUp(const result& outcome);
};

// The rules of one chunk's sends.
struct chunk_loop {
    // Sends that count; throttling waits and a resend with a renewed token
    // count none.
    int sends = 4;
    // Renews the access token; empty when the service's chunks carry none.
    std::function<bool()> renewToken;
};

// Sends `chunk` through `session`, the one send loop of every service's
// chunks. A throttling answer (the configuration's throttle policy, per
// chunk) is waited out with the core's notice and the part goes again; a
// throttle past its bounds gives the chunk up. A refused sign-in renews the
// token at most once a chunk. A passing failure the session marks for
// back-off waits the configuration's retry back-off before the next send.
// After any other failed send the session says how much of the chunk it
// holds, and only the rest goes again; a position outside the chunk tells
// nothing. A last chunk counts only once the service accepts its final send,
// even an empty one. A refusal for good, and a raised stop after a wait, end
// the sends at once. True when the service holds the whole chunk.
bool SendChunkResuming(upload_session& session, const file_chunk& chunk, const http_client_config& config,
                       const chunk_loop& loop);

}  // namespace http
}  // namespace OxelLib
