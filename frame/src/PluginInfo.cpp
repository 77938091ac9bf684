#include "frame/PluginInfo.h"

PluginAuthParams::PluginAuthParams(const std::wstring& clientId, const std::wstring& clientSecret,
                                   const std::wstring& authorizationEndpoint, const std::wstring& tokenEndpoint,
                                   const std::wstring& scope, const std::list<std::wstring>& redirectPorts)
    : ClientId(clientId),
      ClientSecret(clientSecret),
      AuthorizationEndpoint(authorizationEndpoint),
      TokenEndpoint(tokenEndpoint),
      Scope(scope),
      RedirectPorts(redirectPorts) {}

PluginAuthParams::PluginAuthParams(const PluginAuthParams& other) = default;
PluginAuthParams::~PluginAuthParams() = default;

std::wstring PluginInfo::GetPluginVersion() const { return L"1.0"; }
std::wstring PluginInfo::GetPluginName() const { return DescribePlugin().name; }

std::shared_ptr<PluginAuthParams> PluginInfo::GetPluginAuthParams() const {
    const auto& params = DescribePlugin().authParams;
    // A fresh record every call: the host may keep and change it.
    return params ? std::make_shared<PluginAuthParams>(*params) : nullptr;
}

int PluginInfo::GetPluginFeatures() const { return 0; }
int PluginInfo::GetFileSystemType() const { return DescribePlugin().fileSystemType; }
int PluginInfo::GetCategory() const { return DescribePlugin().category; }
bool PluginInfo::IsSeekFileSupported() const { return false; }
bool PluginInfo::IsMoveFileSupported() const { return false; }
bool PluginInfo::IsConfigurable() const { return true; }
