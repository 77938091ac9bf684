#pragma once
#include <functional>
#include <string>

// Runs `body` in a forked child whose standard output is a fresh file (so its
// orientation is not the one the test runner gave it) and returns what the
// child wrote there.
std::string StandardOutputOfChild(const std::function<void()>& body);
