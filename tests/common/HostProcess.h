#pragma once
#include <map>
#include <string>
#include <vector>

namespace harness {

struct HostRun {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs the built plugin-host with `arguments`, the environment of the test
// plus `environment`, and standard input from /dev/null.
HostRun RunHost(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment = {});

}  // namespace harness
