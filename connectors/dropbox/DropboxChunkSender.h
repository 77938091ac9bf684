/*
 * Sends one chunk's requests and judges their answers, while SendChunkResuming decides on repeats
 * and waits. Send builds a request, and Classify turns its outcome into a reply, leaving conflicts
 * to AfterConflict.
 */
#pragma once
#include <cstdint>
#include <optional>

#include "DropboxStorage.h"
#include "rest/ChunkResume.h"

// One chunk of an upload session, sent as SendChunkResuming asks: see
// DropboxChunkSender.cpp.
class DropboxChunkSender final : public OxelLib::http::upload_session {
public:
    DropboxChunkSender(DropboxStorage& owner, DropboxUploadFile& record) : owner_(owner), record_(record) {}

    OxelLib::http::result Send(const OxelLib::http::file_chunk& part) override;
    OxelLib::http::chunk_reply Classify(const OxelLib::http::file_chunk& part, const OxelLib::http::result& outcome,
                                        bool lastSend) override;
    // The session cannot be asked; the next send's refusal tells.
    std::optional<std::uint64_t> Position() override { return std::nullopt; }
    // Settles an "ended" reply by comparing the target's metadata with the total size.
    bool HoldsWholeFile(std::uint64_t total) override;
    void GivenUp(const OxelLib::http::result& outcome) override;

private:
    OxelLib::json::value Argument(const OxelLib::http::file_chunk& part) const;
    OxelLib::http::chunk_reply AfterConflict(const OxelLib::http::result& outcome, const OxelLib::http::file_chunk& part,
                                             bool lastSend);

    // Neither is owned; the sender lives only for one SendChunk call, which opens the session
    // first so that the record has its id.
    DropboxStorage& owner_;
    DropboxUploadFile& record_;
};
