#include "rest/ChunkResume.h"

#include "rest/HttpClient.h"
#include "rest/StopAwarePause.h"
#include "rest/Throttling.h"

namespace OxelLib {
namespace http {
namespace {

file_chunk Rest(const file_chunk& chunk, std::uint64_t held) {
    file_chunk part = chunk;
    part.data += held;
    part.size -= static_cast<std::size_t>(held);
    part.offset += held;
    return part;
}

}  // namespace

upload_session::~upload_session() = default;

bool upload_session::HoldsWholeFile(std::uint64_t) { return false; }

void upload_session::GivenUp(const result&) {}

bool SendChunkResuming(upload_session& session, const file_chunk& chunk, const http_client_config& config,
                       const chunk_loop& loop) {
    throttle_budget throttle(config.Throttle);
    std::uint64_t held = 0;  // bytes of the chunk the service holds
    unsigned long backOffs = 0;
    bool renewed = false;
    bool lastAnswerLost = false;
    for (int send = 0; send < loop.sends;) {
        const file_chunk part = Rest(chunk, held);
        const result outcome = session.Send(part);
        if (outcome.Response) {
            const auto decision = throttle.Judge(*outcome.Response);
            if (decision.kind != throttle_budget::step::none) {
                LogThrottling(config, outcome, decision, throttle);
                if (decision.kind == throttle_budget::step::exhausted) {
                    session.GivenUp(outcome);
                    return false;
                }
                if (!PauseUnlessStopped(config, decision.seconds)) return false;
                continue;
            }
        }
        ++send;
        lastAnswerLost = lastAnswerLost || (part.last && IsLostAnswer(outcome));
        const chunk_reply reply = session.Classify(part, outcome, send == loop.sends);
        switch (reply.answer) {
            case chunk_answer::accepted:
                return true;
            case chunk_answer::refused:
                return false;
            case chunk_answer::sign_in_refused:
                if (renewed || !loop.renewToken || !loop.renewToken()) {
                    session.GivenUp(outcome);
                    return false;
                }
                renewed = true;
                --send;
                continue;
            case chunk_answer::ended:
                if (chunk.last && lastAnswerLost) return session.HoldsWholeFile(chunk.offset + chunk.size);
                session.GivenUp(outcome);
                return false;
            case chunk_answer::resend:
            case chunk_answer::resend_after_back_off:
                break;
        }
        const std::optional<std::uint64_t> position = reply.position ? reply.position : session.Position();
        // The service's word stands, also when it holds less than it said
        // before; a position beyond the chunk cannot be checked.
        if (position && *position >= chunk.offset && *position <= chunk.offset + chunk.size) {
            held = *position - chunk.offset;
        }
        if (held == chunk.size && !chunk.last) return true;
        if (reply.answer == chunk_answer::resend_after_back_off && send < loop.sends) {
            const double seconds =
                config.RetryStrategy ? static_cast<double>(config.RetryStrategy->GetBackoffTime(backOffs)) : 0;
            ++backOffs;
            if (!PauseUnlessStopped(config, seconds)) return false;
        }
    }
    return false;
}

}  // namespace http
}  // namespace OxelLib
