# What the cloud benchmark does differently for Yandex Disk (sourced).
svc_label="Yandex Disk"
svc_plugin=yadisk
svc_origin_variable=CONNECTOR_ORIGIN_YADISK
svc_credentials=YADISK
# Journal entries (Python predicates) that start an upload and carry chunks.
svc_upload_start='lambda x: x["path"] == "/v1/disk/resources/upload"'
svc_upload_chunk='lambda x: x["path"].startswith("/upload-target/")'

# Emulator settings for a service as users meet it: pages as large as the
# plug-in asks for (the tests' emulator pages early).
svc_settings='{"max_limit": 1000}'

svc_started() { :; }

# Fresh upload links for a replay of the journal $1 (latency benchmark):
# prints "OLD NEW" for each upload link the plug-in used, NEW a link from
# the API at $2 (trusting CA file $3) for the same file under /replay, so
# that curl's uploads are stored as the plug-in's were without replacing
# them.
svc_replay_renames() {  # journal, API origin, CA file
    PYTHONPATH="$here" python3 - "$1" "$2" "$3" "$access_token" <<'PY'
import sys, urllib.parse
from replay_api import Replay, distinct
replay = Replay(sys.argv)
files = [e["query"]["path"] for e in replay.entries if e["path"] == "/v1/disk/resources/upload"]
links = distinct(e["path"] for e in replay.entries if e["path"].startswith("/upload-target/"))
for path, old in zip(files, links):
    copy = "/replay" + path
    replay.make_parent(copy)
    query = urllib.parse.urlencode({"path": copy, "overwrite": "true"})
    link = replay.call("GET", "/v1/disk/resources/upload?" + query, headers={"Authorization": "OAuth " + replay.token})[0]
    print(old, urllib.parse.urlsplit(link["href"]).path)
PY
}
# The upload link, then the chunks, each naming the total.
svc_curl_upload() {  # remote path; prints curl's --config list
    local href
    href=$(curl -sfS -H "Authorization: OAuth $access_token" \
        "$origin/v1/disk/resources/upload?path=$1&overwrite=true" | json_string href)
    chunk_config "$href" yes
}

# The download link, then the file from the storage host it redirects to.
svc_curl_download() {  # remote path, local file[, time file of the transfer]
    local href
    href=$(curl -sfS -H "Authorization: OAuth $access_token" \
        "$origin/v1/disk/resources/download?path=$1" | json_string href)
    if [ -n "${3:-}" ]; then
        /usr/bin/time -v -o "$3" curl -sfSL -o "$2" "$href"
    else
        curl -sfSL -o "$2" "$href"
    fi
}
