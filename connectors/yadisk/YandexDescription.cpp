#include "frame/CloudDescription.h"

// Client identifier and secret come from the build (see README).
const EndpointResolver& YandexEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_YADISK");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (YandexEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        L"Yandex Disk",
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, "https://oauth.yandex.ru/authorize", "https://oauth.yandex.ru/token", L"",
                        RedirectPortRange(8090, 8130, 10)},
        YandexEndpoints());
    return description;
}
