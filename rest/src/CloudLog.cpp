#include "OxelLib/Strings.h"
#include "rest/CloudStorage.h"

void CloudStorage::LogMessage(const std::wstring& text, bool error) const {
    LogText(error ? LogEvent::Error : LogEvent::Notice, config_.ServiceName + L": " + text);
}

void CloudStorage::LogError(const std::wstring& operation, const OxelLib::http::result& outcome, bool error) const {
    std::wstring line = operation + L" failed, status code " + std::to_wstring(outcome.StatusCode());
    if (errorText_ && outcome.HasAnswer()) {
        try {
            const std::string text = errorText_(outcome.Json());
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
        LogError(operation, outcome, error);
    } else {
        LogError(operation, outcome.ExceptionMessage, error);
    }
}
