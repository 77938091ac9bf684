#include "DropboxErrors.h"

#include "rest/SizeField.h"

using OxelLib::json::value;

namespace DropboxErrorPath {
const std::string kIncorrectOffset = "/incorrect_offset";
const std::string kLookupFailed = "/lookup_failed";
const std::string kLookupIncorrectOffset = kLookupFailed + kIncorrectOffset;
const std::string kPathNotFound = "/path/not_found";
const std::string kPathConflictFolder = "/path/conflict/folder";
const std::string kPathLookupNotFound = "/path_lookup/not_found";
const std::string kTooManyWriteOperations = "/too_many_write_operations";
}  // namespace DropboxErrorPath

namespace {

std::string StringField(const value& object, const char* name) {
    return object.IsObject() && object.HasString(name) ? object.At(name).AsString() : std::string();
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string DropboxError::GetString(const value& error) {
    std::string path;
    const value* level = &error;
    // A member named after the tag holds the next level; a member that is
    // no tagged object (a reason text) ends the path.
    for (;;) {
        const std::string tag = StringField(*level, ".tag");
        if (tag.empty()) return path;
        path += "/" + tag;
        if (!level->Has(tag)) return path;
        level = &level->At(tag);
    }
}


std::string ErrorSummary(const value& body) {
    const std::string summary = StringField(body, "error_summary");
    const auto cut = summary.rfind("/.");
    return cut == std::string::npos ? summary : summary.substr(0, cut);
}

std::string UserMessage(const value& body) {
    if (!body.IsObject() || !body.Has("user_message")) return std::string();
    const auto& message = body.At("user_message");
    if (message.IsString()) return message.AsString();
    return StringField(message, "text");
}

std::string ServiceErrorText(const value& body) {
    const std::string summary = ErrorSummary(body);
    const std::string message = UserMessage(body);
    if (summary.empty()) return message;
    return message.empty() ? summary : summary + ", description: " + message;
}

bool CorrectOffset(const value& error, std::uint64_t& offset) {
    const std::string path = DropboxError::GetString(error);
    const value* level = &error;
    if (path == DropboxErrorPath::kLookupIncorrectOffset) {
        level = &error.At("lookup_failed");
    } else if (path != DropboxErrorPath::kIncorrectOffset) {
        return false;
    }
    const auto correct = OxelLib::fields::ByteCount(*level, "correct_offset");
    if (!correct) return false;
    offset = *correct;
    return true;
}

OxelLib::http::throttle_verdict DropboxThrottleRule(OxelLib::http::throttle_answer& answer) {
    OxelLib::http::throttle_verdict verdict;
    const auto status = answer.Status();
    if (status != 429 && status != 409) return verdict;
    const value& body = answer.Json();
    if (!body.IsObject() || !body.HasObject("error")) return verdict;
    const auto& error = body.At("error");
    if (status == 409) {
        verdict.throttled = EndsWith(DropboxError::GetString(error), DropboxErrorPath::kTooManyWriteOperations);
        return verdict;
    }
    const std::string reason = error.HasObject("reason") ? StringField(error.At("reason"), ".tag") : "";
    verdict.throttled = reason == "too_many_requests" || reason == "too_many_write_operations";
    if (verdict.throttled && error.HasNumber("retry_after")) {
        verdict.askedSeconds = error.At("retry_after").AsDouble();
    }
    return verdict;
}
