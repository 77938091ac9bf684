#!/usr/bin/env bash
# Trees of many entries: plugin-host's check, sync --dry-run, put -r and
# get -r of a tree of N empty files against the generated-tree plug-in.
#
#   bench/tree_bench.sh [options] [BUILD_DIR]  (BUILD_DIR default ./build)
#
#   --entries N      files in the tree; repeat for several sizes
#                    (default: 10000, 100000 and 1000000)
#   --per-folder N   files per folder (default 1000)
#   --size N         bytes of every file, or with K/M/G (default 0)
#   --transfers L    the --transfers of put -r and get -r, a list
#                    (default "1 4")
#   --timeout S      an operation still running after S seconds is ended
#                    and reported as such (default 1800)
#   --memory-limit N the virtual memory of each plugin-host run, with K/M/G
#                    (default 8G): past it the run fails instead of taking
#                    the machine's memory
#   --work DIR       where the local trees are made (default $TMPDIR, else
#                    /var/tmp); they are removed at the end
#
# Builds nothing of the project: BUILD_DIR must hold bin/plugin-host,
# bin/generate_tree and lib/bench/generated_tree_connector.so (a
# RelWithDebInfo build with the tests). The plug-in computes its tree from
# the run's settings and holds nothing per entry; writes go nowhere, so the
# figures are the host's. generate_tree writes the same tree as local files:
# check must find them equal (exit 0) and sync --dry-run plan nothing, and
# the script says so when they do not. Every get -r goes into a fresh
# folder, removed after it is counted. Wall, user + system and peak RSS are
# /usr/bin/time -v's; us/file is wall time per file, so linear growth shows
# as a constant. The load column is the one-minute load average when the
# operation starts: the machine is shared.
set -euo pipefail

usage() { sed -n '2,32p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }

# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"

entries=(); per_folder=1000; size=0; transfers="1 4"; timeout_s=1800; memory_limit=$((8 << 30))
work_base=${TMPDIR:-/var/tmp}; build=./build
while [ $# -gt 0 ]; do
    case $1 in
        --entries) entries+=("$2"); shift 2 ;;
        --per-folder) per_folder=$2; shift 2 ;;
        --size) size=$(to_bytes "$2"); shift 2 ;;
        --transfers) transfers=$2; shift 2 ;;
        --timeout) timeout_s=$2; shift 2 ;;
        --memory-limit) memory_limit=$(to_bytes "$2"); shift 2 ;;
        --work) work_base=$2; shift 2 ;;
        -h|--help) usage ;;
        -*) echo "unknown option $1" >&2; usage 2 ;;
        *) build=$1; shift ;;
    esac
done
[ ${#entries[@]} -gt 0 ] || entries=(10000 100000 1000000)
for n in "${entries[@]}" "$per_folder" "$timeout_s"; do
    case $n in ''|*[!0-9]*|0) echo "not a positive number: $n" >&2; usage 2 ;; esac
done

build=$(cd "$build" && pwd)
host_bin=$build/bin/plugin-host
generator=$build/bin/generate_tree
plugin=$build/lib/bench/generated_tree_connector.so
for f in "$host_bin" "$generator" "$plugin" "$build/CMakeCache.txt"; do
    [ -e "$f" ] || { echo "missing $f (build with the tests: plugin-host, generate_tree, generated_tree_connector)" >&2; exit 2; }
done
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$build_type" = RelWithDebInfo ] || echo "warning: build type is '$build_type', not RelWithDebInfo" >&2
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 2; }
command -v timeout >/dev/null || { echo "missing tool: timeout" >&2; exit 2; }

work=$(mktemp -d "$work_base/tree-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Room for the largest tree twice (the local tree and one get -r), its
# folders, and 10% to spare.
largest=0
for n in "${entries[@]}"; do [ "$n" -gt "$largest" ] && largest=$n; done
inodes_needed=$(( (largest + largest / per_folder + 2) * 2 * 11 / 10 ))
bytes_needed=$(( (largest * size + (largest / per_folder + 2) * 65536) * 2 * 11 / 10 ))
inodes_free=$(df -P -i "$work" | awk 'NR == 2 {print $4}')
bytes_free=$(( $(df -P -k "$work" | awk 'NR == 2 {print $4}') * 1024 ))
if [ "$inodes_free" -lt "$inodes_needed" ] || [ "$bytes_free" -lt "$bytes_needed" ]; then
    echo "not enough room in $work_base: $inodes_free inodes and $bytes_free bytes free," \
         "$inodes_needed and $bytes_needed needed (--work DIR elsewhere)" >&2
    exit 2
fi

load() { cut -d' ' -f1 /proc/loadavg; }
echo "start: $(uptime)"
echo "build: $build ($build_type); work: $work; per folder: $per_folder; size: $size; timeout: ${timeout_s}s; memory limit: $memory_limit bytes"

rows=()
# measure N OPERATION TRANSFERS OUTFILE plugin-host-arguments...: one timed
# run; its figures go to rows, and $status holds its exit status.
measure() {
    local n=$1 op=$2 tr=$3 out=$4; shift 4
    local stats=$work/time.txt at status_text
    at=$(load)
    set +e
    ( ulimit -v $(( memory_limit / 1024 ))
      exec /usr/bin/time -v -o "$stats" timeout "$timeout_s" "$host_bin" "$@" >"$out" 2>"$work/err.txt" )
    status=$?
    set -e
    status_text=$status
    [ "$status" -eq 124 ] && status_text="timeout"
    local wall user sys rss
    wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s}' "$stats")
    user=$(awk -F': ' '/User time/ {print $2}' "$stats")
    sys=$(awk -F': ' '/System time/ {print $2}' "$stats")
    rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$stats")
    rows+=("$(awk -v n="$n" -v op="$op" -v tr="$tr" -v st="$status_text" -v w="$wall" -v u="$user" -v s="$sys" \
                  -v r="$rss" -v l="$at" 'BEGIN {
        printf "| %d | %s | %s | %s | %.2f | %.2f | %.1f | %.1f | %s |", n, op, tr, st, w, u + s, w / n * 1e6, r / 1024, l }')")
    echo "${rows[-1]}"
    if [ "$status" -ne 0 ]; then
        echo "  exit status $status_text; the last lines of its standard error:"
        tail -n 3 "$work/err.txt" | sed 's/^/    /'
    fi
}

# The plug-in's line per storage object: files it received, in total.
files_written() { sed -n 's/.*Generated tree: \([0-9]*\) files written.*/\1/p' "$1" | awk '{s += $1} END {print s + 0}'; }

for n in "${entries[@]}"; do
    folders=$(( n / per_folder )); files=$per_folder
    if [ "$folders" -eq 0 ]; then folders=1; files=$n; fi
    [ $(( folders * files )) -eq "$n" ] || echo "note: $n files are not whole folders of $per_folder: $(( folders * files )) are made" >&2
    n=$(( folders * files ))
    shape=(TreeFolders="$folders" TreeFiles="$files" TreeFileSize="$size" TreeTime=1700000000)
    set_args=()
    for s in "${shape[@]}"; do set_args+=(--set "$s"); done
    local_tree=$work/local
    t0=$(now)
    "$generator" "$local_tree" "${shape[@]}"
    echo "$n files in $folders folders generated in $(seconds "$t0" "$(now)") s (load $(load))"

    measure "$n" check - "$work/out.txt" "${set_args[@]}" check "$plugin" "$local_tree" tree
    [ "$status" -eq 0 ] || echo "  check did not find the generated tree equal to its local copy: figures of this size are suspect"
    measure "$n" "sync --dry-run" - "$work/out.txt" "${set_args[@]}" sync --dry-run "$plugin" "$local_tree" tree
    planned=$(wc -l <"$work/out.txt")
    [ "$status" -ne 0 ] || [ "$planned" -eq 0 ] || echo "  sync --dry-run planned $planned steps for equal trees"
    for tr in $transfers; do
        measure "$n" "put -r" "$tr" /dev/null "${set_args[@]}" put -r --transfers "$tr" "$plugin" "$local_tree" bench/put
        sent=$(files_written "$work/err.txt")
        [ "$status" -ne 0 ] || [ "$sent" -eq "$n" ] || echo "  the plug-in received $sent files of $n"
    done
    for tr in $transfers; do
        measure "$n" "get -r" "$tr" /dev/null "${set_args[@]}" get -r --transfers "$tr" "$plugin" tree "$work/got"
        if [ "$status" -eq 0 ]; then
            got=$(find "$work/got" -type f | wc -l)
            [ "$got" -eq "$n" ] || echo "  get -r made $got files of $n"
        fi
        rm -rf "$work/got"
    done
    rm -rf "$local_tree"
done

echo
echo "| files | operation | transfers | exit | wall s | user+sys s | us/file | peak RSS MiB | load |"
echo "|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "end: $(uptime)"
