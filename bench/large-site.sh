#!/usr/bin/env bash
# The document page on a site of 10,000 documents (folders of 4,000, 2,500,
# 2,000, 1,000 and 500 below one directory) with wrk: one page of the
# 4,000-document folder viewed again and again, the pages of that folder
# one after another (each view built: the kept pages hold a few hundred),
# a page of 200 entries of that folder through the tree route, and in the same run nginx
# serving the saved page's bytes as a file. Prints the page's size beside.
# Needs the TOLVEX_TEST_MYSQL_* variables of scripts/test-mariadb.sh.
#
#   bash bench/large-site.sh [build-dir]     (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BUILD="${1:-build-bench}"
DURATION="${BENCH_DURATION:-10s}"
THREADS="${BENCH_THREADS:-4}"
CONNS="${BENCH_CONNECTIONS:-64}"
: "${TOLVEX_TEST_MYSQL_HOST:?set the variables of scripts/test-mariadb.sh}"
[ -x "$BUILD/src/app/tolvex" ] || { echo "no server binary in $BUILD" >&2; exit 1; }

DBNAME="tolvex_bench_large_$$"
bench_mysql
bench_workdir tolvex-bench template language install migrations node_modules static
mkdir -p "$WORK/cache" "$WORK/html"
"${MY[@]}" -e "CREATE DATABASE $DBNAME CHARACTER SET utf8mb4"
"${MY[@]}" "$DBNAME" < install/database.sql
{
  echo "INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status) VALUES (1, 0, 'guide', 'guide', 'User Guide', 1, 1, 1, 1);"
  echo "INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);"
  echo "UPDATE tv_directories SET project_id = 1 WHERE id = 1;"
  for folder in big:4000 large:2500 mid:2000 small:1000 misc:500; do
    name="${folder%%:*}"; n="${folder##*:}"
    for start in $(seq 1 500 "$n"); do
      end=$((start + 499)); [ "$end" -gt "$n" ] && end="$n"
      printf "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at, updated_at) VALUES "
      for i in $(seq "$start" "$end"); do
        p="$(printf '%04d' "$i")"
        [ "$i" -gt "$start" ] && printf ","
        printf "(1, '%s page %s', 'guide/%s/p%s', '# %s page %s\\\\n\\\\nA short cheat sheet: one paragraph of text.\\\\n\\\\n## Usage\\\\n\\\\nRun it.\\\\n', 1, 1, 1714552200, 1714552200, 1714552200)" "$name" "$p" "$name" "$p" "$name" "$p"
      done
      echo ";"
    done
  done
} | "${MY[@]}" "$DBNAME"

TV_PORT=17788; NG_PORT=17789
cat > "$WORK/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $TV_PORT}, "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT", "user": "$TOLVEX_TEST_MYSQL_USER", "password": "$TOLVEX_TEST_MYSQL_PASSWORD", "database": "$DBNAME"}}
JSON
echo '{"app": {"homepage_mode": "redirect"}}' > "$WORK/cache/site_settings.json"
echo installed > "$WORK/cache/install.lock"
(cd "$WORK" && exec "$OLDPWD/$BUILD/src/app/tolvex" 2>>"$WORK/server.log") &
TV_PID=$!
for _ in $(seq 1 600); do
  curl -fs -o /dev/null "http://127.0.0.1:$TV_PORT/static/css/tolvex.css" && break
  sleep 0.1
done

bench_nginx "$WORK/html"

run() {
  local name="$1" url="$2" script="${3:-}"
  local out rps lat p99
  out="$(wrk -t"$THREADS" -c"$CONNS" -d"$DURATION" --latency ${script:+-s "$script"} "$url")"
  rps="$(awk '/Requests\/sec/ {print $2}' <<<"$out")"
  lat="$(awk '/^    Latency/ {print $2}' <<<"$out")"
  p99="$(awk '/^ *99%/ {print $2}' <<<"$out")"
  printf '%-34s %12s req/s   avg %8s   p99 %8s\n' "$name" "$rps" "$lat" "$p99"
}

BASE="http://127.0.0.1:$TV_PORT"
DOC="$(curl -s -o /dev/null -w '%{redirect_url}' "$BASE/guide/big/p2000")"
curl -fs "$DOC" > "$WORK/html/doc.html"
echo "document page of guide/big (4,000 documents): $(wc -c < "$WORK/html/doc.html") bytes, $(grep -o '<li>' "$WORK/html/doc.html" | wc -l) tree entries ($DOC)"
# The folder's pages by their canonical addresses, read from the tree route,
# each viewed once first (their HTML converted and cached); more pages than
# the kept views hold, so that most views in turn are built.
for offset in 0 1000 2000 3000; do
  curl -fs "$BASE/api/docs/filesystem/tree?directory=guide&subpath=big&offset=$offset&limit=1000" |
    grep -o '"url":"[^"]*"' | sed 's/"url":"//; s/"$//'
done > "$WORK/pages.txt"
sed "s|^|$BASE|" "$WORK/pages.txt" | xargs -P 8 -n 50 curl -fs > /dev/null
echo "wrk -t$THREADS -c$CONNS -d$DURATION on $(nproc) cores, $(wc -l < "$WORK/pages.txt") pages of the folder in turn"
run "tolvex document page" "$DOC"
PAGES="$WORK/pages.txt" run "tolvex folder's pages in turn" "$BASE/" bench/many-pages.lua
run "tolvex tree route, 200 entries" "$BASE/api/docs/filesystem/tree?directory=guide&subpath=big&offset=2000&limit=200"
run "nginx same bytes" "http://127.0.0.1:$NG_PORT/doc.html"
