# What the cloud benchmark does differently for OneDrive for Business
# (sourced): OneDrive's requests under Graph's "/v1.0/me".
svc_label="OneDrive for Business"
svc_plugin=onedrive_biz
svc_origin_variable=CONNECTOR_ORIGIN_ONEDRIVE_BIZ
svc_api_prefix=/v1.0/me
# shellcheck source=onedrive.sh
. "$(dirname "${BASH_SOURCE[0]}")/onedrive.sh"
