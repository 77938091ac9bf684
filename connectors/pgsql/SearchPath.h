#pragma once
#include <string>

// Full path of the first regular executable file called `name` in the PATH
// directories, else in the working directory; empty when there is none.
std::string BPSearchPath(const std::string& name);
