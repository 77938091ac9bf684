#include "host/InfoCommand.h"

#include <cstdint>

#include "OxelLib/Strings.h"
#include "host/Console.h"
#include "host/Json.h"
#include "host/PlaceholderClient.h"
#include "host/PluginCodes.h"

namespace {

using OxelLib::strings::UTF8toWstr;

std::wstring YesNo(bool value) { return value ? L"yes" : L"no"; }

std::wstring Mask(const std::wstring& secret) { return secret.empty() ? L"(none)" : L"******"; }

void ShowText(const LoadedPlugin& plugin) {
    InfoPtr info(plugin.GetPluginInfo());
    Console::Out(UTF8toWstr(plugin.Deliverable()) + L" (" + UTF8toWstr(plugin.Path()) + L")");
    Console::Out(L"  name:               " + info->GetPluginName());
    Console::Out(L"  version:            " + info->GetPluginVersion());
    Console::Out(L"  features:           " + FeaturesMeaning(info->GetPluginFeatures()));
    Console::Out(L"  file system type:   " + FileSystemTypeMeaning(info->GetFileSystemType()));
    Console::Out(L"  category:           " + CategoryMeaning(info->GetCategory()));
    Console::Out(L"  seek supported:     " + YesNo(info->IsSeekFileSupported()));
    Console::Out(L"  move supported:     " + YesNo(info->IsMoveFileSupported()));
    Console::Out(L"  configurable:       " + YesNo(info->IsConfigurable()));
    const auto auth = info->GetPluginAuthParams();
    if (!auth) {
        Console::Out(L"  sign-in:            none");
        return;
    }
    std::wstring ports;
    for (const auto& port : auth->RedirectPorts) ports += (ports.empty() ? L"" : L" ") + port;
    Console::Out(L"  client id:          " + auth->ClientId);
    if (IsPlaceholderClient(auth->ClientId)) Console::Out(L"  note:               " + PlaceholderClientNote());
    Console::Out(L"  client secret:      " + Mask(auth->ClientSecret));
    Console::Out(L"  authorization:      " + auth->AuthorizationEndpoint);
    Console::Out(L"  token endpoint:     " + auth->TokenEndpoint);
    Console::Out(L"  scope:              " + (auth->Scope.empty() ? std::wstring(L"(none)") : auth->Scope));
    Console::Out(L"  redirect ports:     " + ports);
}

std::wstring SignInJson(const PluginAuthParams* auth) {
    if (auth == nullptr) return Json::Null();
    std::vector<std::wstring> ports;
    for (const auto& port : auth->RedirectPorts) ports.push_back(Json::String(port));
    return Json::Object({{"clientId", Json::String(auth->ClientId)},
                         {"placeholderClient", Json::Bool(IsPlaceholderClient(auth->ClientId))},
                         {"authorizationEndpoint", Json::String(auth->AuthorizationEndpoint)},
                         {"tokenEndpoint", Json::String(auth->TokenEndpoint)},
                         {"scope", Json::String(auth->Scope)},
                         {"redirectPorts", Json::Array(ports)}});
}

std::wstring InfoJson(const LoadedPlugin& plugin) {
    InfoPtr info(plugin.GetPluginInfo());
    const auto auth = info->GetPluginAuthParams();
    return Json::Object({{"deliverable", Json::String(UTF8toWstr(plugin.Deliverable()))},
                         {"path", Json::String(UTF8toWstr(plugin.Path()))},
                         {"name", Json::String(info->GetPluginName())},
                         {"version", Json::String(info->GetPluginVersion())},
                         {"features", Json::Integer(info->GetPluginFeatures())},
                         {"fileSystemType", Json::Integer(info->GetFileSystemType())},
                         {"category", Json::Integer(info->GetCategory())},
                         {"seekSupported", Json::Bool(info->IsSeekFileSupported())},
                         {"moveSupported", Json::Bool(info->IsMoveFileSupported())},
                         {"configurable", Json::Bool(info->IsConfigurable())},
                         {"signIn", SignInJson(auth.get())}});
}

}  // namespace

int ShowInfo(const std::vector<std::unique_ptr<LoadedPlugin>>& plugins, bool json) {
    if (!json) {
        for (const auto& plugin : plugins) ShowText(*plugin);
        return 0;
    }
    std::vector<std::wstring> items;
    for (const auto& plugin : plugins) items.push_back(InfoJson(*plugin));
    Console::Out(Json::Array(items));
    return 0;
}
