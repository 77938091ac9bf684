#include "frame/CloudDescription.h"

#include "OxelLib/Strings.h"

std::list<std::wstring> RedirectPortRange(const RedirectPorts& range) {
    std::list<std::wstring> ports;
    for (int port = range.first; port <= range.last; port += range.step) ports.push_back(std::to_wstring(port));
    return ports;
}

PluginDescription MakeCloudDescription(const CloudIdentity& identity, const EndpointResolver& endpoints) {
    using OxelLib::strings::UTF8toWstr;
    auto params = std::make_shared<const PluginAuthParams>(
        UTF8toWstr(identity.clientId), UTF8toWstr(identity.clientSecret),
        UTF8toWstr(endpoints.Resolve(std::string(identity.authorizationEndpoint))),
        UTF8toWstr(endpoints.Resolve(std::string(identity.tokenEndpoint))), identity.scope,
        RedirectPortRange(identity.redirectPorts));
    return PluginDescription{identity.name, kCloudFileSystemType, kCloudCategory, std::move(params)};
}
