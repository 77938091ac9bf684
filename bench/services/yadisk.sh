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
