#include "host/PluginCodes.h"

#include <cwchar>

// The backup application owns these code tables. The meanings below are
// those of the codes the deliverables return: 3 and 4 for the six cloud
// destinations, 1 and 3 for the PostgreSQL data source; no plug-in sets
// a feature bit.
namespace {

std::wstring Unknown(int code) { return L"unknown (" + std::to_wstring(code) + L")"; }

}  // namespace

std::wstring FeaturesMeaning(int features) {
    if (features == 0) return L"none";
    wchar_t text[32];
    std::swprintf(text, 32, L"unknown (0x%x)", static_cast<unsigned>(features));
    return text;
}

std::wstring FileSystemTypeMeaning(int code) {
    switch (code) {
        case 1: return L"database";
        case 3: return L"cloud storage";
        default: return Unknown(code);
    }
}

std::wstring CategoryMeaning(int code) {
    switch (code) {
        case 3: return L"data source";
        case 4: return L"cloud backup destination";
        default: return Unknown(code);
    }
}
