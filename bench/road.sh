#!/usr/bin/env bash
# Throughput and latency of the request road over loopback with wrk:
# a small static CSS file, the plain-text /news route, the home page (portal
# mode with a few directories, and in redirect mode), the 404 page and a
# document page of about 17 KB of HTML in a directory of 300 documents (once
# as repeated views, once with a query of its own per request so that every
# view is built, and both again for a signed-in reader), and in the same run
# nginx serving the same static file and a static HTML file of the same size.
# Starts and stops everything itself; loopback only. With the
# TOLVEX_TEST_MYSQL_* variables of scripts/test-mariadb.sh set, the server
# runs on a seeded MariaDB database, otherwise on SQLite.
#
#   bash bench/road.sh [build-dir]     (default: build-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BUILD="${1:-build-bench}"
DURATION="${BENCH_DURATION:-10s}"
THREADS="${BENCH_THREADS:-4}"
CONNS="${BENCH_CONNECTIONS:-64}"

bench_build

bench_workdir tolvex-bench template language install migrations node_modules
mkdir -p "$WORK/cache" "$WORK/bench-static/css"
# A small stylesheet of about 2 KB.
CSS="$(printf 'body{margin:0;font-family:system-ui,sans-serif;color:#1f2937}%.0s\n' $(seq 1 32))"
printf '%s' "$CSS" > "$WORK/bench-static/css/bench.css"
# The server's static tree is a copy, so the benchmark file never lands in the repository.
mkdir -p "$WORK/static/css"
[ -d static ] && cp -r static/. "$WORK/static/"
cp "$WORK/bench-static/css/bench.css" "$WORK/static/css/bench.css"

TV_PORT=17778; NG_PORT=17779
SEED="INSERT INTO tv_directories (parent_id, path_prefix, slug, name, description, sort_order, visible, is_default, status) VALUES
  (0, 'guide', 'guide', 'Getting started', 'Install, configure and publish.', 1, 1, 1, 1),
  (0, 'api', 'api', 'API reference', 'Every endpoint with examples.', 2, 1, 0, 1),
  (0, 'ops', 'ops', 'Operations', 'Backups, upgrades and monitoring.', 3, 1, 0, 1),
  (0, 'handbook', 'handbook', 'Handbook', 'How the team works.', 4, 1, 0, 1);"
READER_TOKEN="bench-reader-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
READER_COOKIE="qm_token=$READER_TOKEN; qm_uid=2; qm_uname=reader"
if [ -n "${TOLVEX_TEST_MYSQL_HOST:-}" ]; then
  DBNAME="tolvex_bench_$$"
  bench_mysql
  "${MY[@]}" -e "CREATE DATABASE $DBNAME CHARACTER SET utf8mb4"
  "${MY[@]}" "$DBNAME" < install/database.sql
  "${MY[@]}" "$DBNAME" -e "$SEED"
  # The guide directory's site project with 300 documents in 10 folders and
  # one long document (about 17 KB once rendered).
  {
    echo "INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);"
    echo "UPDATE tv_directories SET project_id = 1 WHERE id = 1;"
    for i in $(seq 1 300); do
      echo "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at) VALUES (1, 'Page $i', 'guide/part-$((i % 10))/page-$i', '# Page $i\n\nShort text.\n', 1, 1, 1714552200, 1714552200, 1714552200);"
    done
    printf "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at) VALUES (1, 'Long page', 'guide/part-0/long', '"
    for i in $(seq 1 60); do printf '## Section %s\n\nThis paragraph explains one step of the set-up with **some** emphasis, a [link](https://example.org/) and \x60code\x60 so the renderer has work.\n\n' "$i"; done
    echo "', 1, 1, 1714552200, 1714552200, 1714552200);"
    # The directory's default document, where the home page in redirect mode leads.
    echo "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at) VALUES (1, 'Welcome', 'guide/index', '# Welcome\n\nStart here.\n', 1, 1, 1714552200, 1714552200, 1714552200);"
    # A signed-in reader (group 4) with a session; the row keeps only the
    # token's SHA-256.
    echo "INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, login_token, token_expire_at) VALUES (2, 'reader', 'Bench Reader', 'x', 'reader@example.com', 4, 1, 1714552200, SHA2('$READER_TOKEN', 256), 4102444800);"
  } | "${MY[@]}" "$DBNAME"
  DB_JSON="{\"type\": \"mysql\", \"host\": \"$TOLVEX_TEST_MYSQL_HOST\", \"port\": \"$TOLVEX_TEST_MYSQL_PORT\", \"user\": \"$TOLVEX_TEST_MYSQL_USER\", \"password\": \"$TOLVEX_TEST_MYSQL_PASSWORD\", \"database\": \"$DBNAME\"}"
  DB_KIND="MariaDB"
else
  DB_JSON='{"type": "sqlite", "database": "./data/bench.db"}'
  DB_KIND="SQLite (no directories)"
fi
cat > "$WORK/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $TV_PORT}, "database": $DB_JSON}
JSON
echo '{"app": {"homepage_mode": "portal"}}' > "$WORK/cache/site_settings.json"
echo installed > "$WORK/cache/install.lock"
start_tolvex() {
  (cd "$WORK" && exec "$OLDPWD/$BUILD/src/app/tolvex" 2>>"$WORK/server.log") &
  TV_PID=$!
  for _ in $(seq 1 100); do
    curl -fs -o /dev/null "http://127.0.0.1:$TV_PORT/static/css/bench.css" && return 0
    sleep 0.1
  done
}
start_tolvex

bench_nginx "$WORK/bench-static"

run() {
  local name="$1" url="$2" script="${3:-}" cookie="${4:-}"
  local out
  out="$(wrk -t"$THREADS" -c"$CONNS" -d"$DURATION" --latency ${script:+-s "$script"} ${cookie:+-H "Cookie: $cookie"} "$url")"
  local rps lat p99
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  lat="$(awk '/^    Latency/ {print $2}' <<<"$out")"
  p99="$(awk '/^ *99%/ {print $2}' <<<"$out")"
  printf '%-28s %12s req/s   avg %8s   p99 %8s\n' "$name" "$rps" "$lat" "$p99"
}

echo "wrk -t$THREADS -c$CONNS -d$DURATION on $(nproc) cores, database: $DB_KIND"
run "tolvex static css" "http://127.0.0.1:$TV_PORT/static/css/bench.css"
run "nginx static css" "http://127.0.0.1:$NG_PORT/css/bench.css"
run "tolvex /news" "http://127.0.0.1:$TV_PORT/news"
run "tolvex home (portal)" "http://127.0.0.1:$TV_PORT/"
run "tolvex 404 page" "http://127.0.0.1:$TV_PORT/no/such/page"
if [ "$DB_KIND" = "MariaDB" ]; then
  DOC="$(curl -s -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$TV_PORT/guide/part-0/long.md")"
  curl -fs "$DOC" > "$WORK/bench-static/doc.html"
  echo "document page: $(wc -c < "$WORK/bench-static/doc.html") bytes ($DOC)"
  run "tolvex document page" "$DOC"
  run "tolvex doc page, each built" "$DOC" bench/unique-query.lua
  SIGNED_IN_PAGE="$(curl -fs -H "Cookie: $READER_COOKIE" "$DOC" || true)"
  if [[ "$SIGNED_IN_PAGE" == *"Bench Reader"* ]]; then
    run "tolvex doc page, signed in" "$DOC" "" "$READER_COOKIE"
    run "tolvex signed in, each built" "$DOC" bench/unique-query.lua "$READER_COOKIE"
  else
    echo "signed-in reader not recognised: signed-in rows skipped"
  fi
  run "nginx same-size html" "http://127.0.0.1:$NG_PORT/doc.html"
  # The home page in redirect mode: the same server restarted on the setting.
  kill "$TV_PID" 2>/dev/null || true
  wait "$TV_PID" 2>/dev/null || true
  echo '{"app": {"homepage_mode": "redirect"}}' > "$WORK/cache/site_settings.json"
  start_tolvex
  run "tolvex home (redirect)" "http://127.0.0.1:$TV_PORT/"
fi
