#!/usr/bin/env bash
# scripts/run.sh in a throwaway tree: the repository's runtime folders linked
# in, the build and dependency steps stubbed out, the binary under test as
# its server (no install lock: install mode). First with a config.json of
# its own that names a database (none is prepared), then the first runs that
# prepare the site's own MariaDB: a port from TOLVEX_PORT without config.json,
# a config.json that holds only a port, a port from --port on a later run.
# Exits 77 (skipped) without the MariaDB server programs.
# Usage: run_sh_test.sh <tolvex binary> <python3>
set -uo pipefail
BIN="$(realpath "$1")"
PY="$2"
ROOT="$(pwd)"
WORK="$(mktemp -d /tmp/tolvex-runsh-XXXXXX)"
HOLDER=""
RUNNER=""
cleanup() {
  [ -z "$RUNNER" ] || kill "$RUNNER" 2>/dev/null
  [ -z "$HOLDER" ] || kill "$HOLDER" 2>/dev/null
  wait 2>/dev/null
  # A database server run.sh left behind (it stops its own on exit).
  local pid i
  pid="$(cat "$WORK/.run/mariadb/mysqld.pid" 2>/dev/null)"
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null
    for i in $(seq 1 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- run.sh output:"; cat "$WORK/out" 2>/dev/null; exit 1; }

mkdir -p "$WORK/scripts" "$WORK/build/src/app" "$WORK/stub" "$WORK/static/fonts"
cp "$ROOT/scripts/run.sh" "$WORK/scripts/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$WORK/scripts/install-deps.sh"
for tool in cmake ninja; do printf '#!/bin/sh\nexit 0\n' >"$WORK/stub/$tool"; chmod +x "$WORK/stub/$tool"; done
ln -s "$BIN" "$WORK/build/src/app/tolvex"
for d in template language install migrations; do ln -s "$ROOT/$d" "$WORK/$d"; done
# static/ of its own: run.sh puts a font there.
for f in "$ROOT"/static/*; do [ "$(basename "$f")" = fonts ] || ln -s "$f" "$WORK/static/"; done
: >"$WORK/static/fonts/consolas.ttf"

free_port() { "$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# A config.json that names a database of its own (nothing is prepared).
config() {
  printf '{\n  "server": {"host": "127.0.0.1", "port": %s},\n  "database": {"type": "mysql", "host": "127.0.0.1", "port": "1", "user": "x", "database": "x"}\n}\n' "$1" >"$WORK/config.json"
}
# Waits (bounded) until the file holds the text; false when the process
# given ended first.
wait_for_text() {
  local file="$1" text="$2" pid="$3" i
  for i in $(seq 1 3000); do
    grep -qF -- "$text" "$file" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || { grep -qF -- "$text" "$file" 2>/dev/null; return; }
    sleep 0.1
  done
  return 1
}
# run.sh in the background with the given arguments; env VAR=... may come first.
run() { (cd "$WORK" && PATH="$WORK/stub:$PATH" exec env "$@" bash scripts/run.sh "${RUN_ARGS[@]}") >"$WORK/out" 2>&1 & RUNNER=$!; }
RUN_ARGS=()

# Ends run.sh (its exit handler stops its server and database, as on Ctrl-C)
# and waits for it.
stop_run() {
  kill -TERM "$RUNNER"
  wait "$RUNNER"
  RUNNER=""
}
# The server's answer to a GET with the setup token: the status, a tab, the
# body. Prints nothing when no answer came.
ask() {
  "$PY" - "$1" "$2" <<'PY'
import sys, urllib.request, urllib.error
req = urllib.request.Request(sys.argv[1], headers={"X-Install-Token": sys.argv[2]})
try:
    with urllib.request.urlopen(req, timeout=120) as r:
        print("%d\t%s" % (r.status, r.read().decode()))
except urllib.error.HTTPError as e:
    print("%d\t%s" % (e.code, e.read().decode()))
except OSError as e:
    print("error: %s" % e, file=sys.stderr)
PY
}
# A member of config.json by a dotted path ("server.port"), "" when absent.
conf_member() {
  "$PY" -c 'import json, sys
v = json.load(open(sys.argv[1]))
for k in sys.argv[2].split("."):
    v = v.get(k) if isinstance(v, dict) else None
print("" if v is None else v)' "$WORK/config.json" "$1"
}
# The site of run.sh is up on the port, in install mode, and the wizard's
# database test passes on the settings it offers: the site's own MariaDB.
expect_prepared_site() {
  local port="$1" what="$2" token reply db_port
  wait_for_text "$WORK/out" "run: open http://" "$RUNNER" || fail "$what: no install address was printed"
  grep -qF "run: open http://127.0.0.1:$port/install?token=" "$WORK/out" ||
    fail "$what: the install address is not on port $port"
  token="$(sed -n "s|.*run: open http://127.0.0.1:$port/install?token=\([0-9a-f]*\).*|\1|p" "$WORK/out" | tail -n 1)"
  [ -n "$token" ] || fail "$what: no token in the install address"
  [ "$(conf_member server.port)" = "$port" ] || fail "$what: config.json holds port $(conf_member server.port), not $port"
  db_port="$(sed -n 's/^DB_PORT=//p' "$WORK/.run/mariadb/state")"
  [ -n "$db_port" ] || fail "$what: no prepared database server"
  reply="$(ask "http://127.0.0.1:$port/api/install/database-options" "$token")"
  case "$reply" in
    200*'"host":"127.0.0.1"'*) ;;
    *) fail "$what: the wizard's database settings: $reply" ;;
  esac
  case "$reply" in *"\"port\":\"$db_port\""*'"user":"tolvex"'*) ;; *) fail "$what: the wizard offers $reply, not the prepared server on $db_port" ;; esac
  reply="$(ask "http://127.0.0.1:$port/api/install/check-config" "$token")"
  case "$reply" in
    200*'"success":true'*) ;;
    *) fail "$what: the wizard's database test failed: $reply" ;;
  esac
}

# 1. Another program listens on the configured port.
port="$(free_port)"
"$PY" -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64); print("listening", flush=True)
while True: time.sleep(3600)' "$port" >"$WORK/holder" 2>&1 &
HOLDER=$!
wait_for_text "$WORK/holder" listening "$HOLDER" || { cat "$WORK/holder"; fail "the port holder did not start"; }
config "$port"
run TOLVEX_PORT=
wait "$RUNNER"
status=$?
RUNNER=""
[ "$status" -ne 0 ] || fail "run.sh exited 0 with port $port taken"
grep -qF "port $port is taken by another program" "$WORK/out" || fail "no word of the taken port"
grep -qF "bash scripts/run.sh --port" "$WORK/out" || fail "no word of the option to choose another port"
grep -q 'run: open http\|run: the site is at' "$WORK/out" && fail "reported the site as up"
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null
HOLDER=""

# 2. A free port: the site's own server is reported once it listens.
port="$(free_port)"
config "$port"
run TOLVEX_PORT=
wait_for_text "$WORK/out" "run: open http://127.0.0.1:$port/install?token=" "$RUNNER" || fail "the install address was not printed"
kill -0 "$RUNNER" 2>/dev/null || fail "run.sh ended while its server should run"
stop_run

# 3. A config.json with comments and no database: refused (a rewrite would
# lose the comments) before a database server is prepared.
printf '// mine\n{"server": {"host": "127.0.0.1", "port": 7790 /* kept */}}\n' >"$WORK/config.json"
cp "$WORK/config.json" "$WORK/config.before"
run TOLVEX_PORT=
wait "$RUNNER"
status=$?
RUNNER=""
[ "$status" -ne 0 ] || fail "run.sh accepted a config.json with comments it would have to rewrite"
grep -qF "config.json has comments" "$WORK/out" || fail "no word of the comments"
cmp -s "$WORK/config.json" "$WORK/config.before" || fail "config.json with comments was changed"
[ ! -e "$WORK/.run" ] || fail "a database server was prepared for a config.json that cannot take it"

# Without the MariaDB server programs the first runs cannot prepare one.
if ! command -v mariadb-install-db >/dev/null 2>&1 && [ ! -x /usr/bin/mariadb-install-db ]; then
  echo "run.sh: taken port reported, own start reported; database preparation skipped (no mariadb-install-db)"
  exit 77
fi

# 4. No config.json, a port from TOLVEX_PORT: the database is prepared and
# config.json written with that port.
rm -f "$WORK/config.json"
port="$(free_port)"
run TOLVEX_PORT="$port"
expect_prepared_site "$port" "TOLVEX_PORT without config.json"
[ "$(stat -c %a "$WORK/config.json")" = 600 ] || fail "config.json is not mode 0600"
pid="$(cat "$WORK/.run/mariadb/mysqld.pid")"
stop_run
kill -0 "$pid" 2>/dev/null && fail "the site's MariaDB still runs after Ctrl-C"

# 5. A first run on a config.json that holds only a port (no database
# prepared yet): the database is prepared and added, the port kept.
rm -rf "$WORK/.run"
port="$(free_port)"
printf '{"server": {"host": "127.0.0.1", "port": %s}}\n' "$port" >"$WORK/config.json"
run TOLVEX_PORT=
expect_prepared_site "$port" "config.json with only a port"
stop_run

# 6. A later run with --port (the flag wins over TOLVEX_PORT): config.json
# gets the new port, the same database server starts again.
db_port="$(sed -n 's/^DB_PORT=//p' "$WORK/.run/mariadb/state")"
port="$(free_port)"
RUN_ARGS=(--port "$port")
run TOLVEX_PORT=1
expect_prepared_site "$port" "--port on a later run"
[ "$(conf_member database.port)" = "$db_port" ] || fail "the database section changed on a later run"
stop_run

# 7. A port that is none stops the script before it builds anything.
for bad in 0 65536 abc ""; do
  RUN_ARGS=(--port "$bad")
  run TOLVEX_PORT=
  wait "$RUNNER"
  status=$?
  RUNNER=""
  [ "$status" -eq 2 ] || fail "--port '$bad' exited $status, not 2"
  grep -qF "is not a port number" "$WORK/out" || fail "--port '$bad': no word of the bad port"
done
RUN_ARGS=()

echo "run.sh: taken port reported, own start reported, first runs prepare their database on the port given"
