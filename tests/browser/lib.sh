# Shared by the browser test runners (sourced, with NAME set to the test's
# name): the skip checks (exit 77, which CTest reports as a skip), a fresh database on the test MariaDB
# (TOLVEX_TEST_MYSQL_*, set by scripts/test.sh), a temporary working
# directory with the runtime tree, and a clean-up on exit.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$ROOT"

CHROMIUM="${TOLVEX_CHROMIUM:-/usr/bin/chromium}"
SKIPPED=77
if [ ! -x "$CHROMIUM" ]; then
  echo "$NAME: skipped (no chromium at $CHROMIUM)"
  exit "$SKIPPED"
fi
if [ ! -f "$ROOT/node_modules/playwright-core/package.json" ]; then
  echo "$NAME: skipped (node_modules/playwright-core missing; run npm ci)"
  exit "$SKIPPED"
fi

: "${TOLVEX_BINARY:?TOLVEX_BINARY must name the server binary}"
: "${TOLVEX_CAPTCHA_SOLVER:?TOLVEX_CAPTCHA_SOLVER must name the captcha_solve helper}"
: "${TOLVEX_TEST_MYSQL_HOST:?no test MariaDB: run eval \"\$(scripts/test-mariadb.sh start)\" first}"
: "${TOLVEX_TEST_MYSQL_PORT:?no test MariaDB}"
: "${TOLVEX_TEST_MYSQL_USER:?no test MariaDB}"
case "$TOLVEX_BINARY" in /*) ;; *) TOLVEX_BINARY="$ROOT/$TOLVEX_BINARY" ;; esac

DB="tvt_${NAME}_$$_$(date +%s)"
WORK="$(mktemp -d "/tmp/tolvex-$NAME-XXXXXX")"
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

free_port() {
  node -e 'const s=require("net").createServer();s.listen(0,"127.0.0.1",()=>{console.log(s.address().port);s.close();});'
}

# Writes config.json for $PORT and the test database; $1 is extra members
# of the top-level object (e.g. an admin section), or nothing.
write_config() {
  (umask 077; cat > "$WORK/config.json" <<JSON
{
    "server": {"host": "127.0.0.1", "port": $PORT},
    "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT",
                 "user": "$TOLVEX_TEST_MYSQL_USER", "password": "${TOLVEX_TEST_MYSQL_PASSWORD:-}",
                 "database": "$DB", "prefix": "tv_"}${1:+,
    $1}
}
JSON
  )
}

# Prints the last lines of the server log when the test failed (a test
# script that skips itself exits 77 too).
finish() {
  local status="$1"
  if [ "$status" -ne 0 ] && [ "$status" -ne "$SKIPPED" ]; then
    echo "---- server log ----"
    tail -n 60 "$WORK/server.log"
  fi
  exit "$status"
}
