#pragma once
#include <string>

namespace OxelLib {
namespace system {

// Short symbolic name of an errno value ("ENOSPC"), for messages.
std::string GetErrnoNameString(int error);

}  // namespace system
}  // namespace OxelLib
