#pragma once
#include <string>

#include "rest/Json.h"
#include "rest/Throttling.h"

// The service reports an endpoint's failure as 409 with a JSON body whose
// "error" is a tagged union: {".tag": "path", "path": {".tag": "not_found"}}.
// Flattened tag by tag it is an error path, "/path/not_found".
class DropboxError {
public:
    // The error path of an "error" member; "" when it carries no tag.
    static std::string GetString(const OxelLib::json::value& error);
};

// The error paths the connectors compare against: each is its parent
// followed by "/" and a tag.
namespace DropboxErrorPath {
extern const std::string kIncorrectOffset;        // "/incorrect_offset" (append)
extern const std::string kLookupFailed;           // "/lookup_failed" (finish)
extern const std::string kLookupIncorrectOffset;  // "/lookup_failed/incorrect_offset"
extern const std::string kPathNotFound;           // "/path/not_found"
extern const std::string kPathConflictFolder;     // "/path/conflict/folder"
extern const std::string kPathLookupNotFound;     // "/path_lookup/not_found"
extern const std::string kTooManyWriteOperations; // the last tag of that error, at any depth
}  // namespace DropboxErrorPath

// The body's "error_summary" up to its last "/." (the service appends
// "/.", "/..", ...); "" without one.
std::string ErrorSummary(const OxelLib::json::value& body);
// The text of "user_message": the string itself, or the "text" of a
// {"locale", "text"} object; "" for anything else.
std::string UserMessage(const OxelLib::json::value& body);
// "<summary>, description: <user message>" as far as the body has them.
std::string ServiceErrorText(const OxelLib::json::value& body);

// Where an "incorrect_offset" error (of an append, or under "lookup_failed"
// of a finish) says the session stands; false for any other error.
bool CorrectOffset(const OxelLib::json::value& error, std::uint64_t& offset);

// The service's throttling answers: 429 with a RateLimitError, whose
// "retry_after" names the wait, and 409 too_many_write_operations.
OxelLib::http::throttle_verdict DropboxThrottleRule(OxelLib::http::throttle_answer& answer);
