#include "OxelLib/System.h"

#include <cstring>

namespace OxelLib {
namespace system {

std::string GetErrnoNameString(int error) {
    if (const char* name = ::strerrorname_np(error)) return name;
    return "errno " + std::to_string(error);
}

}  // namespace system
}  // namespace OxelLib
