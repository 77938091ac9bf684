#include "PgSettings.h"


#include "OxelLib/Strings.h"

namespace {

bool ReadKey(ILink* link, const wchar_t* key, std::wstring& value) {
    value.clear();
    return link != nullptr && link->GetValue(key, value);
}

void ReadIfSet(ILink* link, const wchar_t* key, std::string& target) {
    std::wstring value;
    if (ReadKey(link, key, value) && !value.empty()) target = OxelLib::strings::WstrToUTF8(value);
}

// Seconds written as digits with at most three decimals ("30", "0.25"), in
// milliseconds; -1 when the text is anything else or absurdly large.
long Milliseconds(const std::wstring& text) {
    long whole = 0;
    long fraction = 0;
    int decimals = -1;  // -1: no decimal point seen
    if (text.empty()) return -1;
    for (const wchar_t c : text) {
        if (c == L'.' && decimals < 0) {
            decimals = 0;
            continue;
        }
        if (c < L'0' || c > L'9') return -1;
        if (decimals < 0) {
            whole = whole * 10 + (c - L'0');
            if (whole > 1000000000L) return -1;
        } else if (++decimals <= 3) {
            fraction = fraction * 10 + (c - L'0');
        } else {
            return -1;
        }
    }
    if (decimals == 0) return -1;  // "5." is not a number we write
    for (int i = decimals < 0 ? 0 : decimals; i < 3; ++i) fraction *= 10;
    return whole * 1000 + fraction;
}

void ReadConnectTimeout(ILink* link, PgSettings& settings, std::vector<std::wstring>& warnings) {
    std::wstring value;
    if (!ReadKey(link, L"ConnectTimeout", value) || value.empty()) return;
    const long milliseconds = Milliseconds(value);
    if (milliseconds < 0 || milliseconds % 1000 != 0) {
        warnings.push_back(L"ConnectTimeout '" + value + L"' is not a whole number of seconds; keeping " +
                           std::to_wstring(settings.connectTimeoutSeconds));
        return;
    }
    settings.connectTimeoutSeconds = static_cast<int>(milliseconds / 1000);
}

void ReadLockTimeout(ILink* link, PgSettings& settings, std::vector<std::wstring>& warnings) {
    std::wstring value;
    if (!ReadKey(link, L"LockTimeout", value) || value.empty()) return;
    const long milliseconds = Milliseconds(value);
    if (milliseconds < 0) {
        warnings.push_back(L"LockTimeout '" + value + L"' is not a number of seconds; keeping " +
                           std::to_wstring(settings.lockTimeoutMilliseconds) + L" ms");
        return;
    }
    settings.lockTimeoutMilliseconds = milliseconds;
}

void ReadToolFolder(ILink* link, PgSettings& settings, std::vector<std::wstring>& warnings) {
    std::wstring value;
    if (!ReadKey(link, L"ToolFolder", value) || value.empty()) return;
    // A relative folder would depend on the working directory of whatever
    // process loaded the plug-in: exactly the lookup this setting replaces.
    if (value.front() != L'/') {
        warnings.push_back(L"ToolFolder '" + value + L"' is not an absolute path; it is not used");
        return;
    }
    settings.toolFolder = OxelLib::strings::WstrToUTF8(value);
}

void ReadFormat(ILink* link, PgSettings& settings, std::vector<std::wstring>& warnings) {
    std::wstring format;
    if (!ReadKey(link, L"BackupFormat", format) || format.empty()) return;
    if (format == L"SQL") {
        settings.format = BackupFormat::Plain;
    } else if (format == L"CUSTOM") {
        settings.format = BackupFormat::Custom;
    } else {
        warnings.push_back(L"BackupFormat '" + format + L"' is not known (accepted: SQL, CUSTOM); keeping the " +
                           (settings.format == BackupFormat::Custom ? L"custom" : L"plain") + L" format");
    }
}

void ReadBackupCheck(ILink* link, PgSettings& settings, std::vector<std::wstring>& warnings) {
    std::wstring value;
    if (!ReadKey(link, L"BackupCheck", value) || value.empty()) return;
    if (value == L"FAIL" || value == L"WARN") {
        settings.backupCheckWarns = value == L"WARN";
        return;
    }
    warnings.push_back(L"BackupCheck '" + value + L"' is not known (accepted: FAIL, WARN); keeping " +
                       (settings.backupCheckWarns ? L"WARN" : L"FAIL"));
}

}  // namespace

std::vector<std::wstring> ReloadSettings(ILink* link, PgSettings& settings) {
    std::vector<std::wstring> warnings;
    std::wstring modified;
    if (!ReadKey(link, L"LinkModifTime", modified)) return warnings;
    if (modified == settings.linkModifTime) return warnings;
    settings.linkModifTime = modified;

    ReadIfSet(link, L"Host", settings.host);
    ReadIfSet(link, L"Port", settings.port);
    ReadIfSet(link, L"User", settings.user);
    ReadIfSet(link, L"Password", settings.password);
    ReadIfSet(link, L"SSLMode", settings.sslMode);
    ReadIfSet(link, L"RootCertificate", settings.rootCertificate);
    ReadIfSet(link, L"ClientCertificate", settings.clientCertificate);
    ReadIfSet(link, L"ClientCertificateKey", settings.clientCertificateKey);
    ReadIfSet(link, L"SSLPassword", settings.sslPassword);
    ReadFormat(link, settings, warnings);
    ReadConnectTimeout(link, settings, warnings);
    ReadLockTimeout(link, settings, warnings);
    ReadToolFolder(link, settings, warnings);
    ReadIfSet(link, L"RestoreRole", settings.restoreRole);
    ReadBackupCheck(link, settings, warnings);
    if (settings.sslMode.empty()) settings.sslMode = "prefer";
    return warnings;
}
