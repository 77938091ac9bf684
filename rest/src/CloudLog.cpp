#include <cpprest/json.h>

#include "OxelLib/Strings.h"
#include "rest/CloudStorage.h"
#include "rest/transport/AnswerBody.h"

void CloudStorage::LogMessage(const std::wstring& text, bool error) const {
    LogText(error ? LogEvent::Error : LogEvent::Notice, config_.ServiceName + L": " + text);
}

void CloudStorage::LogError(const std::wstring& operation, const web::http::http_response& response,
                            bool error) const {
    std::wstring line = operation + L" failed, status code " + std::to_wstring(response.status_code());
    if (errorText_) {
        try {
            // A copy of the handle reads the same body.
            web::http::http_response answer = response;
            const std::string text = errorText_(OxelLib::http::BodyJson(answer));
            if (!text.empty()) line += L", description: " + OxelLib::strings::UTF8toWstr(text);
        } catch (...) {
            // The line without a description is all we can say.
        }
    }
    LogMessage(line, error);
}

void CloudStorage::LogError(const std::wstring& operation, const std::wstring& detail, bool error) const {
    std::wstring line = operation + L" failed due to network error. " + detail;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, L"\r\n") == 0) line.resize(line.size() - 2);
    LogMessage(line, error);
}

void CloudStorage::LogFailure(const std::wstring& operation, const OxelLib::http::result& outcome,
                              bool error) const {
    if (outcome.Response) {
        LogError(operation, *outcome.Response, error);
    } else {
        LogError(operation, outcome.ExceptionMessage, error);
    }
}
