#pragma once
#include <string>

// The OAuth application a plug-in was built with is one of the build's
// placeholders (no registered application): no real service signs anyone
// in with it.
bool IsPlaceholderClient(const std::wstring& clientId);

// The line that says so, for info and login.
std::wstring PlaceholderClientNote();
