#pragma once
#include <cstdint>
#include <optional>

#include "rest/Chunks.h"

namespace OxelLib {
namespace http {

// What came of sending part of a chunk.
struct chunk_reply {
    // The service holds all of the part (and, for a last part, has the
    // whole file).
    bool accepted = false;
    // How many bytes of the file the service holds, when a refusal says it
    // (Dropbox's correct_offset).
    std::optional<std::uint64_t> position;
    // The service refused for good (a full account, a throttle that outlasts
    // its bound, a refused sign-in): sending again cannot help.
    bool refused = false;
};

// An upload session of a service, as a resumable send sees it.
class upload_session {
public:
    virtual ~upload_session();
    // Sends `part`: the chunk, or the rest of it the service does not hold.
    virtual chunk_reply Send(const file_chunk& part) = 0;
    // Asks where the session stands: how many bytes of the file it holds
    // (Google's 308 "Range", OneDrive's "nextExpectedRanges"); nothing
    // when it cannot tell.
    virtual std::optional<std::uint64_t> Position() = 0;
};

// Sends `chunk` in at most `sends` sends. After a failed one the session
// says how much of the chunk it holds, and only the rest goes again; a
// position outside the chunk tells nothing. A last chunk counts only once
// the service accepts its final send, even an empty one. A refusal for good
// ends the sends at once. True when the service holds the whole chunk.
bool SendChunkResuming(upload_session& session, const file_chunk& chunk, int sends);

}  // namespace http
}  // namespace OxelLib
