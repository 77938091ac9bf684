# What the latency benchmark does differently for Dropbox Business
# (sourced): Dropbox's requests as the team's administrator in a team
# folder ("ns:<id>" paths, Dropbox-API-Select-Admin), found by the team
# calls each storage object makes once.
svc_label="Dropbox Business (team folder)"
svc_plugin=dropbox_biz
svc_origin_variable=CONNECTOR_ORIGIN_DROPBOX_BIZ
svc_credentials=DROPBOX_BIZ
svc_emulator=dropbox_biz
# The team's tree has no /bench: a team folder of that name (the emulator
# makes it on first use).
svc_folder="/Team Folders/bench"
# cloud_bench.sh's own curl requests name no team member.
svc_latency_only=yes
# shellcheck source=dropbox.sh
. "$(dirname "${BASH_SOURCE[0]}")/dropbox.sh"
