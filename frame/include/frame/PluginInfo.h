#pragma once
#include <list>
#include <memory>
#include <string>

// OAuth 2.0 parameters of the host's interactive sign-in (authorization code
// with a loopback redirect). Field order is the binary interface.
class PluginAuthParams {
public:
    PluginAuthParams(const std::wstring& clientId, const std::wstring& clientSecret,
                     const std::wstring& authorizationEndpoint, const std::wstring& tokenEndpoint,
                     const std::wstring& scope, const std::list<std::wstring>& redirectPorts);
    PluginAuthParams(const PluginAuthParams& other);
    ~PluginAuthParams();

    std::wstring ClientId;
    std::wstring ClientSecret;
    std::wstring AuthorizationEndpoint;
    std::wstring TokenEndpoint;
    std::wstring Scope;
    std::list<std::wstring> RedirectPorts;
};

class IPluginInfo {
public:
    virtual ~IPluginInfo() = default;
    virtual void Destroy() { delete this; }
    virtual std::wstring GetPluginVersion() const = 0;
    virtual std::wstring GetPluginName() const = 0;
    virtual std::shared_ptr<PluginAuthParams> GetPluginAuthParams() const = 0;
    virtual int GetPluginFeatures() const = 0;
    virtual int GetFileSystemType() const = 0;
    virtual int GetCategory() const = 0;
    virtual bool IsSeekFileSupported() const = 0;
    virtual bool IsMoveFileSupported() const = 0;
    virtual bool IsConfigurable() const = 0;
};

// What tells one deliverable from another; each connector defines
// DescribePlugin() once.
struct PluginDescription {
    std::wstring name;
    int fileSystemType;
    int category;
    // Empty for a plug-in that needs no sign-in.
    std::shared_ptr<const PluginAuthParams> authParams;
};

const PluginDescription& DescribePlugin();

class PluginInfo final : public IPluginInfo {
public:
    std::wstring GetPluginVersion() const override;
    std::wstring GetPluginName() const override;
    std::shared_ptr<PluginAuthParams> GetPluginAuthParams() const override;
    int GetPluginFeatures() const override;
    int GetFileSystemType() const override;
    int GetCategory() const override;
    bool IsSeekFileSupported() const override;
    bool IsMoveFileSupported() const override;
    bool IsConfigurable() const override;
};
