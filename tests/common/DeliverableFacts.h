#pragma once
// The one table of what each deliverable is: its library, what it tells
// the host about itself, and for a cloud deliverable its sign-in and the
// emulator that plays its service. The plug-in description tests, the
// behaviour suite and the lists of deliverables all read it.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace harness {

struct SignInFacts {
    std::string originVariable;  // the deliverable's CONNECTOR_ORIGIN_* seam
    std::string emulatorModule;  // run.py --service
    // The OAuth application of this build, and the forms the service's own
    // identifiers have.
    std::string clientId;
    std::string clientSecret;
    std::string clientIdForm;
    std::string clientSecretForm;
    // The sign-in endpoints before the override, the scope, the last of
    // the redirect ports from 8090 in steps of 10.
    std::string authorization;
    std::string token;
    std::wstring scope;
    int lastPort;
};

struct DeliverableFacts {
    std::string library;  // file name without ".so"
    std::wstring name;
    int fileSystemType;
    int category;
    // None: a data source, signed in to by its settings.
    std::optional<SignInFacts> signIn;
};

// Every deliverable, in a fixed order.
const std::vector<DeliverableFacts>& DeliverableTable();
// The row of a library; throws for one the table does not hold.
const DeliverableFacts& Facts(const std::string& library);
// A row in a test's parameter: its library.
void PrintTo(const DeliverableFacts& row, std::ostream* out);

}  // namespace harness
