#pragma once
#include <list>
#include <string>

#include "frame/Endpoints.h"
#include "frame/PluginInfo.h"

// File-system type and category that the host gives the cloud destinations.
constexpr int kCloudFileSystemType = 3;
constexpr int kCloudCategory = 4;

struct CloudAuthValues {
    const char* clientId;
    const char* clientSecret;
    std::string authorizationEndpoint;
    std::string tokenEndpoint;
    std::wstring scope;
    std::list<std::wstring> redirectPorts;
};

// Loopback ports first..last in steps of `step`, as decimal texts.
std::list<std::wstring> RedirectPortRange(int first, int last, int step);

// The description of a cloud deliverable, its endpoints passed through the
// deliverable's resolver.
PluginDescription MakeCloudDescription(const std::wstring& name, const CloudAuthValues& auth,
                                       const EndpointResolver& endpoints);
