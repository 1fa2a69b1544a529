#!/usr/bin/env bash
# The disk reserve on a small volume, on the real server: its working
# directory (./cache with the two indexes of texts and the HTML cache, and
# the file store) on a tmpfs of 512 MiB with a reserve of 64 MiB
# (config.json's disk_reserve); the database outside it, on the test
# MariaDB. Four free accounts save drafts of 3 MiB of Markdown (the Node.js
# documentation of /usr/share/doc, a different stretch each) at once until
# each is refused. Then the server stops, the indexes are deleted and it
# starts again, building them from nothing. All the while the volume's
# free space is sampled every 20 ms; the table gives the least of it, the
# drafts saved, what the derived data holds, and whether the pages still
# answer. Needs root (mount), the TOLVEX_TEST_MYSQL_* variables of
# scripts/test-mariadb.sh, curl, python3, sqlite3 and the mariadb client.
#
#   bash bench/disk-reserve.sh [build-dir]     (default: build-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BUILD="${1:-build-bench}"
VOLUME_MIB="${VOLUME_MIB:-512}"
RESERVE_MIB="${RESERVE_MIB:-64}"
DRAFT_MIB="${DRAFT_MIB:-3}"
ACCOUNTS=4
: "${TOLVEX_TEST_MYSQL_HOST:?set the variables of scripts/test-mariadb.sh}"
[ "$(id -u)" = 0 ] || { echo "mounting the volume needs root" >&2; exit 1; }
bench_build
bench_mysql

DBNAME="tolvex_bench_disk_$$"
VOL="$(mktemp -d /tmp/tolvex-volume-XXXXXX)"
mount -t tmpfs -o "size=${VOLUME_MIB}m,mode=0755" tmpfs "$VOL"
WORK="$VOL/site"
mkdir -p "$WORK/cache" "$WORK/filestore"
SAMPLER_PID=""
TV_PID=""
cleanup() {
  [ -n "$SAMPLER_PID" ] && kill "$SAMPLER_PID" 2>/dev/null || true
  [ -n "$TV_PID" ] && kill "$TV_PID" 2>/dev/null || true
  wait 2>/dev/null || true
  "${MY[@]}" -e "DROP DATABASE IF EXISTS $DBNAME" || true
  umount "$VOL" 2>/dev/null || umount -l "$VOL" || true
  rmdir "$VOL" 2>/dev/null || true
  rm -rf "$TEXTS"
}
TEXTS="$(mktemp -d /tmp/tolvex-drafts-XXXXXX)"
trap cleanup EXIT
for d in template language install migrations node_modules static; do
  [ -e "$d" ] && ln -s "$PWD/$d" "$WORK/$d"
done
echo installed > "$WORK/cache/install.lock"
echo '{"language": {"default": "en", "available": ["en"], "enable_switch": false}}' > "$WORK/cache/site_settings.json"

# The site: one directory with its project, and the accounts with their
# sessions (the rows keep the tokens' SHA-256).
"${MY[@]}" -e "CREATE DATABASE $DBNAME CHARACTER SET utf8mb4"
"${MY[@]}" "$DBNAME" < install/database.sql
{
  echo "INSERT INTO tv_directories (id, parent_id, path_prefix, slug, name, sort_order, visible, is_default, status)"
  echo "  VALUES (1, 0, 'guide', 'guide', 'Guide', 1, 1, 1, 1);"
  echo "INSERT INTO tv_projects (id, name, slug, category_type, directory_id, status) VALUES (1, 'Guide', 'guide', 0, 1, 1);"
  echo "UPDATE tv_directories SET project_id = 1 WHERE id = 1;"
  echo "INSERT INTO tv_documents (project_id, title, slug, content_md, status, audit_status, published_at, created_at,"
  echo "  updated_at) VALUES (1, 'Welcome', 'guide/index', '# Welcome\n\nStart here.\n', 1, 1, 1714552200, 1714552200, 1714552200);"
} | "${MY[@]}" "$DBNAME"
COOKIES=()
for i in $(seq 1 $ACCOUNTS); do
  token="bench-writer-$i-$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')"
  "${MY[@]}" "$DBNAME" -e "INSERT INTO tv_users (userid, username, nickname, password, email, gid, status, reg_time,
    login_token, token_expire_at) VALUES ($((i + 10)), 'writer$i', 'Writer $i', 'x', 'writer$i@example.com', 4, 1,
    1714552200, SHA2('$token', 256), 4102444800)"
  COOKIES+=("qm_token=$token; qm_uid=$((i + 10)); qm_uname=writer$i")
done

PORT=$((20000 + $$ % 4000 * 10))
while (: <"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; do PORT=$((PORT + 1)); done
cat > "$WORK/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $PORT},
 "database": {"type": "mysql", "host": "$TOLVEX_TEST_MYSQL_HOST", "port": "$TOLVEX_TEST_MYSQL_PORT", "user": "$TOLVEX_TEST_MYSQL_USER", "password": "$TOLVEX_TEST_MYSQL_PASSWORD", "database": "$DBNAME"},
 "disk_reserve": {"percent": 0, "min_bytes": $((RESERVE_MIB << 20))}}
JSON
# Started, and answering its home page within 30 s.
start_tolvex() {
  (cd "$WORK" && exec "$OLDPWD/$BUILD/src/app/tolvex" 2>>"$TEXTS/server.log") &
  TV_PID=$!
  timeout 30 bash -c "until curl -fs -o /dev/null http://127.0.0.1:$PORT/; do sleep 0.1; done" ||
    { tail -n 5 "$TEXTS/server.log" >&2; exit 1; }
}

# Drafts of real Markdown: a stretch of DRAFT_MIB MiB of the Node.js
# documentation from a different place for each draft (the files read as
# one text, round and round).
find /usr/share/doc/nodejs -name '*.md' -type f -print0 | sort -z | xargs -0 cat > "$TEXTS/corpus.md"
CORPUS_BYTES="$(wc -c < "$TEXTS/corpus.md")"
[ "$CORPUS_BYTES" -gt $((DRAFT_MIB << 20)) ] || { echo "too little Markdown under /usr/share/doc/nodejs" >&2; exit 1; }
draft_body() {
  python3 - "$TEXTS/corpus.md" "$1" $((DRAFT_MIB << 20)) <<'PY'
import json, sys
path, n, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "rb") as f:
    corpus = f.read()
at = (n * 7919 * 1024) % (len(corpus) - size)
text = corpus[at:at + size].decode("utf-8", "replace")
print(json.dumps({"title": "Draft %d" % n, "content": text, "project_id": 1, "action": "draft"}))
PY
}

# The volume's free space, every 20 ms, the least so far in a file.
free_bytes() { stat -f -c '%a %S' "$VOL" | awk '{print $1 * $2}'; }
sample() {
  local least now
  least="$(free_bytes)"
  while :; do
    now="$(free_bytes)"
    [ "$now" -lt "$least" ] && least="$now" && echo "$least" > "$TEXTS/least"
    sleep 0.02
  done
}
free_bytes > "$TEXTS/least"
sample &
SAMPLER_PID=$!

start_tolvex
START_FREE="$(free_bytes)"
NEARLY_FULL="The server's disk is nearly full"
writer() {
  local i="$1" n=0 saved=0 reply
  while :; do
    n=$((n + 1))
    draft_body $((i * 1000 + n)) > "$TEXTS/body-$i.json"
    reply="$(curl -s -H "Cookie: ${COOKIES[$((i - 1))]}" -H 'Content-Type: application/json' -H 'Accept-Language: en' \
      --data-binary "@$TEXTS/body-$i.json" "http://127.0.0.1:$PORT/user/document_save")"
    if grep -q '"success":true' <<<"$reply"; then
      saved=$((saved + 1))
    elif grep -q "$NEARLY_FULL" <<<"$reply"; then
      break
    else
      echo "writer $i: ${reply:0:200}" >&2
      [ "$n" -gt 200 ] && break
    fi
  done
  echo "$saved" > "$TEXTS/saved-$i"
}
WRITERS=()
for i in $(seq 1 $ACCOUNTS); do
  writer "$i" &
  WRITERS+=($!)
done
wait "${WRITERS[@]}"
SAVED=0
for i in $(seq 1 $ACCOUNTS); do SAVED=$((SAVED + $(cat "$TEXTS/saved-$i"))); done
# The indexes take the drafts in after the replies: wait until the files
# stop changing.
settle() {
  local before="" now
  for _ in $(seq 1 600); do
    now="$(du -sb "$WORK/cache" | cut -f1)"
    [ "$now" = "$before" ] && return 0
    before="$now"
    sleep 2
  done
}
settle
# An index's files (its name, its file's), the documents it holds and
# their texts' bytes (read only).
index_size() {
  local f="$WORK/cache/search/$2.sqlite3" bytes held
  bytes="$(du -cb "$f"* 2>/dev/null | tail -1 | cut -f1)"
  held="$(sqlite3 "file:$f?mode=ro" "SELECT COUNT(*) || ' documents, ' || IFNULL(SUM(raw), 0) || ' bytes of texts'
    FROM docs" 2>/dev/null || echo "?")"
  printf '%s' "$1 $bytes B ($held)"
}
sizes() {
  printf '%s, %s, ' "$(index_size "console index" console)" "$(index_size "search index" documents)"
  printf '%s\n' "HTML cache $(du -sb "$WORK/cache/doc_html" 2>/dev/null | cut -f1) B"
}
answers() {
  local home search list
  home="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/")"
  search="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/api/search?q=buffer")"
  list="$(curl -s -o /dev/null -w '%{http_code}' -H "Cookie: ${COOKIES[0]}" "http://127.0.0.1:$PORT/user/documents")"
  echo "home $home, search $search, the writer's list $list"
}
AFTER_SAVES="$(cat "$TEXTS/least")"
echo "volume $VOLUME_MIB MiB, reserve $RESERVE_MIB MiB, free at the start $((START_FREE >> 20)) MiB"
echo "drafts of $DRAFT_MIB MiB saved: $SAVED ($(for i in $(seq 1 $ACCOUNTS); do printf '%s ' "$(cat "$TEXTS/saved-$i")"; done)by account), each account refused at the end"
echo "after the saves: $(sizes); free now $(( $(free_bytes) >> 20 )) MiB, least $((AFTER_SAVES >> 20)) MiB"
echo "pages: $(answers)"
grep -h "index behind\|write of .* refused" "$TEXTS/server.log" | tail -n 4 || true
: > "$TEXTS/server.log"

# The indexes from nothing.
kill "$TV_PID"
wait "$TV_PID" 2>/dev/null || true
kill "$SAMPLER_PID"
wait "$SAMPLER_PID" 2>/dev/null || true
rm -f "$WORK"/cache/search/*.sqlite3*
free_bytes > "$TEXTS/least"
sample &
SAMPLER_PID=$!
start_tolvex
for _ in $(seq 1 300); do
  ls "$WORK"/cache/search/console.sqlite3 "$WORK"/cache/search/documents.sqlite3 >/dev/null 2>&1 && break
  sleep 0.1
done
settle
echo "after the rebuild from nothing: $(sizes); free now $(( $(free_bytes) >> 20 )) MiB, least $(( $(cat "$TEXTS/least") >> 20 )) MiB"
echo "pages: $(answers)"
grep -h "index behind" "$TEXTS/server.log" | tail -n 2 || true
LEAST="$(cat "$TEXTS/least")"
[ "$AFTER_SAVES" -lt "$LEAST" ] && LEAST="$AFTER_SAVES"
if [ "$LEAST" -ge $(( (RESERVE_MIB << 20) / 2 )) ]; then
  echo "the free space never went below half the reserve ($((LEAST >> 20)) MiB at least)"
else
  echo "the free space went below half the reserve: $((LEAST >> 20)) MiB" >&2
  exit 1
fi
