#!/usr/bin/env bash
# The writer's documents list (/user/documents) for a writer with 10,000
# documents (folders of 4,000, 2,500, 2,000 and 1,500; a few drafts and
# documents in review): the size and time of the first, a middle and the
# last page, then wrk on the first and the middle page (signed in, so every
# view is built) and, in the same run, nginx serving the saved first page as
# a file. Needs the TOLVEX_TEST_MYSQL_* variables of scripts/test-mariadb.sh;
# starts and stops everything itself; loopback only.
#
#   bash bench/writer_list.sh [build-dir]     (default: build-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BUILD="${1:-build-bench}"
DURATION="${BENCH_DURATION:-10s}"
THREADS="${BENCH_THREADS:-4}"
CONNS="${BENCH_CONNECTIONS:-16}"

if [ -z "${TOLVEX_TEST_MYSQL_HOST:-}" ]; then
  echo "writer_list.sh: set the TOLVEX_TEST_MYSQL_* variables (eval \"\$(bash scripts/test-mariadb.sh env)\")" >&2
  exit 2
fi
bench_build

DBNAME="tolvex_bench_list_$$"
bench_mysql
bench_workdir tolvex-bench-list template language static install migrations node_modules
mkdir -p "$WORK/cache" "$WORK/bench-static"

TOKEN="bench-writer-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
COOKIE="qm_token=$TOKEN; qm_uid=2; qm_uname=writer"
"${MY[@]}" -e "CREATE DATABASE $DBNAME CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
"${MY[@]}" "$DBNAME" < install/database.sql
"${MY[@]}" "$DBNAME" <<SQL
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, project_id)
VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1, 1);
INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);
INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time, login_token, token_expire_at)
VALUES (2, 'writer', 'Bench Writer', 'x', 'writer@example.com', 4, 1, 1714552200, SHA2('$TOKEN', 256), 4102444800);
SET SESSION max_recursive_iterations = 20000;
INSERT INTO tv_documents (project_id, title, slug, content, content_md, status, audit_status, author_id, author_name,
  published_at, created_at, updated_at)
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)
SELECT 1, CONCAT('Page ', LPAD(i, 5, '0')),
  CONCAT('guide/', CASE WHEN i <= 4000 THEN 'big' WHEN i <= 6500 THEN 'large' WHEN i <= 8500 THEN 'mid' ELSE 'small' END,
         '/page-', LPAD(i, 5, '0')),
  CONCAT('# Page ', i, '\n\nA short page of the benchmark.\n'), CONCAT('# Page ', i, '\n\nA short page of the benchmark.\n'),
  IF(i % 100 = 0, 0, 1), IF(i % 77 = 0, 0, 1), 2, 'Bench Writer', 1714552200, 1714552200, 1714552200 + i
FROM n;
SQL

TV_PORT=17788; NG_PORT=17789
cat > "$WORK/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $TV_PORT},
 "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT",
              "user": "$TOLVEX_TEST_MYSQL_USER", "password": "$TOLVEX_TEST_MYSQL_PASSWORD", "database": "$DBNAME"}}
JSON
echo installed > "$WORK/cache/install.lock"
(cd "$WORK" && exec "$OLDPWD/$BUILD/src/app/tolvex" 2>>"$WORK/server.log") &
TV_PID=$!
for _ in $(seq 1 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$TV_PORT/static/css/user_documents.css" && break
  sleep 0.1
done

LIST="http://127.0.0.1:$TV_PORT/user/documents"
curl -fs -H "Cookie: $COOKIE" "$LIST" > "$WORK/bench-static/list.html"
grep -q 'data-tv-udocs-pick' "$WORK/bench-static/list.html" || { echo "the writer's list did not show: $(tail -3 "$WORK/server.log")" >&2; exit 1; }

bench_nginx "$WORK/bench-static"

echo "one view each (curl; time to the first byte, then the whole reply):"
for q in "" "?page=100" "?page=200" "?status=draft" "?sort=title&order=asc&page=150"; do
  curl -fs -o /dev/null -H "Cookie: $COOKIE" \
    -w "  /user/documents$q: %{http_code}, %{size_download} bytes, %{time_starttransfer} s, %{time_total} s\n" "$LIST$q"
done

run() {
  local name="$1" url="$2" cookie="${3:-}"
  local out rps lat p99
  out="$(wrk -t"$THREADS" -c"$CONNS" -d"$DURATION" --latency ${cookie:+-H "Cookie: $cookie"} "$url")"
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  lat="$(awk '/^    Latency/ {print $2}' <<<"$out")"
  p99="$(awk '/^ *99%/ {print $2}' <<<"$out")"
  printf '%-32s %12s req/s   avg %8s   p99 %8s\n' "$name" "$rps" "$lat" "$p99"
}
echo "wrk -t$THREADS -c$CONNS -d$DURATION on $(nproc) cores, load average $(cut -d' ' -f1 /proc/loadavg):"
run "tolvex list, page 1" "$LIST" "$COOKIE"
run "tolvex list, page 100" "$LIST?page=100" "$COOKIE"
run "nginx, page 1 saved as a file" "http://127.0.0.1:$NG_PORT/list.html"
