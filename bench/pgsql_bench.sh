#!/usr/bin/env bash
# Throughput of pgsql_connector.so against the PostgreSQL tools run directly,
# on a throwaway cluster: dump of one table (host reads of 64 KiB) next to
# "pg_dump > /dev/null", restore through the plug-in next to "psql < file".
#   bench/pgsql_bench.sh [BUILD_DIR] [ROWS] [ROUNDS]
# Not part of the test run. Needs a built pgsql_connector in BUILD_DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
rows="${2:-1000000}"
rounds="${3:-3}"
plugin="$build/lib/plugins/pgsql_connector.so"
[ -f "$plugin" ] || { echo "build pgsql_connector first: $plugin missing" >&2; exit 2; }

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
sql bench "INSERT INTO public.orders SELECT g, 'item ' || md5(g::text), (g % 100000) / 7.0,
           timestamptz '2024-01-01' + g * interval '1 second' FROM generate_series(1, $rows) g"
sql bench "VACUUM ANALYZE public.orders"
pg_dump -w -d bench --table=public.orders --format=plain > "$work/orders.sql"
size=$(stat -c %s "$work/orders.sql")

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
best() { printf '%s\n' "$@" | sort -g | head -1; }

direct_dump=(); plugin_dump=(); direct_restore=(); plugin_restore=()
for round in $(seq "$rounds"); do
  t0=$(now); pg_dump -w -d bench --table=public.orders --format=plain > /dev/null; t1=$(now)
  direct_dump+=("$(elapsed "$t0" "$t1")")
  plugin_dump+=("$("$driver" "$plugin" dump bench/public/orders | awk '/^RESULT 0 /{print $4}')")

  sql bench_copy "DROP TABLE IF EXISTS public.orders"
  t0=$(now); psql -X -q -w -v ON_ERROR_STOP=1 -d bench_copy < "$work/orders.sql" > /dev/null; t1=$(now)
  direct_restore+=("$(elapsed "$t0" "$t1")")
  plugin_restore+=("$("$driver" "$plugin" restore bench_copy/public/orders "$work/orders.sql" |
                     awk '/^RESULT 0 /{print $4}')")
done
for list in direct_dump plugin_dump direct_restore plugin_restore; do
  eval "values=(\"\${$list[@]}\")"
  for v in "${values[@]}"; do [ -n "$v" ] || { echo "a $list round failed" >&2; exit 1; }; done
done

dd=$(best "${direct_dump[@]}"); pd=$(best "${plugin_dump[@]}")
dr=$(best "${direct_restore[@]}"); pr=$(best "${plugin_restore[@]}")
mib() { awk -v s="$size" -v t="$1" 'BEGIN { printf "%.1f", s / 1048576 / t }'; }
ratio() { awk -v d="$1" -v p="$2" 'BEGIN { printf "%.3f", d / p }'; }
echo "table: $rows rows, plain dump $size bytes; best of $rounds rounds"
echo "dump:    pg_dump > /dev/null ${dd}s ($(mib "$dd") MiB/s)   plug-in ${pd}s ($(mib "$pd") MiB/s)   ratio $(ratio "$dd" "$pd")"
echo "restore: psql < file         ${dr}s ($(mib "$dr") MiB/s)   plug-in ${pr}s ($(mib "$pr") MiB/s)   ratio $(ratio "$dr" "$pr")"
echo "rounds (s): dump direct ${direct_dump[*]} | plug-in ${plugin_dump[*]}"
echo "            restore direct ${direct_restore[*]} | plug-in ${plugin_restore[*]}"
