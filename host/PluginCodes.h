#pragma once
#include <string>

// What the codes of a plug-in description stand for, in words; a code
// this host does not know reads "unknown (N)".
std::wstring FeaturesMeaning(int features);
std::wstring FileSystemTypeMeaning(int code);
std::wstring CategoryMeaning(int code);
