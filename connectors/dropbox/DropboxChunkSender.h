#pragma once
#include <cstdint>
#include <optional>

#include "DropboxStorage.h"
#include "rest/ChunkResume.h"
#include "rest/Throttling.h"

// One chunk of an upload session, sent as SendChunkResuming asks: see
// DropboxChunkSender.cpp.
class DropboxChunkSender final : public OxelLib::http::upload_session {
public:
    DropboxChunkSender(DropboxStorage& owner, DropboxUploadFile& record, int sends);

    OxelLib::http::chunk_reply Send(const OxelLib::http::file_chunk& part) override;
    // The session cannot be asked; the next send's refusal tells.
    std::optional<std::uint64_t> Position() override { return std::nullopt; }

private:
    OxelLib::http::result SendOnce(const OxelLib::http::file_chunk& part);
    web::json::value Argument(const OxelLib::http::file_chunk& part) const;
    OxelLib::http::chunk_reply AfterConflict(const OxelLib::http::result& outcome, const OxelLib::http::file_chunk& part,
                                             bool lastSend);
    OxelLib::http::chunk_reply ConfirmCommit(const OxelLib::http::file_chunk& part);
    OxelLib::http::chunk_reply Retry();

    DropboxStorage& owner_;
    DropboxUploadFile& record_;
    const int sends_;
    int sent_ = 0;
    int failures_ = 0;
    bool pauseFirst_ = false;
    // A finish went out whole and its answer never came: the file may be
    // committed.
    bool finishAnswerLost_ = false;
    bool renewed_ = false;
    OxelLib::http::throttle_budget throttle_;
};
