#pragma once
// Names that break path handling somewhere between the host's wide path and
// the service: reserved URI characters, quotes, dots, Unicode forms, length.
#include <string>
#include <vector>

namespace conformance {

struct AwkwardName {
    const char* label;
    std::wstring name;
};

const std::vector<AwkwardName>& AwkwardNames();

}  // namespace conformance
