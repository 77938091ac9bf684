#pragma once
#include "DropboxStorage.h"
#include "frame/Endpoints.h"

// The Dropbox deliverable: a user's own space, addressed by its paths.

const EndpointResolver& DropboxEndpoints();
extern const wchar_t* const kDropboxServiceName;

class PluginImplementation final : public DropboxStorage {
public:
    PluginImplementation(ILog* log, ILink* link);
};
