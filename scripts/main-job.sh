#!/usr/bin/env bash
# The main job: installs what is missing, builds and installs the plug-ins
# and the host, then uses plugin-host as a user would: every plug-in loaded
# into one process, a verified backup and restore of a folder through the
# Yandex Disk, Google Drive, OneDrive, OneDrive for Business, Dropbox and
# Dropbox Business (into a team folder and into a member's space) plug-ins
# against their local emulators, and a verified dump and restore of
# tables through the PostgreSQL plug-in against a throwaway server.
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

sample="$work/sample"
mkdir -p "$sample/documents/2024" "$sample/empty folder" "$sample/photos"
head -c 13107207 /dev/urandom > "$sample/photos/large.bin"     # more than two upload chunks of every service
head -c 3145728 /dev/urandom > "$sample/photos/exactly-one-chunk.bin"
head -c 6291456 /dev/urandom > "$sample/photos/exactly-two-chunks.bin"
head -c 6225920 /dev/urandom > "$sample/photos/exactly-one-fragment.bin"
head -c 10485761 /dev/urandom > "$sample/photos/two-chunks-and-a-byte.bin"   # 5 MiB chunks: two full, one byte
: > "$sample/documents/empty.txt"
printf 'quarterly figures\n' > "$sample/documents/2024/report.txt"
printf 'na\xc3\xafve caf\xc3\xa9\n' > "$sample/documents/"$'caf\xc3\xa9 \xe2\x80\x94 notes.txt'
touch -d '2020-02-29 12:34:56' "$sample/documents/2024/report.txt"
mkdir -p "$work/staging"

# The sample folder backed up through a cloud plug-in against its service's
# emulator, restored into a folder of its own, and compared byte for byte;
# then a second backup with --update, which must send nothing. Every cloud
# service reports a hash the host knows (sha256, sha1, quickxor, Dropbox's
# content hash), so every file sent and restored is checked against it as
# well (`checksum` "yes"). A service that keeps no times of
# ours (`times` "no") is compared by names, sizes and bytes. The backup goes
# to the folder "backup", or to the remote folder given last.
contents() { (cd "$1" && find . -type f -printf '%P %s ' -exec sha256sum {} \; | sort); }
cloud_round_trip() {  # label service origin-variable credentials-prefix refresh-token-rotates checksum times [remote]
  local label="$1" service="$2" origin_variable="$3" prefix="$4" rotates="$5" checksum="$6" times="$7"
  local remote="${8:-backup}" run="$2"
  [ "$remote" = backup ] || run="$service-$(printf '%s' "${remote%%/*}" | tr -c 'A-Za-z0-9' '_')"
  local verify=() verified="" compare=manifest what="every byte, name and modification time"
  if [ "$checksum" = yes ]; then verify=(--checksum); verified=" (and each file against the service's hash)"; fi
  if [ "$times" = no ]; then compare=contents; what="every byte and name"; fi
  echo
  echo "== $label: backup of a folder and its restore, through the emulator"
  mkdir -p "$work/$run"
  emulator_start "$here" "$service" "$work/$run"
  emulator_control POST oauth "{\"client_id\": \"$(cache_value "${prefix}_CLIENT_ID")\",
    \"client_secret\": \"$(cache_value "${prefix}_CLIENT_SECRET")\", \"refresh_token\": \"first-refresh-token\"}" >/dev/null
  local link="$work/$run.link" restored="$work/restored-$run"
  printf 'Password=first-refresh-token\nWSTempPath=%s\n' "$work/staging" > "$link"
  cloud() { env SSL_CERT_FILE="$EMULATOR_CA" "$origin_variable=$EMULATOR_ORIGIN" "$host" --link "$link" "$@"; }

  cloud --no-progress put -r "$service" "$sample" "$remote" >/dev/null
  echo "backed up: $(find "$sample" -type f | wc -l) files, $(du -sb "$sample" | cut -f1) bytes"
  cloud ls "$service" "$remote/photos" 2>/dev/null
  cloud --no-progress get -r "${verify[@]}" "$service" "$remote" "$restored" >/dev/null
  if [ "$($compare "$sample")" = "$($compare "$restored")" ]; then
    echo "verified: $what restored$verified"
  else
    echo "MISMATCH between the sample and its restore"; diff <($compare "$sample") <($compare "$restored"); exit 1
  fi
  # --update tells unchanged files by size and time: without kept times
  # every file is sent again, as it must be.
  if [ "$times" = yes ]; then
    local again
    again="$(cloud put -r --update --json "$service" "$sample" "$remote" 2>/dev/null)"
    echo "second backup with --update: $again"
    [[ "$again" == *'"files": 0,'* ]] || { echo "the second backup sent files again"; exit 1; }
  fi
  if [ "$rotates" = yes ]; then
    grep -q '^Password=first-refresh-token$' "$link" && { echo "the renewed token was not stored"; exit 1; }
    echo "the renewed refresh token was written back to the link"
  else
    grep -q '^Password=first-refresh-token$' "$link" || { echo "the stored refresh token was changed"; exit 1; }
    echo "the stored refresh token stays: the service renews without sending a new one"
  fi
  emulator_stop
}

cloud_round_trip "Yandex Disk" yadisk CONNECTOR_ORIGIN_YADISK YADISK yes yes yes
cloud_round_trip "Google Drive" gdrive CONNECTOR_ORIGIN_GDRIVE GDRIVE no yes yes
cloud_round_trip "OneDrive" onedrive CONNECTOR_ORIGIN_ONEDRIVE ONEDRIVE yes yes yes
cloud_round_trip "OneDrive for Business" onedrive_biz CONNECTOR_ORIGIN_ONEDRIVE_BIZ ONEDRIVE yes yes yes
cloud_round_trip "Dropbox" dropbox CONNECTOR_ORIGIN_DROPBOX DROPBOX no yes no
cloud_round_trip "Dropbox Business, into a team folder" dropbox_biz CONNECTOR_ORIGIN_DROPBOX_BIZ DROPBOX_BIZ no yes no \
  "Team Folders/Backups/backup"
cloud_round_trip "Dropbox Business, into a member's space" dropbox_biz CONNECTOR_ORIGIN_DROPBOX_BIZ DROPBOX_BIZ no yes no \
  "Members Folders/member@team.example/backup"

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
