// The one place where deliverables join the behaviour suite.
#include "Deliverable.h"

#include "DeliverableFacts.h"

namespace conformance {
namespace {

// A cloud deliverable played by its emulator, as the table of deliverables
// names it.
Deliverable Emulated(const char* library) {
    const harness::SignInFacts& signIn = *harness::Facts(library).signIn;
    Deliverable d;
    d.library = library;
    d.service = EmulatedService{signIn.emulatorModule, signIn.originVariable, signIn.clientId, signIn.clientSecret};
    return d;
}

[[maybe_unused]] Deliverable Pending(const char* library) {
    Deliverable d;
    d.library = library;
    d.pending = "not supported until its connector lands";
    return d;
}

Deliverable YandexDisk() {
    Deliverable d = Emulated("yadisk_connector");
    d.chunkSize = 3u << 20;
    d.keepsTimes = true;
    d.keepsCreationTime = true;
    d.reportsSizes = true;
    d.nestedFolders = true;
    d.stagesWrites = true;
    d.tokens = TokenMode::RenewAndStore;
    d.hashAlgorithm = "sha256";
    return d;
}

// Sent in chunks while the host writes; the service keeps a creation time
// of its own. Paths that name nothing are 3 throughout.
Deliverable GoogleDrive() {
    Deliverable d = Emulated("gdrive_connector");
    d.chunkSize = 3u << 20;
    d.keepsTimes = true;
    d.reportsSizes = true;
    d.nestedFolders = true;
    d.tokens = TokenMode::RenewAndStore;
    d.hashAlgorithm = "sha256";
    d.codes.deleteMissingFile = Result::NotFound;
    d.codes.deleteMissingFolder = Result::NotFound;
    d.codes.openMissingForReading = Result::NotFound;
    return d;
}

// Both OneDrives: fragments of 19 x 320 KiB; a folder is made one level at
// a time; deleting what is not there is a failure; names may not hold the
// documented reserved characters (OneDrive for Business adds "#" and "%")
// nor end with a period.
Deliverable OneDriveFamily(const char* library, const wchar_t* reserved, const char* hashAlgorithm) {
    Deliverable d = Emulated(library);
    d.chunkSize = 19u * 320u * 1024u;
    d.keepsTimes = true;
    d.reportsSizes = true;
    d.stagesWrites = true;
    d.tokens = TokenMode::RenewAndStore;
    d.reservedNameCharacters = reserved;
    d.refusesTrailingPeriod = true;
    d.hashAlgorithm = hashAlgorithm;
    d.codes.deleteMissingFile = Result::Failure;
    d.codes.deleteMissingFolder = Result::Failure;
    return d;
}

// Uploads go in chunks while the host writes; the service keeps no times
// of ours.
Deliverable Dropbox() {
    Deliverable d = Emulated("dropbox_connector");
    d.tokens = TokenMode::RenewWhenNeeded;
    d.chunkSize = 5u << 20;
    d.reportsSizes = true;
    d.nestedFolders = true;
    d.hashAlgorithm = "dropbox";
    return d;
}

// The team's tree: the suite runs inside a team folder (as the team's
// administrator) and inside a member's own space (as the member); the
// emulator's control paths name the same tree.
Deliverable DropboxBusiness(const char* variant, const wchar_t* baseFolder) {
    Deliverable d = Dropbox();
    const Deliverable team = Emulated("dropbox_biz_connector");
    d.library = team.library;
    d.service = team.service;
    d.variant = variant;
    d.baseFolder = baseFolder;
    d.callsAtConstruction = true;
    return d;
}

// Tables are files of a three-level tree (database, schema, table); the
// catalogue answers without asking the server whether an element exists.
Deliverable PostgreSql() {
    Deliverable d;
    d.library = harness::Facts("pgsql_connector").library;
    d.service = ThrowawayPostgres{};
    d.content = Content::TableDumps;
    d.codes.listMissingFolder = Result::Success;
    d.codes.attributesOfMissing = Result::Success;
    d.codes.deleteMissingFolder = Result::Failure;
    d.codes.openMissingForReading = Result::Success;
    return d;
}

}  // namespace

std::string Name(const Deliverable& d) { return d.variant.empty() ? d.library : d.library + "_" + d.variant; }

bool RefusesName(const Deliverable& d, const std::wstring& name) {
    if (name.find_first_of(d.reservedNameCharacters) != std::wstring::npos) return true;
    return d.refusesTrailingPeriod && !name.empty() && name.back() == L'.';
}

const std::vector<Deliverable>& Deliverables() {
    static const std::vector<Deliverable> all = {
        YandexDisk(),
        OneDriveFamily("onedrive_connector", L"\\/*<>?:|", "sha1"),
        OneDriveFamily("onedrive_biz_connector", L"\\/*<>?:|#%", "quickxor"),
        GoogleDrive(),
        Dropbox(),
        DropboxBusiness("team_folder", L"Team Folders\\Suite"),
        DropboxBusiness("member", L"Members Folders\\member@team.example"),
        PostgreSql(),
    };
    return all;
}

}  // namespace conformance
