#!/usr/bin/env bash
# Drives one browser test against an installed site: a throwaway server in a
# temporary working directory on a fresh database with the schema (and an
# optional seed), then the test script. Skips only when chromium or
# playwright-core is missing.
#   run-site.sh <name> <test.mjs> [seed.sql]
set -euo pipefail
NAME="$1"
TEST="$2"
SEED="${3:-}"
source "$(dirname "$0")/lib.sh"

mysql_cmd "$DB" < "$ROOT/install/database.sql"
[ -n "$SEED" ] && mysql_cmd "$DB" < "$SEED"

mkdir -p "$WORK/cache"
cat > "$WORK/cache/site_settings.json" <<'JSON'
{"language": {"default": "en", "available": ["en", "zh-cn"], "enable_switch": true}}
JSON
echo installed > "$WORK/cache/install.lock"

# True when the server process itself holds a socket listening on $PORT: a
# connection alone could reach another test's server that took the port.
server_listens() {
  local hex inodes inode
  hex="$(printf '%04X' "$PORT")"
  inodes="$(awk -v p=":$hex" '$4 == "0A" && substr($2, length($2) - 4) == p {print $10}' /proc/net/tcp /proc/net/tcp6)"
  for inode in $inodes; do
    if ls -l "/proc/$SERVER_PID/fd" 2>/dev/null | grep -q "socket:\[$inode\]"; then return 0; fi
  done
  return 1
}

# The port was free when chosen, but another process may take it before the
# server binds it; the server then exits with "Failed to start server" and
# the start is retried on a fresh port.
start_server() {
  PORT="$(free_port)"
  write_config '"admin": {"username": "siteadmin"}'
  (cd "$WORK" && exec "$TOLVEX_BINARY" >"$WORK/server.log" 2>&1) &
  SERVER_PID=$!
  # Until it listens or exits; the count only bounds a hang (three minutes
  # at least, for a sanitizer build's start on a loaded machine).
  for _ in $(seq 1 3600); do
    if server_listens; then return 0; fi
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
      wait "$SERVER_PID" 2>/dev/null || true
      SERVER_PID=""
      return 1
    fi
    sleep 0.05
  done
  echo "$NAME: the server did not listen in time:"; cat "$WORK/server.log"; exit 1
}

started=0
for _ in 1 2 3 4 5; do
  if start_server; then started=1; break; fi
  grep -q "Failed to start server" "$WORK/server.log" || break
done
if [ "$started" -ne 1 ]; then
  echo "$NAME: the server exited at start-up:"; cat "$WORK/server.log"; exit 1
fi

status=0
TOLVEX_BASE_URL="http://127.0.0.1:$PORT" TOLVEX_CHROMIUM="$CHROMIUM" node "$TEST" || status=$?
finish "$status"
