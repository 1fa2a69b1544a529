#!/usr/bin/env bash
# scripts/run.sh in a throwaway tree: the repository's runtime folders linked
# in, the build and dependency steps stubbed out, the binary under test as
# its server, and a config.json of its own (no install lock: install mode,
# no database). Usage: run_sh_test.sh <tolvex binary> <python3>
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
config() { printf '{\n  "server": {"host": "127.0.0.1", "port": %s}\n}\n' "$1" >"$WORK/config.json"; }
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
run() { (cd "$WORK" && PATH="$WORK/stub:$PATH" exec bash scripts/run.sh) >"$WORK/out" 2>&1 & RUNNER=$!; }

# 1. Another program listens on the configured port.
port="$(free_port)"
"$PY" -c 'import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(64); print("listening", flush=True)
while True: time.sleep(3600)' "$port" >"$WORK/holder" 2>&1 &
HOLDER=$!
wait_for_text "$WORK/holder" listening "$HOLDER" || { cat "$WORK/holder"; fail "the port holder did not start"; }
config "$port"
run
wait "$RUNNER"
status=$?
RUNNER=""
[ "$status" -ne 0 ] || fail "run.sh exited 0 with port $port taken"
grep -qF "port $port is taken by another program" "$WORK/out" || fail "no word of the taken port"
grep -qF 'config.json ("server": {"port":' "$WORK/out" || fail "no word of the setting to change"
grep -q 'run: open http\|run: the site is at' "$WORK/out" && fail "reported the site as up"
kill "$HOLDER"
wait "$HOLDER" 2>/dev/null
HOLDER=""

# 2. A free port: the site's own server is reported once it listens.
port="$(free_port)"
config "$port"
run
wait_for_text "$WORK/out" "run: open http://127.0.0.1:$port/install?token=" "$RUNNER" || fail "the install address was not printed"
kill -0 "$RUNNER" 2>/dev/null || fail "run.sh ended while its server should run"
kill -TERM "$RUNNER"
wait "$RUNNER"
RUNNER=""
echo "run.sh: taken port reported, own start reported"
