#!/usr/bin/env bash
# Drives tests/browser/install.test.mjs: a server in install mode in a
# temporary working directory, with a config.json that names an empty
# database on the test MariaDB (TOLVEX_TEST_MYSQL_*, as scripts/run.sh would
# write it), opened at the install address it prints. Skips only when
# chromium or playwright-core is missing.
set -euo pipefail
NAME=install
source "$(dirname "$0")/lib.sh"

PORT="$(free_port)"
write_config

(cd "$WORK" && exec "$TOLVEX_BINARY" >"$WORK/server.log" 2>&1) &
SERVER_PID=$!
URL=""
# Until it listens or exits; the count only bounds a hang (three minutes at
# least, for a sanitizer build's start on a loaded machine).
for _ in $(seq 1 3600); do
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
finish "$status"
