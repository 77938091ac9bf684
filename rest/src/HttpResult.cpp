#include "rest/HttpResult.h"

#include "OxelLib/Strings.h"
#include "rest/transport/Answer.h"

namespace OxelLib {
namespace http {

void result::SetExceptionMessage(const std::wstring& text) {
    Response.reset();
    Failure = failure_kind::other;
    ExceptionMessage = text;
    const std::size_t size = ExceptionMessage.size();
    if (size >= 2 && ExceptionMessage.compare(size - 2, 2, L"\r\n") == 0) {
        ExceptionMessage.resize(size - 2);
    } else if (size >= 1 && ExceptionMessage.back() == L'\n') {
        ExceptionMessage.pop_back();
    }
}

void result::SetFailure(const transport_failure& failure) {
    SetExceptionMessage(strings::UTF8toWstr(failure.text));
    Failure = failure.kind;
}

status_code result::StatusCode() const { return Response ? Response->Status() : 0; }

std::string result::Header(const std::string& name) const { return Response ? Response->Header(name) : std::string(); }

json::value result::Json() const { return Response ? Response->Json() : json::value(); }

}  // namespace http
}  // namespace OxelLib
