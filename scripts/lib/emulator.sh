# Shell helpers to run a service emulator with a throwaway CA (sourced).
# Needs: python3, openssl, curl. Sets EMULATOR_ORIGIN, EMULATOR_CA,
# EMULATOR_PID; emulator_stop ends it.

emulator_make_ca() {  # folder
  local dir="$1"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=throwaway test CA" -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=127.0.0.1" -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' > "$dir/san.ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -CAcreateserial \
    -days 2 -extfile "$dir/san.ext" -out "$dir/server.pem" 2>/dev/null
}

emulator_start() {  # source-dir service work-folder
  local source="$1" service="$2" dir="$3"
  emulator_make_ca "$dir"
  python3 "$source/tests/emulators/run.py" --service "$service" --port-file "$dir/port" \
    --tls-cert "$dir/server.pem" --tls-key "$dir/server.key" >"$dir/emulator.log" 2>&1 &
  EMULATOR_PID=$!
  for _ in $(seq 1 100); do
    [ -s "$dir/port" ] && break
    sleep 0.1
  done
  [ -s "$dir/port" ] || { echo "the emulator did not start:"; cat "$dir/emulator.log"; return 1; }
  EMULATOR_ORIGIN="https://127.0.0.1:$(cat "$dir/port")"
  EMULATOR_CA="$dir/ca.pem"
}

emulator_control() {  # method what [json]
  curl -sfS --cacert "$EMULATOR_CA" -X "$1" -H 'Content-Type: application/json' \
    ${3:+--data "$3"} "$EMULATOR_ORIGIN/_control/$2"
}

emulator_stop() {
  if [ -n "${EMULATOR_PID:-}" ]; then
    kill "$EMULATOR_PID" 2>/dev/null || true
    wait "$EMULATOR_PID" 2>/dev/null || true  # its status is that of the kill
  fi
  EMULATOR_PID=""
}
