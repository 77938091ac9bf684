#include "rest/ChunkResume.h"

namespace OxelLib {
namespace http {

upload_session::~upload_session() = default;

bool SendChunkResuming(upload_session& session, const file_chunk& chunk, int sends) {
    std::uint64_t held = 0;  // bytes of the chunk the service holds
    for (int send = 0; send < sends; ++send) {
        file_chunk part = chunk;
        part.data += held;
        part.size -= static_cast<std::size_t>(held);
        part.offset += held;
        const chunk_reply reply = session.Send(part);
        if (reply.accepted) return true;
        if (reply.refused) return false;
        const std::optional<std::uint64_t> position = reply.position ? reply.position : session.Position();
        // The service's word stands, also when it holds less than it said
        // before; a position beyond the chunk cannot be checked.
        if (position && *position >= chunk.offset && *position <= chunk.offset + chunk.size) {
            held = *position - chunk.offset;
        }
        if (held == chunk.size && !chunk.last) return true;
    }
    return false;
}

}  // namespace http
}  // namespace OxelLib
