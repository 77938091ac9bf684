#include "YandexService.h"
#include "frame/CloudDescription.h"

const wchar_t* const kYandexServiceName = L"Yandex Disk";

// Client identifier and secret come from the build (see README).
const EndpointResolver& YandexEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_YADISK");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (YandexEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        kYandexServiceName,
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, YandexUrls::kAuthorize, YandexUrls::kToken, L"",
                        RedirectPortRange(8090, 8130, 10)},
        YandexEndpoints());
    return description;
}
