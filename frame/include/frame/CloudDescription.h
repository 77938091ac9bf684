#pragma once
#include <list>
#include <string>

#include "frame/Endpoints.h"
#include "frame/PluginInfo.h"

// File-system type and category that the host gives the cloud destinations.
constexpr int kCloudFileSystemType = 3;
constexpr int kCloudCategory = 4;

// The loopback ports the host may take for the sign-in's redirect.
struct RedirectPorts {
    int first = 8090;
    int last = 8130;
    int step = 10;
};

// Who a cloud deliverable is to the host: its name, its OAuth application
// and sign-in addresses (before the origin override), and the environment
// variable of that override.
struct CloudIdentity {
    const wchar_t* name = L"";
    const char* originVariable = "";
    const char* clientId = "";
    const char* clientSecret = "";
    const char* authorizationEndpoint = "";
    const char* tokenEndpoint = "";
    const wchar_t* scope = L"";
    RedirectPorts redirectPorts;
};

// Loopback ports first..last in steps of `step`, as decimal texts.
std::list<std::wstring> RedirectPortRange(const RedirectPorts& ports);

// The description of a cloud deliverable, its endpoints passed through the
// deliverable's resolver.
PluginDescription MakeCloudDescription(const CloudIdentity& identity, const EndpointResolver& endpoints);
