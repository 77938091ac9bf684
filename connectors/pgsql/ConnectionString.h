#pragma once
#include <string>

#include "PgSettings.h"

// How the two secrets (role password, SSL key password) appear in a
// connection string.
enum class Secrets {
    Include,  // for the plug-in's own libpq connections
    Mask,     // "******", for the log
    Omit,     // for tool command lines: the secrets travel another way
};

// One value in libpq's quoting: inside single quotes only \' and \\ are
// escapes, so no value can end its quotes and add or override a parameter.
std::string QuoteConnectionValue(const std::string& value);

std::string BuildConnectionString(const PgSettings& settings, const std::string& database, Secrets secrets);
