#!/usr/bin/env bash
# Cloud transfer benchmark: plugin-host with a cloud plug-in against curl
# making the same requests to the same local emulator in the same run.
#
#   bench/cloud_bench.sh --service S [options] [BUILD_DIR]  (BUILD_DIR default ./build)
#
#   --service S     a file of bench/services/ without .sh (what differs)
#   --size N        test file size, bytes or with K/M/G suffix (default 1G)
#   --runs N        measure every operation N times, alternating plug-in and
#                   curl, and keep the best of each (default 1)
#   --slow-rate N   MiB/s at which the host's writes are paced in the slow
#                   read (default 20)
#   --slow-size N   size of the file for the slow read (default: --size)
#   --perf DIR      run every plugin-host put and get under `perf record -g`,
#                   one DIR/put-RUN.data and DIR/get-RUN.data each (the
#                   profiler's cost is in those runs' figures)
#
# Builds nothing of the project: BUILD_DIR must hold bin/plugin-host and the
# service's plug-in in lib/plugins (a RelWithDebInfo build). It does compile
# a few lines of C with cc for the slow read (see there). The emulator talks
# plain HTTP on 127.0.0.1: the figures include no TLS.
#
# Upload: plugin-host put versus one curl process that starts the upload
# (the service's upload link or session) and then sends every chunk of the
# service's size (svc_chunk, default 3 MiB)
# (PUT, Content-Range) from a --config list over one kept-alive connection
# -- curl's fastest form here; one curl process per chunk pays a process
# start for each. Download: plugin-host get versus curl asking the service
# where the file is and then fetching it, following redirects as the
# plug-in does. Every file is checked by sha256.
#
# MB/s means 10^6 bytes of file content per second of wall time of the whole
# operation (for plugin-host: process start, token renewal, staging copy
# where the plug-in stages, the requests before the transfer, transfer,
# attribute call). Peak RSS is /usr/bin/time -v's. The emulator's CPU
# seconds during each operation are logged beside it: the emulator is
# Python, and where it is busy for most of the wall time it, not either
# client, sets the pace. CPU s/GiB is user +
# system time of the timed process (plugin-host with its plug-in; the curl
# process that moves the bytes -- the short curl that asks for the upload
# link or the file's address is not counted) per GiB of file content, as
# /usr/bin/time -v reports it; the best (lowest) of the runs. Load disturbs
# it much less than the wall times.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

size=$((1 << 30)); runs=1; slow_rate=20; slow_size=""; build=./build; service=""; perf_dir=""
while [ $# -gt 0 ]; do
    case $1 in
        --service) service=$2; shift 2 ;;
        --size) size=$(to_bytes "$2"); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --slow-rate) slow_rate=$2; shift 2 ;;
        --slow-size) slow_size=$(to_bytes "$2"); shift 2 ;;
        --perf) perf_dir=$(mkdir -p "$2" && cd "$2" && pwd); shift 2 ;;
        -h|--help) usage ;;
        -*) echo "unknown option $1" >&2; usage 2 ;;
        *) build=$1; shift ;;
    esac
done
slow_size=${slow_size:-$size}

load_service
if [ "${svc_latency_only:-}" = yes ]; then
    echo "$svc_label: latency_bench.sh only (this script's curl side names no team member)" >&2; exit 2
fi
plugin=$build/lib/plugins/${svc_plugin}_connector.so
for f in "$host_bin" "$plugin" "$build/CMakeCache.txt"; do
    [ -e "$f" ] || { echo "missing $f (build plugin-host and ${svc_plugin}_connector first)" >&2; exit 2; }
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$build_type" = RelWithDebInfo ] || echo "warning: build type is '$build_type', not RelWithDebInfo" >&2
client_id=$(sed -n "s/^${svc_credentials}_CLIENT_ID:[A-Z]*=//p" "$build/CMakeCache.txt")
client_secret=$(sed -n "s/^${svc_credentials}_CLIENT_SECRET:[A-Z]*=//p" "$build/CMakeCache.txt")
for tool in curl python3 sha256sum split cc; do
    command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/$service-bench.XXXXXX")
emulator_pid=""
cleanup() {
    stop_emulator
    rm -rf "$work"
}
trap cleanup EXIT
log() { printf '[bench] %s\n' "$*" >&2; }

# --- emulator and credentials -------------------------------------------
# A fresh emulator for every upload and one for the downloads: the emulator
# keeps every upload in memory, and a full one would slow whoever comes later.
start_emulator() {
    stop_emulator
    rm -f "$work/port"
    python3 "$root/tests/emulators/run.py" --service "$service" --port-file "$work/port" \
        >>"$work/emulator.log" 2>&1 &
    emulator_pid=$!
    for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
    [ -s "$work/port" ] || { cat "$work/emulator.log" >&2; echo "emulator did not start" >&2; exit 1; }
    origin=http://127.0.0.1:$(cat "$work/port")
    export "$svc_origin_variable=$origin"
    # A service that rotates the refresh token has the plug-in write the
    # new one back into the link file.
    local refresh_token
    refresh_token=$(sed -n 's/^Password=//p' "$work/link")
    curl -sfS -o /dev/null -X POST "$origin/_control/oauth" -H 'Content-Type: application/json' \
        -d "{\"client_id\":\"$client_id\",\"client_secret\":\"$client_secret\",\"refresh_token\":\"$refresh_token\",\"access_token\":\"$access_token\",\"expires_in\":86400,\"rotate\":true}"
    curl -sfS -o /dev/null -X PUT "$origin/_control/folders?path=/bench"
    if [ -n "${svc_settings:-}" ]; then
        curl -sfS -o /dev/null -X POST "$origin/_control/settings" -H 'Content-Type: application/json' \
            -d "$svc_settings"
    fi
    svc_started
}
stop_emulator() {
    if [ -n "$emulator_pid" ]; then
        kill "$emulator_pid" 2>/dev/null || true
        wait "$emulator_pid" 2>/dev/null || true
        emulator_pid=""
    fi
}

# Throwaway credentials, made up for this run only.
access_token=at-$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkdir -p "$work/staging"
printf 'Password=rt-%s\nWSTempPath=%s\n' "$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
    "$work/staging" >"$work/link"

# Where the wall time of one upload went, from the emulator's journal (times
# are taken when an answer is ready). Prints "RATE|text": RATE is the MB/s of
# the chunks from the start of the upload (link or session) to the answer to
# the last-but-one chunk, i.e. without the emulator assembling the file after
# the last one.
phases() {  # t0 t1
    curl -sfS "$origin/_control/journal" | python3 -c '
import json, sys
t0, t1, size, chunk = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
starts, is_chunk = eval(sys.argv[5]), eval(sys.argv[6])
e = json.load(sys.stdin)["entries"]
link = next(x["time"] for x in e if starts(x))
chunks = [x for x in e if is_chunk(x)]
puts = [x["time"] for x in chunks]
sent = size - (size - 1) % chunk - 1
rate = sent / (puts[-2] - link) / 1e6 if len(puts) > 1 else 0
# The chunks before the last one, each from the answer before it: the
# time until the next head arrives (the client), the time until the body is
# in (the client sending, the emulator reading), the time to the answer.
spans = [0.0, 0.0, 0.0]
answered = link
for x in chunks[:-1]:
    for i, (a, b) in enumerate([(answered, x["started"]), (x["started"], x["received"]),
                                (x["received"], x["time"])]):
        spans[i] += b - a
    answered = x["time"]
print("%.1f|until the upload starts %.1f s, chunks %.1f s (%.1f MB/s before the last one:"
      " heads after answers %.2f s, bodies %.2f s, answers %.2f s),"
      " last chunk %.1f s, after it %.1f s"
      % (rate, link - t0, puts[-1] - link, rate, spans[0], spans[1], spans[2],
         puts[-1] - puts[-2] if len(puts) > 1 else 0, t1 - puts[-1]))' "$1" "$2" "$size" "$chunk" \
        "$svc_upload_start" "$svc_upload_chunk"
}
# A sed, not python3, inside timed regions: interpreter start-up would be
# charged to curl.
json_string() { sed -n "s/.*\"$1\": *\"\([^\"]*\)\".*/\\1/p"; }
json_field() { python3 -c 'import json,sys; print(json.load(sys.stdin)[sys.argv[1]])' "$1"; }
remote_sha256() { curl -sfS "$origin/_control/files?path=$1" | json_field sha256; }
local_sha256() { sha256sum "$1" | cut -d' ' -f1; }
cpu_per_gib() {  # time file
    awk -F': ' -v b="$size" '/User time|System time/ {t += $2} END {printf "%.2f", t / (b / 1073741824)}' "$1"
}
ticks=$(getconf CLK_TCK)
emulator_cpu() { awk -v t="$ticks" '{printf "%.2f", ($14 + $15) / t}' "/proc/$emulator_pid/stat"; }
emulator_share() {  # emulator CPU before, t0, t1
    awk -v a="$1" -v b="$(emulator_cpu)" -v w="$(seconds "$2" "$3")" \
        'BEGIN {printf "emulator CPU %.2f s (%.0f%% of the wall time)", b - a, 100 * (b - a) / w}'
}
profiled() {  # name of the profile; prints the profiler's command, if any
    [ -n "$perf_dir" ] && echo perf record -q -g -o "$perf_dir/$1.data" --
    return 0
}
lower() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(a == "" || b < a)}'; }
mbps() { awk -v b="$1" -v s="$2" 'BEGIN {printf "%.1f", b / s / 1e6}'; }
better() { awk -v a="$1" -v b="$2" 'BEGIN {exit !(b > a)}'; }
check() {  # label expected actual
    if [ "$2" != "$3" ]; then echo "FAIL: $1 sha256 $3, expected $2" >&2; exit 1; fi
    log "$1: sha256 ok"
}

log "$(nproc) CPUs, load average $(cut -d' ' -f1-3 /proc/loadavg); creating $size random bytes"
head -c "$size" /dev/urandom >"$work/source"
source_sha=$(local_sha256 "$work/source")

# --- upload ---------------------------------------------------------------
chunk=${svc_chunk:-$((3 << 20))}
# curl cannot send a range of a file, so the chunks are cut beforehand, out
# of curl's time (the plug-in's own staging copy stays in its time).
t0=$(now)
split -b "$chunk" -d -a 5 "$work/source" "$work/chunk."
log "cutting $size bytes into chunk files of $chunk bytes for curl (untimed): $(seconds "$t0" "$(now)") s"
chunks=( "$work"/chunk.* )

# The chunk files as a curl --config list of PUTs to $1, each with its
# Content-Range; `known` as $2: every range names the total, else only the
# last one does (the others read "/*").
chunk_config() {  # url total-in-every-range
    local first=0 last i=0 n=${#chunks[@]} total
    for c in "${chunks[@]}"; do
        last=$(( i == n - 1 ? size - 1 : first + chunk - 1 ))
        total=$size
        if [ "$2" != yes ] && [ "$i" -lt $((n - 1)) ]; then total='*'; fi
        printf 'url = "%s"\nupload-file = "%s"\nheader = "Content-Range: bytes %d-%d/%s"\nheader = "Expect:"\noutput = "/dev/null"\nwrite-out = "%%{http_code}\\n"\n' \
            "$1" "$c" "$first" "$last" "$total"
        i=$((i + 1)); first=$((last + 1))
        if [ "$i" -lt "$n" ]; then echo next; fi
    done
}

curl_upload() {  # remote path; prints the PUT statuses
    svc_curl_upload "$1" >"$work/curl-put.cfg"
    /usr/bin/time -v -o "$work/time.curl-put" curl -sS --config "$work/curl-put.cfg"
}

best_pu=0; best_cu=0; chunks_pu=0; chunks_cu=0; cpu_pu=""; cpu_cu=""
for run in $(seq "$runs"); do
    start_emulator
    log "upload run $run: plugin-host put"
    e0=$(emulator_cpu); t0=$(now)
    # shellcheck disable=SC2046
    /usr/bin/time -v -o "$work/time.put" $(profiled "put-$run") "$host_bin" --link "$work/link" put "$svc_plugin" "$work/source" /bench/plugin.bin
    t1=$(now)
    rate=$(mbps "$size" "$(seconds "$t0" "$t1")")
    rss=$(peak_rss_mib "$work/time.put")
    cpu=$(cpu_per_gib "$work/time.put")
    log "  $(seconds "$t0" "$t1") s, $rate MB/s, peak RSS $rss MiB, CPU $cpu s/GiB, $(emulator_share "$e0" "$t0" "$t1")"
    p=$(phases "$t0" "$t1"); log "  ${p#*|}"
    if better "$best_pu" "$rate"; then best_pu=$rate; rss_pu=$rss; fi
    if lower "$cpu_pu" "$cpu"; then cpu_pu=$cpu; fi
    if better "$chunks_pu" "${p%%|*}"; then chunks_pu=${p%%|*}; fi
    check "plug-in upload" "$source_sha" "$(remote_sha256 /bench/plugin.bin)"

    start_emulator
    log "upload run $run: curl"
    e0=$(emulator_cpu); t0=$(now)
    statuses=$(curl_upload /bench/curl.bin)
    t1=$(now)
    rate=$(mbps "$size" "$(seconds "$t0" "$t1")")
    cpu=$(cpu_per_gib "$work/time.curl-put")
    log "  $(seconds "$t0" "$t1") s, $rate MB/s, peak RSS $(peak_rss_mib "$work/time.curl-put") MiB, CPU $cpu s/GiB, $(emulator_share "$e0" "$t0" "$t1"); statuses: $(echo "$statuses" | sort | uniq -c | tr -s ' \n' ' ')"
    if lower "$cpu_cu" "$cpu"; then cpu_cu=$cpu; fi
    p=$(phases "$t0" "$t1"); log "  ${p#*|}"
    if better "$best_cu" "$rate"; then best_cu=$rate; rss_cu=$(peak_rss_mib "$work/time.curl-put"); fi
    if better "$chunks_cu" "${p%%|*}"; then chunks_cu=${p%%|*}; fi
    check "curl upload" "$source_sha" "$(remote_sha256 /bench/curl.bin)"
done
rm -f "${chunks[@]}" "$work/source"

# The downloads read a file the emulator generates itself (SHAKE-256 of a
# seed), checked against the sha256 the emulator reports.
start_emulator
curl -sfS -o /dev/null -X PUT "$origin/_control/files?path=/bench/down.bin" \
    -H 'Content-Type: application/json' -d "{\"size\": $size, \"seed\": \"bench\"}"
source_sha=$(remote_sha256 /bench/down.bin)

# --- download -------------------------------------------------------------
best_pd=0; best_cd=0; best_cs=0; cpu_pd=""; cpu_cd=""
for run in $(seq "$runs"); do
    log "download run $run: plugin-host get"
    rm -f "$work/got.plugin"
    e0=$(emulator_cpu); t0=$(now)
    # shellcheck disable=SC2046
    /usr/bin/time -v -o "$work/time.get" $(profiled "get-$run") "$host_bin" --link "$work/link" get "$svc_plugin" /bench/down.bin "$work/got.plugin"
    t1=$(now)
    rate=$(mbps "$size" "$(seconds "$t0" "$t1")")
    rss=$(peak_rss_mib "$work/time.get")
    cpu=$(cpu_per_gib "$work/time.get")
    log "  $(seconds "$t0" "$t1") s, $rate MB/s, peak RSS $rss MiB, CPU $cpu s/GiB, $(emulator_share "$e0" "$t0" "$t1")"
    if lower "$cpu_pd" "$cpu"; then cpu_pd=$cpu; fi
    if better "$best_pd" "$rate"; then best_pd=$rate; rss_pd=$rss; fi
    check "plug-in download" "$source_sha" "$(local_sha256 "$work/got.plugin")"
    rm -f "$work/got.plugin"

    log "download run $run: curl"
    rm -f "$work/got.curl"
    e0=$(emulator_cpu); t0=$(now)
    svc_curl_download /bench/down.bin "$work/got.curl" "$work/time.curl-get"
    t1=$(now)
    rate=$(mbps "$size" "$(seconds "$t0" "$t1")")
    cpu=$(cpu_per_gib "$work/time.curl-get")
    log "  $(seconds "$t0" "$t1") s, $rate MB/s, peak RSS $(peak_rss_mib "$work/time.curl-get") MiB, CPU $cpu s/GiB, $(emulator_share "$e0" "$t0" "$t1")"
    if lower "$cpu_cd" "$cpu"; then cpu_cd=$cpu; fi
    if better "$best_cd" "$rate"; then best_cd=$rate; rss_cd=$(peak_rss_mib "$work/time.curl-get"); fi
    check "curl download" "$source_sha" "$(local_sha256 "$work/got.curl")"
    rm -f "$work/got.curl"

    # plugin-host flushes a restored file to disk before giving it its
    # name; the same work on curl's side is a sync of the file it wrote.
    log "download run $run: curl, then sync of the file"
    t0=$(now)
    svc_curl_download /bench/down.bin "$work/got.curl"
    sync "$work/got.curl"
    t1=$(now)
    rate=$(mbps "$size" "$(seconds "$t0" "$t1")")
    log "  $(seconds "$t0" "$t1") s, $rate MB/s"
    if better "$best_cs" "$rate"; then best_cs=$rate; fi
    rm -f "$work/got.curl"
done

# --- slow reader ------------------------------------------------------------
# plugin-host writes what it reads from the plug-in into a ".partial-" file
# beside the target; pacing those write() calls makes the host a slow reader
# while the plug-in's network side runs at full speed.
cat >"$work/pace.c" <<'EOF'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static ssize_t (*real_write)(int, const void*, size_t);
static double rate, start, written;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

static int paced(int fd) {
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = 0;
    return strstr(target, ".partial-") != NULL;
}

ssize_t write(int fd, const void* data, size_t count) {
    if (!real_write) {
        real_write = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
        const char* text = getenv("BENCH_PACE_BYTES_PER_SECOND");
        rate = text ? atof(text) : 0;
    }
    if (rate > 0 && paced(fd)) {
        if (start == 0) start = now();
        written += count;
        double wait = start + written / rate - now();
        if (wait > 0) {
            struct timespec t = {(time_t)wait, (long)((wait - (time_t)wait) * 1e9)};
            nanosleep(&t, NULL);
        }
    }
    return real_write(fd, data, count);
}
EOF
cc -O2 -shared -fPIC -o "$work/pace.so" "$work/pace.c" -ldl

slow_remote=/bench/down.bin
slow_sha=$source_sha
if [ "$slow_size" != "$size" ]; then
    slow_remote=/bench/slow.bin
    curl -sfS -o /dev/null -X PUT "$origin/_control/files?path=$slow_remote" \
        -H 'Content-Type: application/json' -d "{\"size\": $slow_size, \"seed\": \"slow\"}"
    slow_sha=$(remote_sha256 "$slow_remote")
fi
log "slow read: plugin-host get of $slow_size bytes, host writes paced at $slow_rate MiB/s"
t0=$(now)
/usr/bin/time -v -o "$work/time.slow" env LD_PRELOAD="$work/pace.so" \
    BENCH_PACE_BYTES_PER_SECOND=$((slow_rate << 20)) \
    "$host_bin" --link "$work/link" get "$svc_plugin" "$slow_remote" "$work/got.slow"
t1=$(now)
slow_secs=$(seconds "$t0" "$t1")
rss_slow=$(peak_rss_mib "$work/time.slow")
log "  $slow_secs s ($(awk -v b="$slow_size" -v s="$slow_secs" 'BEGIN {printf "%.1f", b / s / 1048576}') MiB/s), peak RSS $rss_slow MiB"
check "slow download" "$slow_sha" "$(local_sha256 "$work/got.slow")"
rm -f "$work/got.slow"

# --- report ---------------------------------------------------------------
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() {  # ratio rss
    awk -v r="$1" -v m="$2" 'BEGIN {print (r == "" || r >= 0.8) && m < 64 ? "met" : "MISSED"}'
}
r_up=$(ratio "$best_pu" "$best_cu"); r_down=$(ratio "$best_pd" "$best_cd")
r_durable=$(ratio "$best_pd" "$best_cs")
r_chunks=$(ratio "$chunks_pu" "$chunks_cu")
echo
echo "$svc_label plug-in vs curl, $size bytes, plain HTTP on loopback, $(nproc) CPUs, best of $runs, load average now $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Operation | Plug-in MB/s | curl MB/s | Ratio | Plug-in peak RSS MiB | curl peak RSS MiB | Plug-in CPU s/GiB | curl CPU s/GiB | CPU ratio | Targets (ratio >= 0.8, RSS < 64 MiB) |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: | ---: | --- |"
echo "| Upload (put) | $best_pu | $best_cu | $r_up | $rss_pu | $rss_cu | $cpu_pu | $cpu_cu | $(ratio "$cpu_pu" "$cpu_cu") | $(verdict "$r_up" "$rss_pu") |"
echo "| Upload, chunks only (no staging copy, no final assembly) | $chunks_pu | $chunks_cu | $r_chunks | - | - | - | - | - | (information) |"
echo "| Download (get) vs curl writing to the page cache | $best_pd | $best_cd | $r_down | $rss_pd | $rss_cd | $cpu_pd | $cpu_cd | $(ratio "$cpu_pd" "$cpu_cd") | $(verdict "$r_down" "$rss_pd") |"
echo "| Download (get) vs curl + sync of the file (both on disk) | $best_pd | $best_cs | $r_durable | $rss_pd | - | - | - | - | $(verdict "$r_durable" "$rss_pd") |"
echo "| Slow read ($slow_rate MiB/s, $slow_size bytes) | - | - | - | $rss_slow | - | - | - | - | $(verdict "" "$rss_slow") |"
