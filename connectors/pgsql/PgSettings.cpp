#include "PgSettings.h"

#include "OxelLib/Strings.h"

namespace {

bool ReadKey(ILink* link, const wchar_t* key, std::wstring& value) {
    value.clear();
    return link != nullptr && link->GetValue(key, value);
}

void ReadIfSet(ILink* link, const wchar_t* key, std::string& target) {
    std::wstring value;
    if (ReadKey(link, key, value) && !value.empty()) target = OxelLib::strings::toAstr(value);
}

}  // namespace

void ReloadSettings(ILink* link, PgSettings& settings) {
    std::wstring modified;
    if (!ReadKey(link, L"LinkModifTime", modified)) return;
    if (modified == settings.linkModifTime) return;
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

    std::wstring format;
    if (ReadKey(link, L"BackupFormat", format)) {
        if (format == L"SQL") settings.format = BackupFormat::Plain;
        if (format == L"CUSTOM") settings.format = BackupFormat::Custom;
    }
    if (settings.sslMode.empty()) settings.sslMode = "prefer";
}
