#include "frame/PluginInfo.h"

// A data source: no sign-in, so no authorization parameters.
const PluginDescription& DescribePlugin() {
    static const PluginDescription description{L"PostgreSQL", 1, 3, nullptr};
    return description;
}
