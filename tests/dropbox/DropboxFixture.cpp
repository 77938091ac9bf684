#include "DropboxFixture.h"

namespace dropboxtest {

testsupport::EmulatorProcess& Emulator() { return testsupport::StartedEmulator("dropbox"); }

std::string Header(const web::json::value& entry, const std::string& name) {
    const auto& headers = entry.at("headers");
    return headers.has_string_field(name) ? headers.at(name).as_string() : std::string();
}

web::json::value Argument(const web::json::value& entry) {
    const std::string text = Header(entry, "Dropbox-API-Arg");
    return text.empty() ? web::json::value::null() : web::json::value::parse(text);
}

int Status(const web::json::value& entry) {
    const auto& status = entry.at("status");
    return status.is_integer() ? status.as_integer() : 0;
}

web::json::value Fault(const std::string& pathRegex, const std::string& action, int status, int count, int skip) {
    return testsupport::Fault("POST", pathRegex, action, status, count, skip);
}

web::json::value IncorrectOffset(std::uint64_t offset) {
    web::json::value error = web::json::value::object();
    error[".tag"] = web::json::value::string("incorrect_offset");
    error["correct_offset"] = web::json::value::number(offset);
    web::json::value body = web::json::value::object();
    body["error_summary"] = web::json::value::string("incorrect_offset/..");
    body["error"] = error;
    return body;
}

testsupport::Deliverable DropboxTest::Under() const {
    return {"dropbox_connector", DROPBOX_CLIENT_ID, DROPBOX_CLIENT_SECRET};
}

Journal DropboxTest::TakeJournal() { return Journal{{Emulator().journal()}}; }

}  // namespace dropboxtest
