#!/usr/bin/env bash
# Drives tests/browser/install.test.mjs: a server in install mode in a
# temporary working directory, with a config.json that names an empty
# database on the test MariaDB (TOLVEX_TEST_MYSQL_*, as scripts/run.sh would
# write it), opened at the install address it prints. Skips only when
# chromium or playwright-core is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT="$(pwd)"

CHROMIUM="${TOLVEX_CHROMIUM:-/usr/bin/chromium}"
if [ ! -x "$CHROMIUM" ]; then
  echo "browser_install: skipped (no chromium at $CHROMIUM)"
  exit 0
fi
if [ ! -f "$ROOT/node_modules/playwright-core/package.json" ]; then
  echo "browser_install: skipped (node_modules/playwright-core missing; run npm ci)"
  exit 0
fi

: "${TOLVEX_BINARY:?TOLVEX_BINARY must name the server binary}"
: "${TOLVEX_CAPTCHA_SOLVER:?TOLVEX_CAPTCHA_SOLVER must name the captcha_solve helper}"
: "${TOLVEX_TEST_MYSQL_HOST:?no test MariaDB: run eval \"\$(scripts/test-mariadb.sh start)\" first}"
: "${TOLVEX_TEST_MYSQL_PORT:?no test MariaDB}"
: "${TOLVEX_TEST_MYSQL_USER:?no test MariaDB}"
case "$TOLVEX_BINARY" in /*) ;; *) TOLVEX_BINARY="$ROOT/$TOLVEX_BINARY" ;; esac

DB="tvt_install_$$_$(date +%s)"
WORK="$(mktemp -d /tmp/tolvex-browser-install-XXXXXX)"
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

# The runtime tree; static/ without fonts, so the captcha shows block glyphs.
for d in template language install migrations node_modules; do
  [ -e "$ROOT/$d" ] && ln -s "$ROOT/$d" "$WORK/$d"
done
mkdir -p "$WORK/static"
for e in "$ROOT"/static/*; do
  [ "$(basename "$e")" = "fonts" ] && continue
  ln -s "$e" "$WORK/static/$(basename "$e")"
done

PORT="$(node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});')"
(umask 077; cat > "$WORK/config.json" <<JSON
{
  "server": {"host": "127.0.0.1", "port": $PORT},
  "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT",
               "user": "$TOLVEX_TEST_MYSQL_USER", "password": "${TOLVEX_TEST_MYSQL_PASSWORD:-}",
               "database": "$DB", "prefix": "tv_"}
}
JSON
)

(cd "$WORK" && exec "$TOLVEX_BINARY" >"$WORK/server.log" 2>&1) &
SERVER_PID=$!
URL=""
for _ in $(seq 1 300); do
  URL="$(sed -n 's|.*Please visit \(http://[^ ]*/install?token=[0-9a-f]*\) .*|\1|p' "$WORK/server.log" | head -n 1)"
  if [ -n "$URL" ] && (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then break; fi
  if ! kill -0 "$SERVER_PID" 2>/dev/null; then
    echo "browser_install: the server exited at start-up:"; cat "$WORK/server.log"; exit 1
  fi
  sleep 0.05
done
[ -n "$URL" ] || { echo "browser_install: no install address in the log:"; cat "$WORK/server.log"; exit 1; }

status=0
TOLVEX_BASE_URL="http://127.0.0.1:$PORT" TOLVEX_INSTALL_URL="$URL" TOLVEX_DB_NAME="$DB" TOLVEX_CHROMIUM="$CHROMIUM" \
  node "$ROOT/tests/browser/install.test.mjs" || status=$?
if [ "$status" -ne 0 ]; then
  echo "---- server log ----"
  tail -n 60 "$WORK/server.log"
fi
exit "$status"
