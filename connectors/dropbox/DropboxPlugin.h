#pragma once
#include "DropboxStorage.h"
#include "rest/CloudService.h"

// The Dropbox deliverable: a user's own space, addressed by its paths.

// The deliverable's descriptor (DropboxDescription.cpp).
const CloudService& DropboxService();

class PluginImplementation final : public DropboxStorage {
public:
    PluginImplementation(ILog* log, ILink* link);
};
