#pragma once
// What a deliverable tells the behaviour suite about itself. The suite runs
// unchanged over every deliverable; each one joins by its description in
// Deliverables.cpp and nothing else.
#include <cstddef>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "frame/ResultCodes.h"

namespace conformance {

// A cloud service played by its emulator in tests/emulators.
struct EmulatedService {
    std::string module;          // run.py --service
    std::string originVariable;  // the deliverable's CONNECTOR_ORIGIN_* seam
    std::string clientId;        // the OAuth application the emulator accepts
    std::string clientSecret;
};

// A PostgreSQL server of the test program's own.
struct ThrowawayPostgres {};

// What the files of a deliverable hold.
enum class Content {
    AnyBytes,    // files of any bytes and any size
    TableDumps,  // tables: a write restores a dump, a read dumps the table
};

// When the storage object renews the token stored under "Password"; in
// either mode a new refresh token the service hands out is written back,
// and only a new one.
enum class TokenMode {
    None,  // no sign-in: a data source
    // Renewed when the object is made.
    RenewAndStore,
    // Nothing is sent until the first call needs a token.
    RenewWhenNeeded,
};

// Answers in which the storage interface lets services differ.
struct ExpectedCodes {
    int listMissingFolder = Result::NotFound;
    int attributesOfMissing = Result::NotFound;
    int deleteMissingFile = Result::Success;
    int deleteMissingFolder = Result::Success;
    // When the open of a missing file succeeds, its first read fails.
    int openMissingForReading = Result::Failure;
    // CloseFile of a handle that is not open: unknown or closed already.
    int closeUnknownHandle = Result::Failure;
};

struct Deliverable {
    std::string library;  // file name without ".so"
    // Tells apart two runs of one library below different base folders;
    // empty for the only one.
    std::string variant;
    // The folder (a plug-in path) below which the suite makes its entries;
    // empty: the root.
    std::wstring baseFolder;
    // Why it cannot run the suite yet; empty once it can.
    std::string pending;
    std::variant<std::monostate, EmulatedService, ThrowawayPostgres> service;
    std::size_t chunkSize = 0;  // bytes of one upload chunk; 0: not chunked
    Content content = Content::AnyBytes;
    bool keepsTimes = false;     // a modification time set on an element comes back
    bool keepsCreationTime = false;  // ... and so does a creation time
    bool reportsSizes = false;   // attributes and listings carry sizes
    bool nestedFolders = false;  // folders hold folders at any depth
    bool stagesWrites = false;   // writes go to a staging file in "WSTempPath"
    TokenMode tokens = TokenMode::None;
    // The object makes calls of its own when it is made (a team's tables).
    bool callsAtConstruction = false;
    // The hash of a file's content the service reports, as the host names
    // it ("sha256", "quickxor", ...); empty: none.
    std::string hashAlgorithm;
    // Characters the service's documents forbid in names, and whether a
    // name may end with a period: awkward names the service would refuse
    // are left out.
    std::wstring reservedNameCharacters;
    bool refusesTrailingPeriod = false;
    ExpectedCodes codes;
    // Faults the suite found that are not mended yet: the case they break
    // (a name the test uses) and what goes wrong. That case is skipped with
    // this text until the fault is mended and its line removed.
    std::map<std::string, std::string> knownFaults;
};

// The library, and its variant after "_" when it has one: the name of its
// cases and of its started backend.
std::string Name(const Deliverable& d);

// The service's documents forbid the name.
bool RefusesName(const Deliverable& d, const std::wstring& name);

// Every deliverable, in a fixed order.
const std::vector<Deliverable>& Deliverables();

}  // namespace conformance
