#pragma once
#include "DropboxStorage.h"
#include "rest/CloudService.h"

// The Dropbox deliverable: a user's own space, addressed by its paths.


class DropboxUserStorage final : public DropboxStorage {
public:
    DropboxUserStorage(ILog* log, ILink* link);
};
