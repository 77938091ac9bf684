# What the latency benchmark does differently for Dropbox Business in a
# member's own space (sourced): Dropbox's requests with
# Dropbox-API-Select-User, the member found by the team calls each storage
# object makes once.
svc_label="Dropbox Business (member space)"
svc_folder="/Members Folders/member@team.example/bench"
# shellcheck source=dropbox_biz.sh
. "$(dirname "${BASH_SOURCE[0]}")/dropbox_biz.sh"
