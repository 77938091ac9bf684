#pragma once
#include "DropboxStorage.h"
#include "rest/CloudService.h"

// The Dropbox deliverable: a user's own space, addressed by its paths.

// The deliverable's descriptor (DropboxDescription.cpp).
const CloudService& DropboxService();

class DropboxUserStorage final : public DropboxStorage {
public:
    DropboxUserStorage(ILog* log, ILink* link);
};
