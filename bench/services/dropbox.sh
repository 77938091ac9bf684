# What the cloud benchmark does differently for Dropbox (sourced); the
# Business flavour sets its names and folder, then sources this.
svc_label=${svc_label:-Dropbox}
svc_plugin=${svc_plugin:-dropbox}
svc_origin_variable=${svc_origin_variable:-CONNECTOR_ORIGIN_DROPBOX}
svc_credentials=${svc_credentials:-DROPBOX}
# The plug-in's chunk: curl sends the same pieces.
svc_chunk=$((5 << 20))
# Journal entries (Python predicates) that start an upload and carry chunks.
svc_upload_start='lambda x: x["path"] == "/2/files/upload_session/start"'
svc_upload_chunk='lambda x: x["path"] in ("/2/files/upload_session/append_v2", "/2/files/upload_session/finish")'

# Emulator settings for a service as users meet it: pages as large as the
# plug-in asks for (the tests' emulator pages early).
svc_settings='{"page_size": 2000}'

svc_started() { :; }

# Fresh upload sessions for a replay of the journal $1 (latency benchmark):
# prints "OLD NEW" for each session the plug-in used (its id, named in the
# argument header of every append and finish), NEW a session started at the
# API at $2 (trusting CA file $3) as the same team member where the plug-in
# named one, and for each file it committed the commit's path with /replay
# after its namespace, so that curl's chunks are stored as the plug-in's
# were without replacing them. The finish makes the folders above, as the
# service does.
svc_replay_renames() {  # journal, API origin, CA file
    PYTHONPATH="$here" python3 - "$1" "$2" "$3" "$access_token" <<'PY'
import json, re, sys
from replay_api import Replay, distinct
SELECTING = ("dropbox-api-select-user", "dropbox-api-select-admin", "dropbox-api-path-root")
replay = Replay(sys.argv)
def header(entry, name):
    return next((v for k, v in entry["headers"].items() if k.lower() == name), None)
calls = [(e, json.loads(header(e, "dropbox-api-arg") or "{}"))
         for e in replay.entries if e["path"].startswith("/2/files/upload_session/")]
sessions = {}
for entry, argument in calls:
    session = argument.get("cursor", {}).get("session_id")
    if session:
        sessions.setdefault(session, entry)
for old, entry in sessions.items():
    selected = {k: v for k, v in entry["headers"].items() if k.lower() in SELECTING}
    fresh = replay.call("POST", "/2/files/upload_session/start", b"",
                        dict(selected, **{"Authorization": "Bearer " + replay.token,
                                          "Content-Type": "application/octet-stream",
                                          "Dropbox-API-Arg": json.dumps({"close": False})}))[0]["session_id"]
    print(old, fresh)
for path in distinct(a.get("commit", {}).get("path") for _, a in calls):
    namespace, rest = re.match(r"(ns:[0-9]+)?(.*)$", path, re.S).groups()
    print('"path":"%s"' % path, '"path":"%s/replay%s"' % (namespace or "", rest))
PY
}

# One --config entry: a POST of a chunk file with its argument header.
dropbox_chunk_entry() {  # url file argument
    printf 'url = "%s"\nrequest = "POST"\nupload-file = "%s"\nheader = "Authorization: Bearer %s"\nheader = "Content-Type: application/octet-stream"\nheader = "Dropbox-API-Arg: %s"\nheader = "Expect:"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\n' \
        "$1" "$2" "$access_token" "${3//\"/\\\"}"
}

# An upload session, then every chunk appended at its offset, the last one
# with the finish that commits the file.
svc_curl_upload() {  # remote path; prints curl's --config list
    local session first=0 i=0 n=${#chunks[@]}
    session=$(curl -sfS -X POST -H "Authorization: Bearer $access_token" \
        -H 'Content-Type: application/octet-stream' -H 'Dropbox-API-Arg: {"close": false}' \
        --data-binary '' "$origin/2/files/upload_session/start" | json_string session_id)
    for c in "${chunks[@]}"; do
        if [ "$i" -lt $((n - 1)) ]; then
            dropbox_chunk_entry "$origin/2/files/upload_session/append_v2" "$c" \
                "{\"cursor\": {\"session_id\": \"$session\", \"offset\": $first}, \"close\": false}"
            echo next
        else
            dropbox_chunk_entry "$origin/2/files/upload_session/finish" "$c" \
                "{\"cursor\": {\"session_id\": \"$session\", \"offset\": $first}, \"commit\": {\"path\": \"$1\", \"mode\": \"overwrite\", \"autorename\": false}}"
        fi
        i=$((i + 1)); first=$((first + chunk))
    done
}

# One POST to files/download, the argument in its header.
svc_curl_download() {  # remote path, local file[, time file of the transfer]
    local timed=()
    [ -n "${3:-}" ] && timed=(/usr/bin/time -v -o "$3")
    "${timed[@]}" curl -sfS -X POST -H "Authorization: Bearer $access_token" \
        -H "Dropbox-API-Arg: {\"path\": \"$1\"}" -o "$2" "$origin/2/files/download"
}
