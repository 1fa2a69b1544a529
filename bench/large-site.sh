#!/usr/bin/env bash
# Every route a large site strains, on the small site (about 270 documents)
# and the huge one (about 100,000) of the large-site fixture side by side in
# one run: two servers on two databases of the test MariaDB, each seeded in
# bulk by tolvex_seed_large_site (tests/support/large_site_fixture.h: the
# folders of 20 to 10,000 documents up to three levels deep, writers'
# drafts, reviews and the recycle bin, texts of drawn words with 2,000
# Chinese pages). For each route: the statements one request sends (the
# server's Questions counter around it, the least of five requests after
# a first one), the answer's bytes and the least time of the five. Then
# wrk on the huge site's document page and a page of its tree; then, from
# a start, the first request of each of a few public routes, each after a
# restart of the huge site's server of its own; then an idle minute of the
# huge site (the statements it sends with nobody asking).
#
# The console's keyword is measured at every length on both sites (one and
# two characters against four, Latin and Chinese), right after a batch
# status change of 5,000 documents against a moment later, and first after
# a restart against the same keyword a moment later. A fifth of the huge
# site (guide/archive/y2023 and y2024) and manual/shelves on the small one
# are rewritten in Chinese of 1,000 to 2,000 characters a page
# (bench/chinese_texts.py) before the servers start.
#
# The folders guide/shelves/* are moved into a second directory, "manual",
# before the servers start, so that a category other than the default one
# can be asked for.
#
# The test server's InnoDB buffer pool and redo log are raised for the run
# (a database of about 600 MB does not fit the test's 64 MB) and set back
# afterwards. Needs the TOLVEX_TEST_MYSQL_* variables of
# scripts/test-mariadb.sh and the seeding tool of a test build.
#
#   bash bench/large-site.sh [build-dir]     (default: build-bench)
#   SEEDER=build-test/tests/support/tolvex_seed_large_site (default)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BUILD="${1:-build-bench}"
SEEDER="${SEEDER:-build-test/tests/support/tolvex_seed_large_site}"
DURATION="${BENCH_DURATION:-10s}"
THREADS="${BENCH_THREADS:-4}"
CONNS="${BENCH_CONNECTIONS:-64}"
: "${TOLVEX_TEST_MYSQL_HOST:?set the variables of scripts/test-mariadb.sh}"
[ -x "$SEEDER" ] || { echo "no seeding tool at $SEEDER (build the test configuration)" >&2; exit 1; }
bench_build

bench_mysql
SMALL_DB="tolvex_bench_small_$$"
HUGE_DB="tolvex_bench_huge_$$"
DBNAME="$SMALL_DB"
bench_workdir tolvex-bench template language install migrations node_modules static
POOL="$("${MY[@]}" -N -e "SELECT @@innodb_buffer_pool_size")"
REDO="$("${MY[@]}" -N -e "SELECT @@innodb_log_file_size")"
LOG_OUTPUT="$("${MY[@]}" -N -e "SELECT @@log_output")"
SMALL_PID=""
restore() {
  [ -n "$SMALL_PID" ] && kill "$SMALL_PID" 2>/dev/null || true
  "${MY[@]}" -e "DROP DATABASE IF EXISTS $HUGE_DB" || true
  "${MY[@]}" -e "SET GLOBAL innodb_buffer_pool_size = $POOL; SET GLOBAL innodb_log_file_size = $REDO" || true
  "${MY[@]}" -e "SET GLOBAL general_log = 0; SET GLOBAL log_output = '$LOG_OUTPUT'" || true
  bench_cleanup
}
trap restore EXIT
"${MY[@]}" -e "SET GLOBAL innodb_buffer_pool_size = 1073741824; SET GLOBAL innodb_log_file_size = 268435456"

echo "seeding the small site..."
ASAN_OPTIONS=detect_leaks=0 "$SEEDER" small "$SMALL_DB" 2>/dev/null > "$WORK/cookies.txt"
echo "seeding the huge site..."
start=$(date +%s)
ASAN_OPTIONS=detect_leaks=0 "$SEEDER" huge "$HUGE_DB" 2>/dev/null > /dev/null
echo "  $(( $(date +%s) - start )) s, $("${MY[@]}" -N "$HUGE_DB" -e "SELECT COUNT(*) FROM tv_documents") documents," \
  "$("${MY[@]}" -N -e "SELECT ROUND(SUM(data_length + index_length) / 1048576) FROM information_schema.tables WHERE table_schema = '$HUGE_DB'") MB"
ADMIN="$(sed -n 1p "$WORK/cookies.txt")"

# A second directory, "manual", holding the folders guide/shelves/* (the
# same documents under manual/shelves/*), in both databases.
second_directory() {
  "${MY[@]}" "$1" <<SQL
INSERT INTO tv_projects (id, user_id, name, slug, visibility, category_type, directory_id, status, audit_status,
  created_at, updated_at) VALUES (2, 0, 'Manual', 'manual', 'public', 0, 2, 1, 1, UNIX_TIMESTAMP(), UNIX_TIMESTAMP());
INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status,
  project_id, created_at, updated_at) VALUES (2, 0, 'manual', 'manual', 'Manual', 2, 1, 0, 1, 2, UNIX_TIMESTAMP(), UNIX_TIMESTAMP());
UPDATE tv_documents SET project_id = 2, slug = CONCAT('manual/', SUBSTRING(slug, 7)) WHERE slug LIKE 'guide/shelves/%';
UPDATE tv_directories d SET document_count = (SELECT COUNT(*) FROM tv_documents WHERE project_id = d.project_id);
SQL
}
second_directory "$SMALL_DB"; second_directory "$HUGE_DB"

# Chinese pages of real length (3 to 6 KB each).
chinese_texts() {
  "${MY[@]}" -N "$1" -e "SELECT id FROM tv_documents WHERE $2 ORDER BY id" | python3 bench/chinese_texts.py |
    "${MY[@]}" "$1"
}
start=$(date +%s)
chinese_texts "$SMALL_DB" "slug LIKE 'manual/shelves/%'"
chinese_texts "$HUGE_DB" "slug LIKE 'guide/archive/y2023/%' OR slug LIKE 'guide/archive/y2024/%'"
echo "  Chinese texts written in $(( $(date +%s) - start )) s; the huge site's texts:" \
  "$("${MY[@]}" -N "$HUGE_DB" -e "SELECT CONCAT(ROUND(SUM(LENGTH(content)) / 1048576), ' MB, of it Chinese ',
    ROUND(SUM(CASE WHEN slug LIKE 'guide/archive/y2023/%' OR slug LIKE 'guide/archive/y2024/%' THEN LENGTH(content)
    ELSE 0 END) / 1048576), ' MB') FROM tv_documents")"

# MariaDB's Questions counter, and what one reading of it adds to it.
questions() { "${MY[@]}" -N -e "SHOW GLOBAL STATUS LIKE 'Questions'" | awk '{print $2}'; }
q0="$(questions)"; READING=$(( $(questions) - q0 ))

# One server per site, each in a working directory of its own.
serve() {
  local dir="$1" port="$2" db="$3"
  mkdir -p "$dir/cache"
  local d
  for d in template language install migrations node_modules static; do
    [ -e "$d" ] && ln -sfn "$PWD/$d" "$dir/$d"
  done
  cat > "$dir/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $port}, "admin": {"username": "siteadmin"},
 "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT", "user": "$TOLVEX_TEST_MYSQL_USER", "password": "$TOLVEX_TEST_MYSQL_PASSWORD", "database": "$db"}}
JSON
  echo '{"language": {"default": "en", "available": ["en", "zh-cn"], "enable_switch": true}}' > "$dir/cache/site_settings.json"
  echo installed > "$dir/cache/install.lock"
  (cd "$dir" && exec "$OLDPWD/$BUILD/src/app/tolvex" 2>>"$dir/server.log") &
}
# The first loopback port from $1 on that nobody listens on. Another run
# of a benchmark may hold fixed ones (and its answers are not ours), so
# this run's ports start from a base of its own.
free_port() {
  local p="$1"
  while (: <"/dev/tcp/127.0.0.1/$p") 2>/dev/null; do p=$((p + 1)); done
  echo "$p"
}
PORTS=$((20000 + $$ % 4000 * 10))
SMALL_PORT="$(free_port $PORTS)"; HUGE_PORT="$(free_port $((SMALL_PORT + 1)))"; NG_PORT="$(free_port $((HUGE_PORT + 1)))"
serve "$WORK/small" "$SMALL_PORT" "$SMALL_DB"; SMALL_PID=$!
serve "$WORK/huge" "$HUGE_PORT" "$HUGE_DB"; TV_PID=$!
# Ready once its tree holds the vast folder (the builder's first build)
# and its search index answers (the index's first build).
for port in $SMALL_PORT $HUGE_PORT; do
  for _ in $(seq 1 1200); do
    kill -0 "$SMALL_PID" && kill -0 "$TV_PID" || { tail -n 3 "$WORK"/*/server.log >&2; exit 1; }
    curl -fs "http://127.0.0.1:$port/api/docs/filesystem/tree?directory=guide&subpath=vast&limit=1" 2>/dev/null |
      grep -q '"total":[1-9]' && break
    sleep 0.1
  done
  for _ in $(seq 1 600); do
    curl -s "http://127.0.0.1:$port/api/search?q=install" 2>/dev/null | grep -q '"success":true' && break
    sleep 0.5
  done
done
# The console's keyword indexes of the huge site (a first build logs what
# it read; the small site's are built within its first keyword view).
for index in "console search index" "console short keyword index"; do
  for _ in $(seq 1 1800); do
    grep -q "\[$index\] .* documents indexed" "$WORK/huge/server.log" && break
    sleep 0.5
  done
  grep "\[$index\] .* documents indexed" "$WORK/huge/server.log" | tail -n 1 | sed 's/^/  /'
done

# The statements sent to the database while one request is answered: the
# server's Questions counter before and after (less what a reading itself
# adds: the client's own statements, counted once below while no server
# runs), the least of five, so that a builder's work in between does not
# count.
measure() {
  local port="$1" target="$2" best_q="" best_t="" bytes="" q0 q1 out t n
  curl -s -o /dev/null -H "Cookie: $ADMIN" "http://127.0.0.1:$port$target" || true
  for _ in 1 2 3 4 5; do
    q0="$(questions)"
    out="$(curl -s -o "$WORK/answer" -w '%{http_code} %{time_total}' -H "Cookie: $ADMIN" "http://127.0.0.1:$port$target")"
    q1="$(questions)"
    n=$((q1 - q0 - READING))
    t="${out#* }"
    bytes="$(wc -c < "$WORK/answer")"
    if [ -z "$best_q" ] || [ "$n" -lt "$best_q" ]; then best_q="$n"; fi
    if [ -z "$best_t" ] || awk "BEGIN {exit !($t < $best_t)}"; then best_t="$t"; fi
  done
  printf '%s %s %s %s' "${out%% *}" "$best_q" "$bytes" "$(awk "BEGIN {printf \"%.0f\", $best_t * 1000}")"
}

# A document of the site, its public address from the read API.
doc_url() {
  "${MY[@]}" -N "$2" -e "SELECT short_id FROM tv_documents WHERE slug = '$3'" | {
    read -r sid
    local slug="$3"
    echo "/${slug%/*}/$sid/${slug##*/}"
  }
}
last_page() { echo $(( ($("${MY[@]}" -N "$1" -e "SELECT COUNT(*) FROM tv_documents WHERE audit_status = 1 AND status >= 0") + 19) / 20 )); }
DRAFT_SMALL="$("${MY[@]}" -N "$SMALL_DB" -e "SELECT MIN(id) FROM tv_documents WHERE status = 0")"
DRAFT_HUGE="$("${MY[@]}" -N "$HUGE_DB" -e "SELECT MIN(id) FROM tv_documents WHERE status = 0")"
LAST_SMALL="$(last_page "$SMALL_DB")"; LAST_HUGE="$(last_page "$HUGE_DB")"

# name | target on the small site | target on the huge one. The rare word
# (a made-up one) stands in 3 of the small site's documents and 253 of the
# huge one's, so both searches read hits; the Chinese word only in the
# huge one's.
routes() {
  local ds dh
  ds="$(doc_url x "$SMALL_DB" guide/vast/p0001)"; dh="$(doc_url x "$HUGE_DB" guide/vast/p0001)"
  cat <<ROUTES
home|/|/
folder page|/guide/vast|/guide/vast
document page|$ds|$dh
tree of a folder|/api/docs/filesystem/tree?directory=guide&subpath=vast&limit=200|/api/docs/filesystem/tree?directory=guide&subpath=vast&limit=200
search, common word|/api/search?q=configuration|/api/search?q=configuration
search, rare word|/api/search?q=sornurzanin|/api/search?q=sornurzanin
search, Chinese word|/api/search?q=%E8%B0%83%E5%BA%A6|/api/search?q=%E8%B0%83%E5%BA%A6
latest documents|/api/documents/latest|/api/documents/latest
console dashboard|/admin|/admin
console list, first page|/admin/documents|/admin/documents
console list, middle page|/admin/documents?page=$((LAST_SMALL / 2))|/admin/documents?page=$((LAST_HUGE / 2))
console list, last page|/admin/documents?page=$LAST_SMALL|/admin/documents?page=$LAST_HUGE
console list by title, last page|/admin/documents?sort=title&order=asc&page=$LAST_SMALL|/admin/documents?sort=title&order=asc&page=$LAST_HUGE
console keyword, common word|/admin/documents?keyword=configuration|/admin/documents?keyword=configuration
console keyword, rare word|/admin/documents?keyword=sornurzanin|/admin/documents?keyword=sornurzanin
console directory tree|/admin/directory-tree|/admin/directory-tree
editor, new document|/user/document_edit|/user/document_edit
editor, a draft|/user/document_edit?id=$DRAFT_SMALL|/user/document_edit?id=$DRAFT_HUGE
ROUTES
}

echo; echo "load average before the table: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '\n%-34s | %27s | %27s\n' "route" "small site ($("${MY[@]}" -N "$SMALL_DB" -e "SELECT COUNT(*) FROM tv_documents"))" \
  "huge site ($("${MY[@]}" -N "$HUGE_DB" -e "SELECT COUNT(*) FROM tv_documents"))"
printf '%-34s | %5s %5s %8s %6s | %5s %5s %8s %6s\n' "" "code" "stmts" "bytes" "ms" "code" "stmts" "bytes" "ms"
routes | while IFS='|' read -r name small huge; do
  read -r sc sq sb st <<<"$(measure $SMALL_PORT "$small")"
  read -r hc hq hb ht <<<"$(measure $HUGE_PORT "$huge")"
  printf '%-34s | %5s %5s %8s %6s | %5s %5s %8s %6s\n' "$name" "$sc" "$sq" "$sb" "$st" "$hc" "$hq" "$hb" "$ht"
done

# The console's keyword at every length, on both sites: the documents the
# list counts, the statements and the least time of five (as above), and
# whether the page said its index was catching up or being built.
hits() { sed -n 's/.*tv-docs-count">\([0-9]*\)<.*/\1/p' "$WORK/answer" | head -n 1; }
notice() {
  local n
  n="$(sed -n 's/.*data-docs-keyword-index="\([a-z-]*\)".*/\1/p' "$WORK/answer" | head -n 1)"
  echo "${n:--}"
}
echo
echo "the console's keyword at every length (load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-34s | %7s %5s %6s %11s | %7s %5s %6s %11s\n' "keyword" "hits" "stmts" "ms" "index" "hits" "stmts" "ms" "index"
while IFS='|' read -r name word; do
  target="/admin/documents?keyword=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$word")"
  read -r _ sq _ st <<<"$(measure $SMALL_PORT "$target")"; sh="$(hits)"; sn="$(notice)"
  read -r _ hq _ ht <<<"$(measure $HUGE_PORT "$target")"; hh="$(hits)"; hn="$(notice)"
  printf '%-34s | %7s %5s %6s %11s | %7s %5s %6s %11s\n' "$name" "$sh" "$sq" "$st" "$sn" "$hh" "$hq" "$ht" "$hn"
done <<KEYWORDS
one character, Latin (q)|q
one character, Chinese (山)|山
two characters, Latin (ui)|ui
two characters, Latin (io)|io
two characters, Chinese (山坡)|山坡
two characters, Chinese (组件)|组件
three characters, Latin (uil)|uil
four characters, Latin (buil)|buil
four characters, Chinese (配置服务)|配置服务
four characters, Chinese (组件缓存)|组件缓存
a rare word (sornurzanin)|sornurzanin
KEYWORDS

# wrk on the huge site: one document page again and again, and a page of
# 200 entries of its 10,000-document folder through the tree route; nginx
# serving the document page's bytes for comparison.
mkdir -p "$WORK/html"
BASE="http://127.0.0.1:$HUGE_PORT"
DOC="$(doc_url x "$HUGE_DB" guide/archive/y2022/p5000)"
curl -fs "$BASE$DOC" > "$WORK/html/doc.html"
bench_nginx "$WORK/html"
run() {
  local name="$1" url="$2" out
  out="$(wrk -t"$THREADS" -c"$CONNS" -d"$DURATION" --latency "$url")"
  printf '%-34s %12s req/s   avg %8s   p99 %8s\n' "$name" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '/^    Latency/ {print $2}' <<<"$out")" "$(awk '/^ *99%/ {print $2}' <<<"$out")"
}
echo
echo "wrk -t$THREADS -c$CONNS -d$DURATION on $(nproc) cores, the huge site"
run "document page" "$BASE$DOC"
run "tree route, 200 entries" "$BASE/api/docs/filesystem/tree?directory=guide&subpath=archive/y2022&offset=5000&limit=200"
run "nginx same bytes" "http://127.0.0.1:$NG_PORT/doc.html"

# From a start: the huge site's server stopped and started again on the
# same working directory (its ./cache kept: rendered pages, search index),
# and the first request of one route timed, each route after a start of
# its own. Ready means the server answers (a static file, which asks the
# database nothing), not that its builders have finished. The statements
# are all the database received during the request, the builders' too.
restart_huge() {
  kill "$TV_PID"
  wait "$TV_PID" 2>/dev/null || true
  local t0
  t0=$(date +%s%N)
  serve "$WORK/huge" "$HUGE_PORT" "$HUGE_DB"; TV_PID=$!
  until curl -fs -o /dev/null "$BASE/static/css/admin-categories.css"; do
    kill -0 "$TV_PID" || { tail -n 3 "$WORK/huge/server.log" >&2; exit 1; }
    sleep 0.02
  done
  READY_MS=$(( ($(date +%s%N) - t0) / 1000000 ))
}
first_request() {
  local name="$1" target="$2" q0 q1 out
  restart_huge
  q0="$(questions)"
  out="$(curl -s -o "$WORK/answer" -w '%{http_code} %{time_total}' "$BASE$target")"
  q1="$(questions)"
  printf '%-34s | %5s %10s %8s %8s %8s\n' "$name" "${out%% *}" "$READY_MS" "$((q1 - q0 - READING))" \
    "$(wc -c < "$WORK/answer")" "$(awk "BEGIN {printf \"%.0f\", ${out#* } * 1000}")"
}
echo
echo "from a start, the huge site (a restart before each route; load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-34s | %5s %10s %8s %8s %8s\n' "first request" "code" "ready ms" "stmts" "bytes" "ms"
MANUAL_DOC="$(doc_url x "$HUGE_DB" manual/shelves/s40/p0050)"
while IFS='|' read -r name target; do first_request "$name" "$target"; done <<FIRST
home|/
folder of 10,000 documents|/guide/archive/y2022
that folder's tree, 200 entries|/api/docs/filesystem/tree?directory=guide&subpath=archive/y2022&limit=200
document page in that folder|$DOC
another category's landing page|/manual
a document of another category|$MANUAL_DOC
search, common word|/api/search?q=configuration
FIRST

# The console's keyword on the huge site right after a batch status change
# of 5,000 documents (the console's own batch, withdrawn and then published
# again) against the same keyword once both indexes have caught up, and
# the first keyword after a restart against the same keyword a moment
# later: one request each, its time and what the page said of its index.
one_keyword() {
  local word="$1" out
  out="$(curl -s -o "$WORK/answer" -w '%{time_total}' -H "Cookie: $ADMIN" \
    "$BASE/admin/documents?keyword=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$word")")"
  printf '%s %s %s' "$(hits)" "$(awk "BEGIN {printf \"%.0f\", $out * 1000}")" "$(notice)"
}
# Until a keyword's page says nothing of its index (at most two minutes).
caught_up() {
  for _ in $(seq 1 240); do
    one_keyword "$1" >/dev/null
    [ "$(notice)" = "-" ] && return 0
    sleep 0.5
  done
}
batch_status() {
  local token ids
  token="$(curl -s -H "Cookie: $ADMIN" "$BASE/admin" | sed -n 's/.*name="csrf-token" content="\([^"]*\)".*/\1/p')"
  ids="$("${MY[@]}" -N "$HUGE_DB" -e "SELECT id FROM tv_documents WHERE slug LIKE 'guide/archive/y2021/%' ORDER BY id
    LIMIT 5000" | paste -sd,)"
  curl -s -o /dev/null -w '%{http_code} %{time_total}' -X POST -H "Cookie: $ADMIN" -H "X-CSRF-Token: $token" \
    -H 'Content-Type: application/json' -d "{\"ids\": [$ids], \"status\": $1}" "$BASE/admin/document-batch-status"
}
echo
echo "the console's keyword after a batch and after a start, the huge site (load average $(cut -d' ' -f1-3 /proc/loadavg))"
printf '%-44s | %7s %6s %11s\n' "request" "hits" "ms" "index"
while read -r status word; do
  caught_up "$word"
  answer="$(batch_status "$status")"
  read -r h t n <<<"$(one_keyword "$word")"
  printf '%-44s | %7s %6s %11s\n' "$word, right after a batch (status $status)" "$h" "$t" "$n"
  caught_up "$word"
  read -r h t n <<<"$(one_keyword "$word")"
  printf '%-44s | %7s %6s %11s\n' "$word, once caught up" "$h" "$t" "$n"
  echo "  (the batch answered ${answer% *} in $(awk "BEGIN {printf \"%.0f\", ${answer#* } * 1000}") ms)"
done <<BATCHES
0 ui
0 buil
1 山坡
1 组件缓存
BATCHES
for word in ui 山坡 buil 组件缓存; do
  restart_huge
  read -r h t n <<<"$(one_keyword "$word")"
  printf '%-44s | %7s %6s %11s\n' "$word, first after a start (ready $READY_MS ms)" "$h" "$t" "$n"
  read -r h t n <<<"$(one_keyword "$word")"
  printf '%-44s | %7s %6s %11s\n' "$word, the next request" "$h" "$t" "$n"
done
echo "  the indexes on disk: $(du -m "$WORK/huge/cache/search/console.sqlite3" | cut -f1) MB (trigrams)," \
  "$(du -m "$WORK/huge/cache/search/console-short.sqlite3" | cut -f1) MB (characters and pairs)"

# An idle minute: the small site's server stopped, the huge one left
# until the database has had no statement for 3 s (at most a minute),
# then 60 s with nobody asking; MariaDB's general log names what came.
kill "$SMALL_PID"; wait "$SMALL_PID" 2>/dev/null || true; SMALL_PID=""
for _ in $(seq 1 20); do
  q0="$(questions)"; sleep 3; q1="$(questions)"
  [ $((q1 - q0)) -le "$READING" ] && break
done
"${MY[@]}" -e "SET GLOBAL log_output = 'TABLE'; TRUNCATE mysql.general_log; SET GLOBAL general_log = 1"
q0="$(questions)"
sleep 60
q1="$(questions)"
"${MY[@]}" -e "SET GLOBAL general_log = 0"
echo
echo "an idle minute, the huge site: $((q1 - q0 - READING)) statements in 60 s"
sent="$("${MY[@]}" -N -e "SELECT COUNT(*), LEFT(REGEXP_REPLACE(argument, '\\\\s+', ' '), 100) FROM mysql.general_log
  WHERE command_type IN ('Query', 'Execute') AND argument NOT LIKE '%general_log%'
    AND argument NOT LIKE 'SHOW GLOBAL STATUS%' GROUP BY 2 ORDER BY 1 DESC LIMIT 20")"
echo "${sent:-(none in the general log)}" | sed 's/^/  /'
