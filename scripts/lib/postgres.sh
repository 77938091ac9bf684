# Shell helpers for a throwaway PostgreSQL cluster on loopback (sourced).
# The cluster runs as an unprivileged user (postgres when we are root), in
# a folder of its own, with SCRAM passwords for every connection; it never
# touches a system cluster. Sets PG_PORT and PG_PASSWORD; pg_stop ends it
# and removes its folder.

pg_as_owner() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

pg_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

pg_start() {  # role
  local role="$1"
  PG_BIN="$(pg_config --bindir)"
  PG_BASE="$(mktemp -d /tmp/oxel-pg-XXXXXX)"
  PG_PORT="$(pg_free_port)"
  PG_PASSWORD="$(openssl rand -hex 16)"
  PG_ROLE="$role"
  printf '%s\n' "$PG_PASSWORD" > "$PG_BASE/pwfile"
  [ "$(id -u)" -eq 0 ] && chown -R postgres "$PG_BASE"
  if ! pg_as_owner "$PG_BIN/initdb" -D "$PG_BASE/cluster" -U "$role" --pwfile="$PG_BASE/pwfile" \
      -A scram-sha-256 >"$PG_BASE/initdb.log" 2>&1; then
    cat "$PG_BASE/initdb.log"; return 1
  fi
  rm -f "$PG_BASE/pwfile"
  if ! pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_BASE/cluster" -w -t 60 -l "$PG_BASE/server.log" \
      -o "-p $PG_PORT -c listen_addresses=127.0.0.1 -k $PG_BASE" start >/dev/null; then
    cat "$PG_BASE/server.log"; return 1
  fi
}

pg_stop() {
  if [ -n "${PG_BASE:-}" ]; then
    [ -f "$PG_BASE/cluster/postmaster.pid" ] && \
      pg_as_owner "$PG_BIN/pg_ctl" -D "$PG_BASE/cluster" -m immediate stop >/dev/null 2>&1
    rm -rf "$PG_BASE"
  fi
  PG_BASE=""
}

pg_psql() {  # database [psql arguments...]
  local db="$1"; shift
  PGPASSWORD="$PG_PASSWORD" psql -X -w -q -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$PG_PORT" -U "$PG_ROLE" -d "$db" "$@"
}
