#!/usr/bin/env bash
# Drives tests/browser/site_pages.test.mjs: starts a throwaway server in a temporary
# working directory against a fresh database on the test MariaDB
# (TOLVEX_TEST_MYSQL_*, set by scripts/test.sh), runs the browser test and
# cleans up. Skips only when chromium or playwright-core is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$(pwd)"

CHROMIUM="${TOLVEX_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$CHROMIUM" ]; then
  echo "browser_site_pages: skipped (no chromium at $CHROMIUM)"
  exit 0
fi
if [ ! -f "$ROOT/node_modules/playwright-core/package.json" ]; then
  echo "browser_site_pages: skipped (node_modules/playwright-core missing; run npm ci)"
  exit 0
fi

: "${TOLVEX_BINARY:?TOLVEX_BINARY must name the server binary}"
: "${TOLVEX_CAPTCHA_SOLVER:?TOLVEX_CAPTCHA_SOLVER must name the captcha_solve helper}"
: "${TOLVEX_TEST_MYSQL_HOST:?no test MariaDB: run eval \"\$(scripts/test-mariadb.sh start)\" first}"
: "${TOLVEX_TEST_MYSQL_PORT:?no test MariaDB}"
: "${TOLVEX_TEST_MYSQL_USER:?no test MariaDB}"
case "$TOLVEX_BINARY" in /*) ;; *) TOLVEX_BINARY="$ROOT/$TOLVEX_BINARY" ;; esac

DB="tvt_browser_$$_$(date +%s)"
WORK="$(mktemp -d /tmp/tolvex-browser-XXXXXX)"
SERVER_PID=""
mysql_cmd() {
  MYSQL_PWD="${TOLVEX_TEST_MYSQL_PASSWORD:-}" mariadb --protocol=TCP -h "$TOLVEX_TEST_MYSQL_HOST" \
    -P "$TOLVEX_TEST_MYSQL_PORT" -u "$TOLVEX_TEST_MYSQL_USER" "$@"
}
cleanup() {
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  mysql_cmd -e "DROP DATABASE IF EXISTS \`$DB\`" >/dev/null 2>&1 || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mysql_cmd -e "CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
mysql_cmd "$DB" < "$ROOT/install/database.sql"
# The configured administrator (group 1) with a legacy MD5 password, which
# the first sign-in replaces by a bcrypt hash.
ADMIN_MD5="$(printf '%s' 'Admin#Pass1' | md5sum | cut -d' ' -f1)"
mysql_cmd "$DB" -e "INSERT INTO tv_users (username, nickname, password, email, gid, status, reg_time)
  VALUES ('siteadmin', 'Site admin', '$ADMIN_MD5', 'admin@example.com', 1, 1, UNIX_TIMESTAMP());
  INSERT INTO tv_documents (title, slug, status, audit_status, view_count, like_count, updated_at)
  VALUES ('Getting started', 'start', 1, 1, 42, 3, UNIX_TIMESTAMP()),
         ('Release notes', 'notes', 1, 0, 7, 0, UNIX_TIMESTAMP() - 3600),
         ('Draft outline', 'outline', 0, 0, 0, 0, UNIX_TIMESTAMP() - 7200);"

# The runtime tree; static/ without fonts, so the captcha shows block glyphs.
for d in template language install migrations node_modules; do
  [ -e "$ROOT/$d" ] && ln -s "$ROOT/$d" "$WORK/$d"
done
mkdir -p "$WORK/static" "$WORK/cache"
for e in "$ROOT"/static/*; do
  [ "$(basename "$e")" = "fonts" ] && continue
  ln -s "$e" "$WORK/static/$(basename "$e")"
done

cat > "$WORK/cache/site_settings.json" <<'JSON'
{"language": {"default": "en", "available": ["en", "zh-cn"], "enable_switch": true}}
JSON
echo installed > "$WORK/cache/install.lock"

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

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
  cat > "$WORK/config.json" <<JSON
{
    "server": {"host": "127.0.0.1", "port": $PORT},
    "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT",
                 "user": "$TOLVEX_TEST_MYSQL_USER", "password": "${TOLVEX_TEST_MYSQL_PASSWORD:-}",
                 "database": "$DB", "prefix": "tv_"},
    "admin": {"username": "siteadmin"}
}
JSON
  (cd "$WORK" && exec "$TOLVEX_BINARY" >"$WORK/server.log" 2>&1) &
  SERVER_PID=$!
  for _ in $(seq 1 300); do
    if server_listens; then return 0; fi
    if ! kill -0 "$SERVER_PID" 2>/dev/null; then
      wait "$SERVER_PID" 2>/dev/null || true
      SERVER_PID=""
      return 1
    fi
    sleep 0.05
  done
  echo "browser_site_pages: the server did not listen in time:"; cat "$WORK/server.log"; exit 1
}

started=0
for _ in 1 2 3 4 5; do
  if start_server; then started=1; break; fi
  grep -q "Failed to start server" "$WORK/server.log" || break
done
if [ "$started" -ne 1 ]; then
  echo "browser_site_pages: the server exited at start-up:"; cat "$WORK/server.log"; exit 1
fi

status=0
TOLVEX_BASE_URL="http://127.0.0.1:$PORT" TOLVEX_CHROMIUM="$CHROMIUM" \
  node "$ROOT/tests/browser/site_pages.test.mjs" || status=$?
if [ "$status" -ne 0 ]; then
  echo "---- server log ----"
  tail -n 50 "$WORK/server.log"
fi
exit "$status"
