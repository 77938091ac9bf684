#include "OneDrivePersonal.h"

#include "OxelLib/Strings.h"
#include "OneDriveStorage.h"
#include "frame/Exports.h"

namespace {

OneDriveFlavour PersonalFlavour() {
    OneDriveFlavour flavour;
    CloudServiceValues& values = flavour.values;
    values.serviceName = kOneDriveServiceName;
    values.retryStrategy = std::make_shared<OneDrive_retry_strategy>();
    values.throttle = OneDriveThrottlePolicy();
    values.timeout = std::chrono::seconds(300);
    values.authorizationScheme = 1;
    values.tokenMode = TokenMode::RenewAndStore;
    values.errorText = OneDriveErrorText;
    values.clientId = OXEL_CLIENT_ID;
    values.clientSecret = OXEL_CLIENT_SECRET;
    values.authorizationEndpoint = OneDriveEndpoints().Resolve(std::string(OneDriveUrls::kAuthorize));
    values.tokenEndpoint = OneDriveEndpoints().Resolve(std::string(OneDriveUrls::kToken));
    values.scope = OxelLib::strings::WstrToUTF8(OneDriveUrls::kScope);
    flavour.apiBase = OneDriveEndpoints().Resolve(std::string(OneDriveUrls::kApiBase));
    return flavour;
}

}  // namespace

IBackupDataWrite* CreatePluginImplementation(ILog* log, ILink* link) {
    return new PluginImplementation(log, link, PersonalFlavour());
}
