# What the cloud benchmark does differently for Google Drive (sourced).
svc_label="Google Drive"
svc_plugin=gdrive
svc_origin_variable=CONNECTOR_ORIGIN_GDRIVE
svc_credentials=GDRIVE
svc_upload_start='lambda x: x["method"] == "POST" and x["path"] == "/upload/drive/v3/files"'
svc_upload_chunk='lambda x: x["method"] == "PUT" and "upload_id" in x["query"]'

# Emulator settings for a service as users meet it: pages as large as the
# plug-in asks for (the tests' emulator pages early).
svc_settings='{"page_limit": 1000}'

# Fresh upload sessions for a replay of the journal $1 (latency benchmark):
# prints "OLD NEW" for each resumable session the plug-in used (its name,
# the emulator's journal note), NEW a session from the API at $2 (trusting
# CA file $3) for a file of the same name in /replay, so that curl's chunks
# are stored as the plug-in's were without replacing them.
svc_replay_renames() {  # journal, API origin, CA file
    PYTHONPATH="$here" python3 - "$1" "$2" "$3" "$access_token" <<'PY'
import sys, urllib.parse
from replay_api import Replay
replay = Replay(sys.argv)
folder = replay.make_parent("/replay/copy")["id"]
for e in replay.entries:
    note = e.get("note") or ""
    if not (e["path"].startswith("/upload/drive/v3/files") and note.startswith("session ")):
        continue
    name = (e.get("json") or {}).get("name") or "replay-%d" % e["seq"]
    headers = replay.call("POST", "/upload/drive/v3/files?uploadType=resumable", {"name": name, "parents": [folder]},
                          {"Authorization": "Bearer " + replay.token, "Content-Type": "application/json"})[1]
    fresh = urllib.parse.parse_qs(urllib.parse.urlsplit(headers["Location"]).query)["upload_id"][0]
    print(note.split()[1], fresh)
PY
}

# Files are named by identifiers: the test folder's, looked up once.
svc_started() {
    bench_folder=$(curl -sfS "$origin/_control/files?path=/bench" | json_field id)
}

# A resumable session, then the chunks: "/*" until the last names the total.
svc_curl_upload() {  # remote path; prints curl's --config list
    local session
    session=$(curl -sfS -o /dev/null -D - -X POST -H "Authorization: Bearer $access_token" \
        -H 'Content-Type: application/json' -d "{\"name\": \"${1##*/}\", \"parents\": [\"$bench_folder\"]}" \
        "$origin/upload/drive/v3/files?uploadType=resumable" | tr -d '\r' | sed -n 's/^[Ll]ocation: *//p')
    chunk_config "$session" no
}

# The file's identifier from a listing of its folder, then its content.
svc_curl_download() {  # remote path, local file[, time file of the transfer]
    local id
    id=$(curl -sfS -G -H "Authorization: Bearer $access_token" "$origin/drive/v3/files" \
        --data-urlencode "q='$bench_folder' in parents and name = '${1##*/}'" \
        --data-urlencode "fields=files(id)" | json_string id)
    local get=(curl -sfSL -H "Authorization: Bearer $access_token" -o "$2" "$origin/drive/v3/files/$id?alt=media")
    if [ -n "${3:-}" ]; then
        /usr/bin/time -v -o "$3" "${get[@]}"
    else
        "${get[@]}"
    fi
}
