#pragma once
#include <string>

#include "frame/HostInterfaces.h"

// UTF-8 access to the host's link settings. A missing key, an empty value and
// a missing link all read as "".
std::string GetValueFromLink(ILink* link, const char* key);
// Dropped silently when there is no link.
void SetValueToLink(ILink* link, const char* key, const std::string& value);
