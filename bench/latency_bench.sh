#!/usr/bin/env bash
# Latency benchmark: plugin-host with a cloud plug-in over HTTPS through a
# relay that delays every byte (a distant service), against curl sending the
# same requests over one kept-alive connection per host.
#
#   bench/latency_bench.sh --service S [options] [BUILD_DIR]  (BUILD_DIR default ./build)
#
#   --service S       a file of bench/services/ without .sh
#   --delay-ms N      one-way delay of the relay (default 10: 20 ms round trip)
#   --files N         files of the tree for put -r and get -r (default 100)
#   --file-size N     size of each (default 4K)
#   --transfers N     plugin-host's --transfers for put -r and get -r
#                     (default: the host's own, 4)
#   --big-size N      the single file sent and fetched with slow start
#                     modelled (default 64M; 0 skips it)
#   --journals D      keep the emulator's journal of each plug-in run in D
#   --trust T         "file": the plug-in trusts a file holding only the
#                     test CA (SSL_CERT_FILE, as the tests do); "system": the
#                     system's default store plus the test CA (SSL_CERT_DIR)
#
# The emulator serves HTTPS with a throwaway CA; one relay (delay_proxy.py)
# stands in front of each of its two listeners and models TCP slow start.
# After each plug-in run the emulator's journal is turned into curl --config
# lists (latency_replay.py): the same requests, in the same order, one curl
# process per host, sent again right after the plug-in's run to the same
# emulator through the same relays. One-time addresses (an upload link the
# plug-in used) are replaced by fresh ones where the service file says how
# (svc_replay_renames), so that curl's uploads make the service store the
# file as the plug-in's did; other one-time steps may answer differently,
# their round trips do not.
# Printed beside both: the protocol minimum, requests x round trip, the
# connections each side opened (counted by the relays), plugin-host's peak
# RSS (/usr/bin/time -v) and the load average when the run began.
set -euo pipefail

usage() { sed -n '2,21p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

delay_ms=10; files=100; transfers=(); file_size=4096; big_size=$((64 << 20)); trust=file; build=./build; service=""; journals=""
while [ $# -gt 0 ]; do
    case $1 in
        --service) service=$2; shift 2 ;;
        --delay-ms) delay_ms=$2; shift 2 ;;
        --files) files=$2; shift 2 ;;
        --transfers) transfers=(--transfers "$2"); shift 2 ;;
        --file-size) file_size=$(to_bytes "$2"); shift 2 ;;
        --big-size) big_size=$(to_bytes "$2"); shift 2 ;;
        --trust) trust=$2; shift 2 ;;
        --journals) journals=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
        -h|--help) usage ;;
        -*) echo "unknown option $1" >&2; usage 2 ;;
        *) build=$1; shift ;;
    esac
done
case $trust in file|system) ;; *) echo "--trust file or system" >&2; exit 2 ;; esac

load_service
for f in "$host_bin" "$build/lib/plugins/${svc_plugin}_connector.so" "$build/CMakeCache.txt"; do
    [ -e "$f" ] || { echo "missing $f" >&2; exit 2; }
done
client_id=$(sed -n "s/^${svc_credentials}_CLIENT_ID:[A-Z]*=//p" "$build/CMakeCache.txt")
client_secret=$(sed -n "s/^${svc_credentials}_CLIENT_SECRET:[A-Z]*=//p" "$build/CMakeCache.txt")
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 2; }
for tool in curl python3 openssl sha256sum; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/latency-bench.XXXXXX")
pids=()
cleanup() {
    local p
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
log() { printf '[latency] %s\n' "$*" >&2; }
wait_file() { for _ in $(seq 300); do [ -s "$1" ] && return 0; sleep 0.1; done; echo "no $1" >&2; exit 1; }

# --- a throwaway CA and the emulator's certificate -------------------------
new_key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${new_key[@]}" -keyout "$work/ca.key" -out "$work/ca.pem" -days 1 -subj "/CN=latency bench CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
openssl req "${new_key[@]}" -keyout "$work/server.key" -out "$work/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n' >"$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
    -days 1 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null
if [ "$trust" = system ]; then
    # The default store (the system bundle) is read as always; the test CA
    # joins it from a hashed folder.
    mkdir -p "$work/certs"
    cp "$work/ca.pem" "$work/certs/$(openssl x509 -hash -noout -in "$work/ca.pem").0"
    trust_env=(env -u SSL_CERT_FILE SSL_CERT_DIR="$work/certs")
else
    trust_env=(env SSL_CERT_FILE="$work/ca.pem")
fi

# --- emulator and relays ---------------------------------------------------
python3 "$root/tests/emulators/run.py" --service "${svc_emulator:-$service}" --port-file "$work/port" \
    --tls-cert "$work/server.pem" --tls-key "$work/server.key" >>"$work/emulator.log" 2>&1 &
pids+=($!)
wait_file "$work/port"
control=https://127.0.0.1:$(cat "$work/port")/_control
ctl() { curl -sfS --cacert "$work/ca.pem" "$@"; }
listeners=$(ctl "$control/listeners")
api_port=$(echo "$listeners" | python3 -c 'import json,sys; print(json.load(sys.stdin)["api"])')
storage_port=$(echo "$listeners" | python3 -c 'import json,sys; print(json.load(sys.stdin)["storage"])')
start_relay() {  # listener port, name
    python3 "$here/delay_proxy.py" --target "$1" --port-file "$work/relay.$2" \
        --connections-file "$work/connections.$2" --delay-ms "$delay_ms" --slow-start &
    pids+=($!)
    wait_file "$work/relay.$2"
    touch "$work/connections.$2"
}
start_relay "$api_port" api
start_relay "$storage_port" storage
api_relay=$(cat "$work/relay.api"); storage_relay=$(cat "$work/relay.storage")
ctl -o /dev/null -X POST "$control/listeners" -H 'Content-Type: application/json' -d "{\"storage\": $storage_relay}"
origin=https://127.0.0.1:$api_relay
export "$svc_origin_variable=$origin"

access_token=at-$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
refresh_token=rt-$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkdir -p "$work/staging"
printf 'Password=%s\nWSTempPath=%s\n' "$refresh_token" "$work/staging" >"$work/link"
ctl -o /dev/null -X POST "$control/oauth" -H 'Content-Type: application/json' \
    -d "{\"client_id\":\"$client_id\",\"client_secret\":\"$client_secret\",\"refresh_token\":\"$refresh_token\",\"access_token\":\"$access_token\",\"expires_in\":86400,\"rotate\":false}"
# The benchmark's folder, as the plug-in and the control interface name it
# (a service file may put it elsewhere: a team's tree has no /bench).
folder=${svc_folder:-/bench}
ctl -o /dev/null -X PUT -G --data-urlencode "path=$folder" "$control/folders"
if [ -n "${svc_settings:-}" ]; then
    ctl -o /dev/null -X POST "$control/settings" -H 'Content-Type: application/json' -d "$svc_settings"
fi
svc_started 2>/dev/null || true

connections() { cat "$work/connections.api" "$work/connections.storage" | wc -l; }
rtt_ms=$(awk -v d="$delay_ms" 'BEGIN {print 2 * d}')

# One line of the table: work, plug-in and curl seconds, requests,
# connections of each side, items (files) for the per-file figures,
# plugin-host's peak RSS and the load average (1 minute) at the start.
results=()
measure() {  # label items plugin-host arguments...
    local label=$1 items=$2; shift 2
    ctl -o /dev/null -X DELETE "$control/journal"
    local c0 t0 t1 c1 load
    load=$(cut -d' ' -f1 /proc/loadavg)
    c0=$(connections); t0=$(now)
    "${trust_env[@]}" /usr/bin/time -v -o "$work/time.host" "$host_bin" --link "$work/link" "$@" \
        >"$work/host.out" 2>"$work/host.err" \
        || { cat "$work/host.err" >&2; echo "plugin-host $* failed" >&2; exit 1; }
    t1=$(now); c1=$(connections)
    local plugin_s plugin_c requests rss
    plugin_s=$(seconds "$t0" "$t1"); plugin_c=$((c1 - c0)); rss=$(peak_rss_mib "$work/time.host")
    ctl "$control/journal" >"$work/journal.json"
    if [ -n "$journals" ]; then cp "$work/journal.json" "$journals/${label//[^a-zA-Z0-9]/_}.json"; fi
    requests=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["entries"]))' "$work/journal.json")
    rm -f "$work"/replay.*.cfg "$work/renames" "$work"/bodies/answer.*; mkdir -p "$work/bodies"
    local renames=()
    if [ "$(type -t svc_replay_renames)" = function ]; then
        svc_replay_renames "$work/journal.json" "https://127.0.0.1:$api_port" "$work/ca.pem" >"$work/renames"
        renames=("$work/renames")
    fi
    python3 "$here/latency_replay.py" "$work/journal.json" \
        "$api_port=$api_relay,$storage_port=$storage_relay" "$work/replay" "$work/bodies" "$work/ca.pem" \
        "${renames[@]}" >/dev/null
    local cfg curl_s
    : >"$work/curl.statuses"
    c0=$(connections); t0=$(now)
    for cfg in "$work"/replay.*.cfg; do
        curl -sS --config "$cfg" >>"$work/curl.statuses"
    done
    # The host flushes every file it restores to disk; curl's answers are
    # flushed too before its clock stops.
    sync "$work"/bodies/answer.*
    t1=$(now); c1=$(connections)
    curl_s=$(seconds "$t0" "$t1")
    log "$label: plug-in $plugin_s s, $plugin_c connections, peak RSS $rss MiB; curl $curl_s s, $((c1 - c0)) connections; $requests requests; load $load"
    log "  curl's statuses: $(sort "$work/curl.statuses" | uniq -c | tr -s ' \n' ' ')"
    results+=("$label|$items|$plugin_s|$plugin_c|$curl_s|$((c1 - c0))|$requests|$rss|$load")
}

log "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); round trip $rtt_ms ms, trust: $trust, ${transfers[*]:-default transfers}"

mkdir -p "$work/tree" "$work/back"
for i in $(seq -w 1 "$files"); do head -c "$file_size" /dev/urandom >"$work/tree/f$i.bin"; done
measure "put -r of $files files of $file_size bytes" "$files" "${transfers[@]}" put -r "$svc_plugin" "$work/tree" "$folder/tree"
measure "get -r of the same" "$files" "${transfers[@]}" get -r "$svc_plugin" "$folder/tree" "$work/back"
if ! diff -r "$work/tree" "$work/back/tree" >/dev/null 2>&1 && ! diff -r "$work/tree" "$work/back" >/dev/null; then
    echo "FAIL: get -r did not bring back the tree" >&2; exit 1
fi
if [ "$big_size" -gt 0 ]; then
    head -c "$big_size" /dev/urandom >"$work/big.bin"
    measure "put of $big_size bytes" 1 put "$svc_plugin" "$work/big.bin" "$folder/big.bin"
    rm -f "$work/big.back"
    measure "get of the same" 1 get "$svc_plugin" "$folder/big.bin" "$work/big.back"
    cmp -s "$work/big.bin" "$work/big.back" || { echo "FAIL: the big file came back different" >&2; exit 1; }
fi
# How often the plug-in read a certificate store: one more get -r under
# strace, counting the opens of the store's file (the system bundle, or the
# test CA's file with --trust file) against the requests it made.
store_reads=""
if command -v strace >/dev/null; then
    ctl -o /dev/null -X DELETE "$control/journal"
    rm -rf "$work/back"; mkdir -p "$work/back"
    store_file=$work/ca.pem
    if [ "$trust" = system ]; then
        store_file=$(openssl version -d | sed 's/^OPENSSLDIR: "\(.*\)"$/\1/')/cert.pem
    fi
    "${trust_env[@]}" strace -f -qq -e trace=openat -o "$work/strace.out" \
        "$host_bin" --link "$work/link" "${transfers[@]}" get -r "$svc_plugin" "$folder/tree" "$work/back" >/dev/null 2>&1
    reads=$(grep -c -F "\"$store_file\"" "$work/strace.out" || true)
    requests=$(ctl "$control/journal" | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["entries"]))')
    store_reads="get -r under strace: $reads reads of $store_file for $requests requests"
    log "$store_reads"
fi
log "load average at the end $(cut -d' ' -f1-3 /proc/loadavg)"

echo
echo "| work | plug-in | plug-in connections | curl, same requests | curl connections | requests | protocol minimum (requests x $rtt_ms ms) | plug-in / curl | curl / plug-in | plug-in peak RSS | load |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for r in "${results[@]}"; do
    IFS='|' read -r label items ps pc cs cc req rss load <<<"$r"
    awk -v l="$label" -v n="$items" -v ps="$ps" -v pc="$pc" -v cs="$cs" -v cc="$cc" -v q="$req" -v rtt="$rtt_ms" \
        -v size="$big_size" -v rss="$rss" -v load="$load" 'BEGIN {
        min = q * rtt / 1000
        if (n > 1) {
            printf "| %s | %.1f ms per file (%.1f s) | %.2f per file | %.1f ms per file (%.1f s) | %d | %d | %.1f ms per file | %.2f | %.2f | %s MiB | %s |\n",
                l, ps * 1000 / n, ps, pc / n, cs * 1000 / n, cs, cc, q, min * 1000 / n, ps / cs, cs / ps, rss, load
        } else {
            printf "| %s | %.2f s (%.1f MB/s) | %d | %.2f s (%.1f MB/s) | %d | %d | %.2f s | %.2f | %.2f | %s MiB | %s |\n",
                l, ps, size / ps / 1e6, pc, cs, size / cs / 1e6, cc, q, min, ps / cs, cs / ps, rss, load
        }
    }'
done
if [ -n "$store_reads" ]; then echo; echo "Certificate store: $store_reads."; fi
