#include "DeliverableFacts.h"

#include <stdexcept>

namespace harness {
namespace {

const std::string kHex32 = "[0-9a-f]{32}";
const std::string kGuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const std::string kMicrosoftSecret = "[A-Za-z0-9]{23}";
const std::string kDropbox = "[0-9a-z]{15}";
// Offline access: the sign-in yields a refresh token.
const std::string kDropboxAuthorize = "https://www.dropbox.com/oauth2/authorize?token_access_type=offline";
const std::string kDropboxToken = "https://api.dropboxapi.com/oauth2/token";
const std::wstring kTeamScope =
    L"files.content.read files.content.write files.metadata.read members.read team_data.content.read "
    L"team_data.content.write team_data.governance.read team_data.governance.write team_data.member "
    L"team_data.team_space team_info.read";

DeliverableFacts Cloud(const char* library, const wchar_t* name, SignInFacts signIn) {
    return DeliverableFacts{library, name, 3, 4, std::move(signIn)};
}

}  // namespace

const std::vector<DeliverableFacts>& DeliverableTable() {
    static const std::vector<DeliverableFacts> table = {
        Cloud("yadisk_connector", L"Yandex Disk",
              {"CONNECTOR_ORIGIN_YADISK", "yadisk", YADISK_CLIENT_ID, YADISK_CLIENT_SECRET, kHex32, kHex32,
               "https://oauth.yandex.ru/authorize", "https://oauth.yandex.ru/token", L"", 8130}),
        Cloud("onedrive_connector", L"OneDrive",
              {"CONNECTOR_ORIGIN_ONEDRIVE", "onedrive", ONEDRIVE_CLIENT_ID, ONEDRIVE_CLIENT_SECRET, kGuid,
               kMicrosoftSecret, "https://login.live.com/oauth20_authorize.srf",
               "https://login.live.com/oauth20_token.srf", L"onedrive.readwrite offline_access", 8130}),
        // The same application registration as OneDrive's.
        Cloud("onedrive_biz_connector", L"OneDrive for Business",
              {"CONNECTOR_ORIGIN_ONEDRIVE_BIZ", "onedrive_biz", ONEDRIVE_CLIENT_ID, ONEDRIVE_CLIENT_SECRET, kGuid,
               kMicrosoftSecret, "https://login.microsoftonline.com/common/oauth2/v2.0/authorize",
               "https://login.microsoftonline.com/common/oauth2/v2.0/token", L"files.readwrite.all offline_access",
               8130}),
        Cloud("gdrive_connector", L"Google Drive",
              {"CONNECTOR_ORIGIN_GDRIVE", "gdrive", GDRIVE_CLIENT_ID, GDRIVE_CLIENT_SECRET,
               "[0-9]{13}-[0-9a-z]{32}\\.apps\\.googleusercontent\\.com", "[A-Za-z0-9]{24}",
               "https://accounts.google.com/o/oauth2/v2/auth", "https://www.googleapis.com/oauth2/v4/token",
               L"https://www.googleapis.com/auth/drive", 8180}),
        Cloud("dropbox_connector", L"Dropbox",
              {"CONNECTOR_ORIGIN_DROPBOX", "dropbox", DROPBOX_CLIENT_ID, DROPBOX_CLIENT_SECRET, kDropbox, kDropbox,
               kDropboxAuthorize, kDropboxToken, L"", 8130}),
        Cloud("dropbox_biz_connector", L"Dropbox Business",
              {"CONNECTOR_ORIGIN_DROPBOX_BIZ", "dropbox_biz", DROPBOX_BIZ_CLIENT_ID, DROPBOX_BIZ_CLIENT_SECRET,
               kDropbox, kDropbox, kDropboxAuthorize, kDropboxToken, kTeamScope, 8130}),
        DeliverableFacts{"pgsql_connector", L"PostgreSQL", 1, 3, std::nullopt},
    };
    return table;
}

const DeliverableFacts& Facts(const std::string& library) {
    for (const auto& row : DeliverableTable()) {
        if (row.library == library) return row;
    }
    throw std::invalid_argument("no deliverable " + library);
}

void PrintTo(const DeliverableFacts& row, std::ostream* out) { *out << row.library; }

}  // namespace harness
