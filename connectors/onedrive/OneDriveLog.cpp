#include "OxelLib/Strings.h"
#include "OneDriveStorage.h"
#include "rest/RequestText.h"
#include "rest/transport/HttpClientConfig.h"

namespace {

// The request as it went out where the log needs it: the client gives the
// token to its own copy only, on the origins it belongs to. RequestText
// shows no more of it than its scheme.
OxelLib::http::request AsSent(const OxelLib::http::request& request, const std::string& base,
                              const OxelLib::http::http_client_config& config) {
    OxelLib::http::request sent = request;
    const std::string& target = request.Target().Text();
    const std::string address = target.find("://") != std::string::npos ? target : base + target;
    if (!sent.Header("Authorization") && OxelLib::http::CarriesToken(config, address)) {
        sent.SetHeader("Authorization", OxelLib::http::AuthorizationValue(config));
    }
    return sent;
}

}  // namespace

void OneDriveStorage::LogOutcome(const std::wstring& statusOperation, const std::wstring& networkOperation,
                                      const OxelLib::http::result& outcome) const {
    if (!outcome.HasAnswer()) {
        LogError(networkOperation, outcome.ExceptionMessage, true);
        return;
    }
    const bool overloaded = flavour_.overloaded && flavour_.overloaded(outcome);
    LogError(statusOperation, outcome, true);
    if (overloaded) {
        LogText(LogEvent::ActionRequired,
                flavour_.values.serviceName +
                    L": the error above means that the service is overloaded now. We have repeated this operation "
                    L"for 10 times with no success.");
    }
}

void OneDriveStorage::LogFailure(const std::wstring& first, const std::string& path,
                                      const std::wstring& statusOperation, const std::wstring& networkOperation,
                                      const OxelLib::http::result& outcome, const OxelLib::http::request& request,
                                      const std::string& base, const std::string& body) const {
    // Composed here and written as text: a percent sign in the path is no
    // format.
    LogText(LogEvent::Error, first + L" " + OxelLib::strings::UTF8toWstr(path));
    LogOutcome(statusOperation, networkOperation, outcome);
    const auto sent = AsSent(request, base, ClientConfig());
    LogText(LogEvent::Error, OxelLib::strings::UTF8toWstr(OxelLib::http::RequestText(sent, base, body)));
}
