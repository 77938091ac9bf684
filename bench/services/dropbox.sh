# What the cloud benchmark does differently for Dropbox (sourced).
svc_label="Dropbox"
svc_plugin=dropbox
svc_origin_variable=CONNECTOR_ORIGIN_DROPBOX
svc_credentials=DROPBOX
# The plug-in's chunk: curl sends the same pieces.
svc_chunk=$((5 << 20))
# Journal entries (Python predicates) that start an upload and carry chunks.
svc_upload_start='lambda x: x["path"] == "/2/files/upload_session/start"'
svc_upload_chunk='lambda x: x["path"] in ("/2/files/upload_session/append_v2", "/2/files/upload_session/finish")'

# Emulator settings for a service as users meet it: pages as large as the
# plug-in asks for (the tests' emulator pages early).
svc_settings='{"page_size": 2000}'

svc_started() { :; }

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
