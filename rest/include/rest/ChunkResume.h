#pragma once
#include <cstdint>
#include <functional>
#include <optional>

#include "rest/Chunks.h"
#include "rest/HttpResult.h"

namespace OxelLib {
namespace http {

// What one answer to part of a chunk means.
enum class chunk_answer {
    // The send failed: the session is asked where it stands (unless the
    // reply says), and the rest of the chunk goes again.
    resend,
    // A passing failure (a 5xx, no answer) that the service asks to meet
    // with back-off: as `resend`, and the next send waits first.
    resend_after_back_off,
    // The service holds all of the part (and, for a last part, has the
    // whole file).
    accepted,
    // The service refused for good (a full account, a refused request):
    // sending again cannot help. The session has said why.
    refused,
    // The service refused the sign-in: a new token may help.
    sign_in_refused,
    // The session is closed or gone, or the answer to the whole last part
    // was lost. After such a loss the file itself tells whether it is
    // finished, and the loop asks the session's HoldsWholeFile; otherwise
    // the loop gives the chunk up.
    ended,
};

// What a session makes of one answer to part of a chunk.
struct chunk_reply {
    chunk_reply(chunk_answer meaning = chunk_answer::resend, std::optional<std::uint64_t> held = std::nullopt)
        : answer(meaning), position(held) {}

    chunk_answer answer;
    // How many bytes of the file the service holds, when a failed send's
    // answer says it (Dropbox's correct_offset, Google's 308).
    std::optional<std::uint64_t> position;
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
// even an empty one. A refusal for good, and a raised stop after a wait (the
// one stop check of the loop), end the sends at once. True when the service
// holds the whole chunk.
bool SendChunkResuming(upload_session& session, const file_chunk& chunk, const http_client_config& config,
                       const chunk_loop& loop);

}  // namespace http
}  // namespace OxelLib
