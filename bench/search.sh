#!/usr/bin/env bash
# Search latency and the cost of view counting, over loopback with wrk, on
# the test MariaDB (TOLVEX_TEST_MYSQL_* of scripts/test-mariadb.sh).
#
# Seeds 10,000 published documents of realistic length (about 2 to 6 KB of
# Markdown each, with its HTML, from a vocabulary with a long tail) in one
# directory, then measures
#   1. GET /api/search for a few distinct queries in turn, 32 connections;
#   2. the document page alone, 64 connections;
#   3. the same document page while a second wrk posts views of that
#      document at 64 connections (no cookies: every view is counted).
# Starts and stops everything itself.
#
#   bash bench/search.sh [build-dir]     (default: build-bench, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BUILD="${1:-build-bench}"
DURATION="${BENCH_DURATION:-10s}"
THREADS="${BENCH_THREADS:-4}"
DOCS="${BENCH_DOCUMENTS:-10000}"
: "${TOLVEX_TEST_MYSQL_HOST:?run eval \"\$(bash scripts/test-mariadb.sh start)\" first}"

bench_build

DBNAME="tolvex_bench_search_$$"
bench_mysql
bench_workdir tolvex-bench-search template language install migrations node_modules static
mkdir -p "$WORK/cache"

"${MY[@]}" -e "CREATE DATABASE $DBNAME CHARACTER SET utf8mb4"
"${MY[@]}" "$DBNAME" < install/database.sql
echo "seeding $DOCS documents..."
python3 - "$DOCS" "$WORK/rare.txt" > "$WORK/seed.sql" <<'PY'
import random, sys
n = int(sys.argv[1])
rnd = random.Random(7)
common = ("server database index query cache page user document directory project search install upgrade backup "
          "config network storage release deploy build test monitor log error token session permission group "
          "editor markdown table image link header footer theme language plugin export import schedule report").split()
# A long tail of made-up words, so most words are rare, as in real text.
syll = ["ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "de", "gu", "ho", "ji", "wa", "xi"]
tail = sorted({"".join(rnd.choice(syll) for _ in range(rnd.randint(2, 4))) for _ in range(6000)})
# Each common word ends up in about a fifth of the documents.
def word():
    return rnd.choice(common) if rnd.random() < 0.03 else tail[min(int(rnd.paretovariate(1.1)) - 1, len(tail) - 1)]
def sentence():
    w = [word() for _ in range(rnd.randint(6, 16))]
    return w[0].capitalize() + " " + " ".join(w[1:]) + "."
def esc(s):
    return s.replace("\\", "\\\\").replace("'", "''")
print("INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) "
      "VALUES (1, 0, 'guide', 'guide', 'Guide', 1, 1, 1, 1);")
print("INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);")
print("UPDATE tv_directories SET project_id = 1 WHERE id = 1;")
# A small directory for the document page figures: the page draws its
# directory's tree, which would dominate in a directory of 10,000.
print("INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status, "
      "project_id) VALUES (2, 0, 'notes', 'notes', 'Notes', 2, 1, 0, 1, 2);")
print("INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (2, 'Notes', 'notes', 0, 2, 1);")
print("INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, "
      "updated_at) VALUES " + ",".join("(2, 'Note %d', 'notes/note-%d', '# Note %d\\n\\n%s\\n', 1, 1, 1714552200, "
                                       "1714552200, 1714552200)" % (i, i, i, esc(" ".join(sentence() for _ in range(40))))
                                       for i in range(1, 31)) + ";")
# A rare word for the queries: one that lands in a handful of documents;
# and many distinct words for a run that the kept matches do not serve.
open(sys.argv[2], "w").write(tail[150])
open(sys.argv[2] + ".many", "w").write("\n".join(tail[100:3100]) + "\n")
rows = []
for i in range(1, n + 1):
    title = " ".join(word() for _ in range(rnd.randint(2, 5))).title()
    paras = [" ".join(sentence() for _ in range(rnd.randint(2, 6))) for _ in range(rnd.randint(4, 10))]
    md = "# " + title + "\n\n" + "\n\n".join(("## " + word().title() + "\n\n" if k % 3 == 2 else "") + p
                                             for k, p in enumerate(paras)) + "\n"
    html = "".join("<p>" + p + "</p>\n" for p in paras)
    desc = sentence()
    rows.append("(1, '%s', 'guide/part-%d/page-%d', '%s', '%s', '%s', 1, 1, 1714552200, 1714552200, 1714552200)"
                % (esc(title), i % 20, i, esc(md), esc(html), esc(desc)))
    if len(rows) == 200 or i == n:
        print("INSERT INTO tv_documents (project_id, title, slug, content_md, content, description, status, "
              "audit_status, published_at, created_at, updated_at) VALUES " + ",\n".join(rows) + ";")
        rows = []
PY
"${MY[@]}" "$DBNAME" < "$WORK/seed.sql"
echo "seeded: $("${MY[@]}" -N "$DBNAME" -e "SELECT COUNT(*), ROUND(AVG(LENGTH(content_md))) FROM tv_documents")" \
  "(documents, average Markdown bytes)"

TV_PORT="${BENCH_PORT:-17788}"
cat > "$WORK/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $TV_PORT},
 "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT",
              "user": "$TOLVEX_TEST_MYSQL_USER", "password": "$TOLVEX_TEST_MYSQL_PASSWORD", "database": "$DBNAME"}}
JSON
echo installed > "$WORK/cache/install.lock"
(cd "$WORK" && exec "$OLDPWD/$BUILD/src/app/tolvex" 2>"$WORK/server.log") &
TV_PID=$!
# Up, and the search index built (its first build reads every document).
for _ in $(seq 1 100); do
  curl -fs -o /dev/null "http://127.0.0.1:$TV_PORT/api/search?q=server" && break
  sleep 0.1
done
START=$(date +%s)
until curl -fs "http://127.0.0.1:$TV_PORT/api/search?q=server" | grep -q '"success":true'; do
  (( $(date +%s) - START < 3600 )) || { echo "the search index was not built within an hour" >&2; exit 1; }
  sleep 1
done
echo "search index built in about $(( $(date +%s) - START )) s: $(du -sh "$WORK/cache/search" | cut -f1)"

# A few distinct queries in turn: one common word, two common words, a
# prefix, a rare word, three words.
RARE="$(cat "$WORK/rare.txt")"
cat > "$WORK/search.lua" <<'LUA'
local queries = {"server", "database%20index", "confi", "RARE", "deploy%20release%20backup"}
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", "/api/search?q=" .. queries[(i % #queries) + 1])
end
LUA
sed -i "s/RARE/$RARE/" "$WORK/search.lua"
# Distinct words in turn: nearly every request runs the full-text match.
cat > "$WORK/search-many.lua" <<LUA
local words = {}
for w in io.lines("$WORK/rare.txt.many") do words[#words + 1] = w end
local i = 0
request = function()
  i = i + 1
  return wrk.format("GET", "/api/search?q=" .. words[(i % #words) + 1])
end
LUA

for q in server database%20index confi "$RARE" deploy%20release%20backup; do
  printf '  %-28s %s hits\n' "q=$q" "$(curl -fs "http://127.0.0.1:$TV_PORT/api/search?q=$q" | python3 -c 'import json,sys; print(json.load(sys.stdin)["data"]["total"])')"
done

run() {
  local name="$1"; shift
  local out rps lat p99
  out="$(wrk -t"$THREADS" -d"$DURATION" --latency "$@")"
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  lat="$(awk '/^    Latency/ {print $2}' <<<"$out")"
  p99="$(awk '/^ *99%/ {print $2}' <<<"$out")"
  printf '%-40s %10s req/s   avg %8s   p99 %8s\n' "$name" "$rps" "$lat" "$p99"
}

DOC="$(curl -s -o /dev/null -w '%{redirect_url}' "http://127.0.0.1:$TV_PORT/notes/note-1.md")"
DOCID="$(basename "$(dirname "$DOC")")"
echo "document page: $(curl -fs "$DOC" | wc -c) bytes ($DOC)"
printf 'wrk.method = "POST"\nwrk.path = "/api/documents/%s/view"\n' "$DOCID" > "$WORK/view.lua"
echo "wrk -t$THREADS -d$DURATION on $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run "search, 5 queries in turn, 1 conn" -c1 -t1 -s "$WORK/search.lua" "http://127.0.0.1:$TV_PORT"
run "search, 5 queries in turn, 32 conns" -c32 -s "$WORK/search.lua" "http://127.0.0.1:$TV_PORT"
run "search, 3000 distinct rare words, 32 conns" -c32 -s "$WORK/search-many.lua" "http://127.0.0.1:$TV_PORT"
run "document page alone, 64 conns" -c64 "$DOC"
VIEWS_BEFORE="$("${MY[@]}" -N "$DBNAME" -e "SELECT view_count FROM tv_documents WHERE slug = 'notes/note-1'")"
run "views of that document, 64 conns" -c64 -s "$WORK/view.lua" "http://127.0.0.1:$TV_PORT" > "$WORK/views.txt" &
VIEWS=$!
run "document page during the views, 64 conns" -c64 "$DOC"
wait "$VIEWS"
cat "$WORK/views.txt"
echo "views counted: $(( $("${MY[@]}" -N "$DBNAME" -e "SELECT view_count FROM tv_documents WHERE slug = 'notes/note-1'") - VIEWS_BEFORE ))," \
  "view rows: $("${MY[@]}" -N "$DBNAME" -e "SELECT COUNT(*) FROM tv_document_views")"
run "document page after the views, 64 conns" -c64 "$DOC"
