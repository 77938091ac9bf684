#pragma once
#include <string>

// Names as they cross between the local file system (bytes) and the storage
// interface (Unicode text).
namespace Names {

// Whether the bytes are well-formed UTF-8, so that a remote name made of
// them names this file and no other.
bool IsUtf8(const std::string& bytes);

// Why a local name cannot be a remote name (not UTF-8; a backslash, the
// storage interface's separator besides '/'), or empty when it can.
std::wstring WhyNotUploadable(const std::string& name);

// A local name or path for messages: valid UTF-8 as it is; otherwise every
// byte outside printable ASCII as \xHH, so two such names never look alike.
std::wstring Display(const std::string& bytes);

}  // namespace Names
