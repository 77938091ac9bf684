#pragma once
#include <memory>
#include <vector>

#include "host/PluginLoader.h"

// plugin-host info: each plug-in's description and sign-in parameters, in
// words, or with `json` one array of objects holding the raw codes. The
// client secret is never shown.
int ShowInfo(const std::vector<std::unique_ptr<LoadedPlugin>>& plugins, bool json);
