#!/usr/bin/env bash
# Throughput of pgsql_connector.so against the PostgreSQL tools run directly,
# on a throwaway cluster, in both formats, as a user runs them: plugin-host
# get of one table into a file (the host flushes it) next to
# "pg_dump > file && sync file"; plugin-host put of that file (the check of
# every statement, the drop and the load in one transaction) next to psql
# doing the same drop and load in one transaction and to
# "pg_restore --single-transaction --clean"; the peak memory of every
# plugin-host run; and the dump inside BeginTransaction/CommitTransaction (an
# exported snapshot) next to the plug-in's own dump without one.
#   bench/pgsql_bench.sh [BUILD_DIR] [ROWS] [ROUNDS] [PAD]
# PAD: bytes of text added to every row (0: rows of about 76 bytes).
# Not part of the test run. Needs pgsql_connector and plugin-host built in
# BUILD_DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
rows="${2:-1000000}"
rounds="${3:-3}"
pad="${4:-0}"
plugin="$build/lib/plugins/pgsql_connector.so"
host="$build/bin/plugin-host"
[ -f "$plugin" ] || { echo "build pgsql_connector first: $plugin missing" >&2; exit 2; }
[ -x "$host" ] || { echo "build plugin-host first: $host missing" >&2; exit 2; }

work="$(mktemp -d /tmp/oxel-pgbench-XXXXXX)"
chmod 711 "$work"
driver="$work/pgsql_bench_driver"
g++ -O2 -std=c++17 -I"$here/frame/include" -I"$here/oxellib/include" "$here/bench/pgsql_bench_driver.cpp" -ldl -o "$driver"

bindir="$(pg_config --bindir)"
as_server=()
if [ "$(id -u)" -eq 0 ]; then as_server=(runuser -u postgres --); fi
password="bench-$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
mkdir "$work/data"
printf '%s\n' "$password" > "$work/pwfile"
if [ ${#as_server[@]} -gt 0 ]; then chown postgres: "$work/data" "$work/pwfile"; fi
cleanup() {
  "${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
"${as_server[@]}" "$bindir/initdb" -D "$work/data" -U bench --pwfile="$work/pwfile" --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 --locale=C --no-sync >/dev/null
rm -f "$work/pwfile"
cat >> "$work/data/postgresql.auto.conf" <<CONF
listen_addresses = '127.0.0.1'
port = $port
unix_socket_directories = '$work/data'
fsync = off
synchronous_commit = off
full_page_writes = off
CONF
"${as_server[@]}" "$bindir/pg_ctl" -D "$work/data" -l "$work/data/server.log" -w start >/dev/null

export PGPASSWORD="$password" PGHOST=127.0.0.1 PGPORT="$port" PGUSER=bench
export PGB_HOST=127.0.0.1 PGB_PORT="$port" PGB_USER=bench PGB_PASSWORD="$password" PGB_FORMAT=SQL
sql() { psql -X -q -v ON_ERROR_STOP=1 -d "$1" -c "$2" >/dev/null; }
sql postgres "CREATE DATABASE bench"
sql postgres "CREATE DATABASE bench_copy"
sql bench "CREATE TABLE public.orders (id bigint PRIMARY KEY, item text, amount numeric(12,2), placed timestamptz)"
sql bench "INSERT INTO public.orders SELECT g, 'item ' || md5(g::text) || repeat('x', $pad), (g % 100000) / 7.0,
           timestamptz '2024-01-01' + g * interval '1 second' FROM generate_series(1, $rows) g"
sql bench "VACUUM ANALYZE public.orders"
pg_dump -w -d bench --table=public.orders --format=plain > "$work/orders.sql"
pg_dump -w -d bench --table=public.orders --format=custom > "$work/orders.dump"
size=$(stat -c %s "$work/orders.sql")
archive=$(stat -c %s "$work/orders.dump")
echo "load average before the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }
# Seconds of one plug-in run, or nothing when it failed.
driver() { "$driver" "$plugin" "$@" | awk '/^RESULT 0 /{print $4}'; }

for format in SQL CUSTOM; do
  printf 'LinkModifTime=1\nHost=127.0.0.1\nPort=%s\nUser=bench\nPassword=%s\nBackupFormat=%s\n' \
    "$port" "$password" "$format" > "$work/$format.link"
done
chmod 600 "$work"/*.link
# Seconds and peak resident KiB of one plugin-host run, or nothing when it failed.
run_host() {
  local t0 t1 kib
  t0=$(now)
  /usr/bin/time -f '%M' -o "$work/rss" "$host" --plugins-dir "$build/lib/plugins" --quiet "$@" >/dev/null 2>"$work/host.err" \
    || { cat "$work/host.err" >&2; return 0; }
  t1=$(now)
  cat "$work/rss" >> "$work/peaks"
  elapsed "$t0" "$t1"
}
flushed() { "$@" > "$work/out" && sync "$work/out"; }
: > "$work/peaks"

sides=(dump_direct dump_plugin restore_direct restore_plugin
       cdump_direct cdump_plugin crestore_direct crestore_plugin snapshot_plugin nosnapshot_plugin)
for side in "${sides[@]}"; do eval "$side=()"; done
for round in $(seq "$rounds"); do
  t0=$(now); flushed pg_dump -w -d bench --table=public.orders --format=plain; t1=$(now)
  dump_direct+=("$(elapsed "$t0" "$t1")")
  rm -f "$work/got.sql"
  dump_plugin+=("$(run_host --link "$work/SQL.link" get pgsql bench/public/orders "$work/got.sql")")
  nosnapshot_plugin+=("$(PGB_FORMAT=SQL driver dump bench/public/orders)")
  snapshot_plugin+=("$(PGB_FORMAT=SQL driver snapshot bench/public/orders)")

  t0=$(now)
  psql -X -q -w -v ON_ERROR_STOP=1 -d bench_copy --single-transaction -c "DROP TABLE IF EXISTS public.orders" \
    -f "$work/orders.sql" > /dev/null
  t1=$(now)
  restore_direct+=("$(elapsed "$t0" "$t1")")
  restore_plugin+=("$(run_host --link "$work/SQL.link" put pgsql "$work/orders.sql" bench_copy/public/orders)")

  t0=$(now); flushed pg_dump -w -d bench --table=public.orders --format=custom; t1=$(now)
  cdump_direct+=("$(elapsed "$t0" "$t1")")
  rm -f "$work/got.dump"
  cdump_plugin+=("$(run_host --link "$work/CUSTOM.link" get pgsql bench/public/orders "$work/got.dump")")

  t0=$(now)
  pg_restore -w -d bench_copy --single-transaction --clean --if-exists --exit-on-error "$work/orders.dump"
  t1=$(now)
  crestore_direct+=("$(elapsed "$t0" "$t1")")
  crestore_plugin+=("$(run_host --link "$work/CUSTOM.link" put pgsql "$work/orders.dump" bench_copy/public/orders)")
done
echo "load average after the rounds:  $(cut -d' ' -f1-3 /proc/loadavg)"
for side in "${sides[@]}"; do
  eval "values=(\"\${$side[@]}\")"
  [ "${#values[@]}" -eq "$rounds" ] || { echo "a $side round failed" >&2; exit 1; }
  for v in "${values[@]}"; do [ -n "$v" ] || { echo "a $side round failed" >&2; exit 1; }; done
done

mib() { awk -v s="$2" -v t="$1" 'BEGIN { printf "%.1f", s / 1048576 / t }'; }
ratio() { awk -v d="$1" -v p="$2" 'BEGIN { printf "%.3f", d / p }'; }
line() {  # label direct-label direct-list plug-in-list bytes
  local label="$1" what="$2" bytes="$5" d p
  eval "d=\$(best \"\${$3[@]}\")"; eval "p=\$(best \"\${$4[@]}\")"
  printf '%-16s %-38s %7ss (%6s MiB/s)   plug-in %7ss (%6s MiB/s)   ratio %s\n' \
    "$label" "$what" "$d" "$(mib "$d" "$bytes")" "$p" "$(mib "$p" "$bytes")" "$(ratio "$d" "$p")"
}
echo "table: $rows rows, plain dump $size bytes, custom archive $archive bytes; best of $rounds rounds"
line "get, plain"      "pg_dump > file && sync file"        dump_direct     dump_plugin     "$size"
line "put, plain"      "psql -1 -c 'DROP TABLE' -f file"    restore_direct  restore_plugin  "$size"
line "get, custom"     "pg_dump -Fc > file && sync file"    cdump_direct    cdump_plugin    "$archive"
line "put, custom"     "pg_restore -1 --clean"              crestore_direct crestore_plugin "$archive"
line "snapshot"        "plug-in dump without a snapshot"    nosnapshot_plugin snapshot_plugin "$size"
peak=$(sort -n "$work/peaks" | tail -1)
echo "peak memory of plugin-host: $((peak / 1024)) MiB ($peak KiB)"
for side in "${sides[@]}"; do eval "echo \"rounds (s) $side: \${$side[*]}\""; done
