// The one place where deliverables join the behaviour suite.
#include "Deliverable.h"

namespace conformance {
namespace {

Deliverable Pending(const char* library) {
    Deliverable d;
    d.library = library;
    d.pending = "not supported until its connector lands";
    return d;
}

Deliverable YandexDisk() {
    Deliverable d;
    d.library = "yadisk_connector";
    d.service = EmulatedService{"yadisk", "CONNECTOR_ORIGIN_YADISK", YADISK_CLIENT_ID, YADISK_CLIENT_SECRET};
    d.chunkSize = 3u << 20;
    d.keepsTimes = true;
    d.reportsSizes = true;
    d.nestedFolders = true;
    d.stagesWrites = true;
    d.renewsTokenAtConstruction = true;
    return d;
}

// Uploads go in chunks while the host writes; the service keeps no times
// of ours.
Deliverable Dropbox() {
    Deliverable d;
    d.library = "dropbox_connector";
    d.service = EmulatedService{"dropbox", "CONNECTOR_ORIGIN_DROPBOX", DROPBOX_CLIENT_ID, DROPBOX_CLIENT_SECRET};
    d.chunkSize = 5u << 20;
    d.reportsSizes = true;
    d.nestedFolders = true;
    return d;
}

// Tables are files of a three-level tree (database, schema, table); the
// catalogue answers without asking the server whether an element exists.
Deliverable PostgreSql() {
    Deliverable d;
    d.library = "pgsql_connector";
    d.service = ThrowawayPostgres{};
    d.content = Content::TableDumps;
    d.codes.listMissingFolder = Result::Success;
    d.codes.attributesOfMissing = Result::Success;
    d.codes.deleteMissingFolder = Result::Failure;
    d.codes.openMissingForReading = Result::Success;
    d.codes.closeUnknownHandle = Result::Success;
    return d;
}

}  // namespace

const std::vector<Deliverable>& Deliverables() {
    static const std::vector<Deliverable> all = {
        YandexDisk(),
        Pending("onedrive_connector"),
        Pending("onedrive_biz_connector"),
        Pending("gdrive_connector"),
        Dropbox(),
        Pending("dropbox_biz_connector"),
        PostgreSql(),
    };
    return all;
}

}  // namespace conformance
