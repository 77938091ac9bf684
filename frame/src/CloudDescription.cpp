#include "frame/CloudDescription.h"

#include "OxelLib/Strings.h"

std::list<std::wstring> RedirectPortRange(int first, int last, int step) {
    std::list<std::wstring> ports;
    for (int port = first; port <= last; port += step) ports.push_back(std::to_wstring(port));
    return ports;
}

PluginDescription MakeCloudDescription(const std::wstring& name, const CloudAuthValues& auth,
                                       const EndpointResolver& endpoints) {
    using OxelLib::strings::UTF8toWstr;
    auto params = std::make_shared<const PluginAuthParams>(
        UTF8toWstr(auth.clientId), UTF8toWstr(auth.clientSecret),
        UTF8toWstr(endpoints.Resolve(auth.authorizationEndpoint)), UTF8toWstr(endpoints.Resolve(auth.tokenEndpoint)),
        auth.scope, auth.redirectPorts);
    return PluginDescription{name, kCloudFileSystemType, kCloudCategory, std::move(params)};
}
