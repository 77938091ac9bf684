#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs the plug-ins
# and the host, then uses plugin-host as a user would: every plug-in loaded
# into one process, a verified backup and restore of a folder through the
# Yandex Disk and Dropbox plug-ins against their local emulators, and a verified dump and
# restore of tables through the PostgreSQL plug-in against a throwaway server.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/install-deps.sh"
build="${BUILD_DIR:-$here/build}"
BUILD_DIR="$build" "$here/scripts/build.sh" >/dev/null
prefix="${PREFIX:-$build/install}"
cmake --install "$build" --prefix "$prefix" >/dev/null
host="$prefix/bin/plugin-host"

# shellcheck source=lib/emulator.sh
. "$here/scripts/lib/emulator.sh"
# shellcheck source=lib/postgres.sh
. "$here/scripts/lib/postgres.sh"

work="$(mktemp -d)"
cleanup() { emulator_stop; pg_stop; rm -rf "$work"; }
trap cleanup EXIT
cache_value() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
# Every file below a folder with its size, modification second and checksum.
manifest() { (cd "$1" && find . -type f -printf '%P %s %TY%Tm%Td%TH%TM%.2TS ' -exec sha256sum {} \; | sort); }

echo "== every plug-in, loaded together into one host process"
"$host" info | grep -E '^[a-z_]+ \(|name:'

echo
echo "== Yandex Disk: backup of a folder and its restore, through the emulator"
mkdir -p "$work/yadisk"
emulator_start "$here" yadisk "$work/yadisk"
emulator_control POST oauth "{\"client_id\": \"$(cache_value YADISK_CLIENT_ID)\",
  \"client_secret\": \"$(cache_value YADISK_CLIENT_SECRET)\", \"refresh_token\": \"first-refresh-token\"}" >/dev/null
mkdir -p "$work/staging"
printf 'Password=first-refresh-token\nWSTempPath=%s\n' "$work/staging" > "$work/yadisk.link"
sample="$work/sample"
mkdir -p "$sample/documents/2024" "$sample/empty folder" "$sample/photos"
head -c 7340033 /dev/urandom > "$sample/photos/large.bin"      # more than two upload chunks
head -c 3145728 /dev/urandom > "$sample/photos/exactly-one-chunk.bin"
: > "$sample/documents/empty.txt"
printf 'quarterly figures\n' > "$sample/documents/2024/report.txt"
printf 'na\xc3\xafve caf\xc3\xa9\n' > "$sample/documents/"$'caf\xc3\xa9 \xe2\x80\x94 notes.txt'
touch -d '2020-02-29 12:34:56' "$sample/documents/2024/report.txt"

yadisk() {
  SSL_CERT_FILE="$EMULATOR_CA" CONNECTOR_ORIGIN_YADISK="$EMULATOR_ORIGIN" \
    "$host" --no-progress --link "$work/yadisk.link" "$@" >/dev/null
}
yadisk put -r yadisk "$sample" backup
echo "backed up: $(find "$sample" -type f | wc -l) files, $(du -sb "$sample" | cut -f1) bytes"
SSL_CERT_FILE="$EMULATOR_CA" CONNECTOR_ORIGIN_YADISK="$EMULATOR_ORIGIN" \
  "$host" --link "$work/yadisk.link" ls yadisk backup/photos 2>/dev/null
yadisk get -r --checksum yadisk backup "$work/restored"
if [ "$(manifest "$sample")" = "$(manifest "$work/restored")" ]; then
  echo "verified: every byte, name and modification time restored (and each file against the service's sha256)"
else
  echo "MISMATCH between the sample and its restore"; diff <(manifest "$sample") <(manifest "$work/restored"); exit 1
fi
again="$(SSL_CERT_FILE="$EMULATOR_CA" CONNECTOR_ORIGIN_YADISK="$EMULATOR_ORIGIN" \
  "$host" --link "$work/yadisk.link" put -r --update --json yadisk "$sample" backup 2>/dev/null)"
echo "second backup with --update: $again"
[[ "$again" == *'"files": 0,'* ]] || { echo "the second backup sent files again"; exit 1; }
grep -q '^Password=first-refresh-token$' "$work/yadisk.link" && { echo "the renewed token was not stored"; exit 1; }
echo "the renewed refresh token was written back to the link"
emulator_stop

echo
echo "== Dropbox: backup of the same folder and its restore, through the emulator"
# The service keeps no times of ours: names, sizes and bytes are compared.
contents() { (cd "$1" && find . -type f -printf '%P %s ' -exec sha256sum {} \; | sort); }
mkdir -p "$work/dropbox"
emulator_start "$here" dropbox "$work/dropbox"
emulator_control POST oauth "{\"client_id\": \"$(cache_value DROPBOX_CLIENT_ID)\",
  \"client_secret\": \"$(cache_value DROPBOX_CLIENT_SECRET)\", \"refresh_token\": \"dropbox-refresh-token\"}" >/dev/null
printf 'Password=dropbox-refresh-token\n' > "$work/dropbox.link"
head -c 10485761 /dev/urandom > "$sample/photos/two-chunks-and-a-byte.bin"   # 5 MiB chunks: two full, one byte
dropbox() {
  SSL_CERT_FILE="$EMULATOR_CA" CONNECTOR_ORIGIN_DROPBOX="$EMULATOR_ORIGIN" \
    "$host" --no-progress --link "$work/dropbox.link" "$@" >/dev/null
}
dropbox put -r dropbox "$sample" backup
echo "backed up: $(find "$sample" -type f | wc -l) files, $(du -sb "$sample" | cut -f1) bytes"
SSL_CERT_FILE="$EMULATOR_CA" CONNECTOR_ORIGIN_DROPBOX="$EMULATOR_ORIGIN" \
  "$host" --link "$work/dropbox.link" ls dropbox backup/photos 2>/dev/null
dropbox get -r dropbox backup "$work/restored-dropbox"
if [ "$(contents "$sample")" = "$(contents "$work/restored-dropbox")" ]; then
  echo "verified: every byte and name restored"
else
  echo "MISMATCH between the sample and its restore"; diff <(contents "$sample") <(contents "$work/restored-dropbox"); exit 1
fi
grep -q '^Password=dropbox-refresh-token$' "$work/dropbox.link" || { echo "the refresh token was not kept"; exit 1; }
echo "the refresh token stays in the link (the service sends no new one)"
emulator_stop

echo
echo "== PostgreSQL: table dump and restore through a throwaway server"
PG_ROLE=backup_operator
pg_start "$PG_ROLE"
pg_psql postgres -c "CREATE DATABASE sales"
pg_psql sales -c "CREATE TABLE orders (id int PRIMARY KEY, customer text NOT NULL, amount numeric(12,2), placed timestamptz);
  INSERT INTO orders SELECT g, 'customer ' || g || ' caf\u00e9', g * 1.25, '2024-01-01'::timestamptz + g * interval '1 minute'
    FROM generate_series(1, 20000) g;
  CREATE SCHEMA archive;
  CREATE TABLE archive.orders_2023 AS SELECT * FROM orders WHERE id <= 500;"
printf 'LinkModifTime=1\nHost=127.0.0.1\nPort=%s\nUser=%s\nPassword=%s\nSSLMode=disable\nBackupFormat=SQL\n' \
  "$PG_PORT" "$PG_ROLE" "$PG_PASSWORD" > "$work/pgsql.link"
chmod 600 "$work/pgsql.link"
pgsql() { "$host" --no-progress --link "$work/pgsql.link" "$@" >/dev/null; }
checksum() { pg_psql "$1" -At -c "SELECT count(*) || ' rows, ' || md5(string_agg(t::text, ',' ORDER BY t::text)) FROM $2 t"; }

pgsql get pgsql sales/public/orders "$work/orders.sql"
pgsql put pgsql "$work/orders.sql" sales_copy/public/orders
echo "sales.public.orders:      $(checksum sales public.orders)"
echo "sales_copy.public.orders: $(checksum sales_copy public.orders)"
[ "$(checksum sales public.orders)" = "$(checksum sales_copy public.orders)" ] || { echo "MISMATCH"; exit 1; }

pgsql --set BackupFormat=CUSTOM get -r pgsql sales "$work/sales-dump"
pgsql --set BackupFormat=CUSTOM put -r pgsql "$work/sales-dump" sales_restored
for table in public.orders archive.orders_2023; do
  [ "$(checksum sales "$table")" = "$(checksum sales_restored "$table")" ] || { echo "MISMATCH in $table"; exit 1; }
done
echo "verified: every table of 'sales' dumped (custom format) into a folder tree and restored into 'sales_restored'"
