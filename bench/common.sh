# Helpers the benchmark scripts share (sourced).

# "4K", "64M", "1G" or a plain number of bytes, as bytes.
to_bytes() {
    local v=${1^^}
    case $v in
        *K) echo $(( ${v%K} << 10 )) ;;
        *M) echo $(( ${v%M} << 20 )) ;;
        *G) echo $(( ${v%G} << 30 )) ;;
        *[!0-9]*|'') echo "bad size: $1" >&2; exit 2 ;;
        *) echo "$v" ;;
    esac
}
now() { echo "$EPOCHREALTIME"; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b - a}'; }
# The peak resident set size in a report of /usr/bin/time -v, in MiB.
peak_rss_mib() { awk -F': ' '/Maximum resident set size/ {printf "%.1f", $2 / 1024}' "$1"; }

# Reads bench/services/$service.sh (what differs per service); sets here,
# root, build (made absolute) and host_bin.
load_service() {
    here=$(cd "$(dirname "$0")" && pwd)
    root=$(cd "$here/.." && pwd)
    [ -n "$service" ] && [ -f "$here/services/$service.sh" ] || { echo "give --service, one of: $(cd "$here/services" && ls | sed "s/\.sh$//" | tr "\n" " ")" >&2; usage 2; }
    # shellcheck source=/dev/null
    . "$here/services/$service.sh"
    build=$(cd "$build" && pwd)
    host_bin=$build/bin/plugin-host
}
