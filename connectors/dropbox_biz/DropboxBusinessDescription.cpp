#include "frame/CloudDescription.h"

// Client identifier and secret come from the build (see README).
const EndpointResolver& DropboxBusinessEndpoints() {
    static const EndpointResolver resolver("CONNECTOR_ORIGIN_DROPBOX_BIZ");
    return resolver;
}

// The override is read once, when the library is loaded.
static const bool kEndpointsReadAtLoad = (DropboxBusinessEndpoints(), true);

const PluginDescription& DescribePlugin() {
    static const PluginDescription description = MakeCloudDescription(
        L"Dropbox Business",
        CloudAuthValues{OXEL_CLIENT_ID, OXEL_CLIENT_SECRET, "https://www.dropbox.com/oauth2/authorize", "https://api.dropboxapi.com/oauth2/token", L"files.content.read files.content.write files.metadata.read members.read team_data.content.read team_data.content.write team_data.governance.read team_data.governance.write team_data.member team_data.team_space team_info.read",
                        RedirectPortRange(8090, 8130, 10)},
        DropboxBusinessEndpoints());
    return description;
}
