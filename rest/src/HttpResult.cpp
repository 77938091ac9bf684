#include "rest/HttpResult.h"

namespace OxelLib {
namespace http {

void result::SetExceptionMessage(const std::wstring& text) {
    Response.reset();
    ExceptionMessage = text;
    const std::size_t size = ExceptionMessage.size();
    if (size >= 2 && ExceptionMessage.compare(size - 2, 2, L"\r\n") == 0) {
        ExceptionMessage.resize(size - 2);
    } else if (size >= 1 && ExceptionMessage.back() == L'\n') {
        ExceptionMessage.pop_back();
    }
}

unsigned short result::StatusCode() const { return Response ? Response->status_code() : 0; }

}  // namespace http
}  // namespace OxelLib
