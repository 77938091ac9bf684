# What the cloud benchmark does differently for OneDrive (sourced); the
# Business flavour sets svc_api_prefix and its names, then sources this.
svc_label=${svc_label:-OneDrive}
svc_plugin=${svc_plugin:-onedrive}
svc_origin_variable=${svc_origin_variable:-CONNECTOR_ORIGIN_ONEDRIVE}
svc_credentials=ONEDRIVE
svc_api_prefix=${svc_api_prefix:-/v1.0}
# Fragments of 19 x 320 KiB: the service's grid.
svc_chunk=$((19 * 320 << 10))
# Journal entries (Python predicates) that start an upload and carry chunks.
svc_upload_start='lambda x: x["path"].endswith(":/createUploadSession")'
svc_upload_chunk='lambda x: x["method"] == "PUT" and x["path"].startswith("/upload/")'

# Emulator settings for a service as users meet it: the service's page of
# 200 (the tests' emulator pages early).
svc_settings='{"page_size": 200}'

svc_started() { :; }

# Fresh upload sessions for a replay of the journal $1 (latency benchmark):
# prints "OLD NEW" for each upload address the plug-in used, NEW the address
# of a session from the API at $2 (trusting CA file $3) for the same file
# under /replay, so that curl's fragments are stored as the plug-in's were
# without replacing them.
svc_replay_renames() {  # journal, API origin, CA file
    PYTHONPATH="$here" python3 - "$1" "$2" "$3" "$access_token" "$svc_api_prefix" <<'PY'
import sys, urllib.parse
from replay_api import Replay, distinct
replay = Replay(sys.argv)
prefix, marker = replay.more[0], ":/createUploadSession"
files = [e["path"][len(prefix + "/drive/root:"):-len(marker)] for e in replay.entries if e["path"].endswith(marker)]
addresses = distinct(e["path"] for e in replay.entries if e["method"] == "PUT" and e["path"].startswith("/upload/"))
for path, old in zip(files, addresses):
    copy = "/replay" + path
    replay.make_parent(copy)
    session = replay.call("POST", prefix + "/drive/root:" + urllib.parse.quote(copy) + marker,
                          {"item": {"@microsoft.graph.conflictBehavior": "replace"}},
                          {"Authorization": "Bearer " + replay.token, "Content-Type": "application/json"})[0]
    print(old, urllib.parse.urlsplit(session["uploadUrl"]).path)
PY
}

# An upload session, then the fragments to its address, each naming the
# total; the address is pre-authenticated and gets no token.
svc_curl_upload() {  # remote path; prints curl's --config list
    local url
    url=$(curl -sfS -X POST -H "Authorization: Bearer $access_token" -H 'Content-Type: application/json' \
        -d '{"item": {"@microsoft.graph.conflictBehavior": "replace"}}' \
        "$origin$svc_api_prefix/drive/root:$1:/createUploadSession" | json_string uploadUrl)
    chunk_config "$url" yes
}

# The content address, which redirects to the storage host; curl sends the
# token to the API's host only, as the plug-in does.
svc_curl_download() {  # remote path, local file[, time file of the transfer]
    local url="$origin$svc_api_prefix/drive/root:$1:/content"
    if [ -n "${3:-}" ]; then
        /usr/bin/time -v -o "$3" curl -sfSL -H "Authorization: Bearer $access_token" -o "$2" "$url"
    else
        curl -sfSL -H "Authorization: Bearer $access_token" -o "$2" "$url"
    fi
}
