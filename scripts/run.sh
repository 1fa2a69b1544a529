#!/usr/bin/env bash
# Installs the dependencies, builds the server and starts it from the
# repository's runtime tree (templates, language packs, static files, install
# files), so that a browser can finish the install wizard and reach the site.
#
#   bash scripts/run.sh [--port N]      (or TOLVEX_PORT=N bash scripts/run.sh)
#
# When config.json is missing or names no database, it first prepares a
# MariaDB server of the site's own: its data in .run/mariadb (git-ignored),
# listening on 127.0.0.1 on a free port, with a database and a user with a
# random password, and writes those values into config.json (mode 0600),
# keeping what the file already holds; a new config.json gets the site on
# 127.0.0.1 and port 7778. A port given by --port or TOLVEX_PORT (the flag
# wins) is written into config.json as the site's port. Later runs start that
# same database server again when it is not running; a config.json that
# names another database is left alone. Ctrl-C stops the site and the
# database server this run started, nothing else.
#
# The server itself takes no options and reads no environment variables:
# everything it needs is in config.json, which this script writes.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$(pwd)"

RUN_DIR="$ROOT/.run/mariadb"
STATE="$RUN_DIR/state"
DEFAULT_PORT=7778

usage() { echo "usage: bash scripts/run.sh [--port N]   (or TOLVEX_PORT=N; default port $DEFAULT_PORT)"; }
# An empty TOLVEX_PORT counts as unset; an empty --port is refused.
ASKED_PORT="${TOLVEX_PORT:-}"
ASKED_FROM="TOLVEX_PORT"
while [ $# -gt 0 ]; do
  case "$1" in
    --port) [ $# -ge 2 ] || { echo "run: --port needs a port number" >&2; usage >&2; exit 2; }
            ASKED_PORT="$2"; ASKED_FROM="--port"; shift 2 ;;
    --port=*) ASKED_PORT="${1#--port=}"; ASKED_FROM="--port"; shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "run: unknown argument: $1" >&2; usage >&2; exit 2 ;;
  esac
done
if [ -n "$ASKED_PORT" ] || [ "$ASKED_FROM" = "--port" ]; then
  if ! [[ "$ASKED_PORT" =~ ^[0-9]{1,5}$ ]] || [ "$((10#$ASKED_PORT))" -lt 1 ] || [ "$((10#$ASKED_PORT))" -gt 65535 ]; then
    echo "run: $ASKED_FROM: \"$ASKED_PORT\" is not a port number (1-65535)" >&2
    exit 2
  fi
  ASKED_PORT="$((10#$ASKED_PORT))"
fi

# config.json as the server reads it (JSON with // and /* */ comments):
#   conf show              prints "<names a database: 0|1> <site port>"
#   conf names-db PORT     true when its database is this site's own on PORT
#   conf can-write         fails, saying why, when the file has comments
#   conf write [PORT]      adds the own database section (from DB_PORT and
#                          DB_PASSWORD) when there is none and sets the
#                          site's port when given; a new file gets the site
#                          on 127.0.0.1. Written through a temporary file,
#                          mode 0600. A file with comments is not rewritten
#                          (they would be lost): the script says what to add.
conf() {
  python3 - "$DEFAULT_PORT" "$@" <<'PY'
import json, os, sys

default_port, cmd, args = int(sys.argv[1]), sys.argv[2], sys.argv[3:]
path = "config.json"

def strip_comments(text):
    out, i, n, in_str = [], 0, len(text), False
    while i < n:
        c = text[i]
        if in_str:
            out.append(c)
            if c == "\\" and i + 1 < n:
                out.append(text[i + 1]); i += 2; continue
            if c == '"': in_str = False
            i += 1
        elif c == '"':
            in_str = True; out.append(c); i += 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            i = n if j < 0 else j + 2
            out.append(" ")
        else:
            out.append(c); i += 1
    return "".join(out)

def fail(msg):
    print("run: " + msg, file=sys.stderr)
    sys.exit(3)

exists = os.path.exists(path)
raw = open(path, encoding="utf-8").read() if exists else ""
plain = strip_comments(raw)
try:
    cfg = json.loads(plain) if plain.strip() else {}
except ValueError as e:
    fail("config.json is not valid JSON (%s): fix or remove it" % e)
if not isinstance(cfg, dict):
    fail("config.json does not hold a JSON object: fix or remove it")
server = cfg.get("server") if isinstance(cfg.get("server"), dict) else {}
database = cfg.get("database") if isinstance(cfg.get("database"), dict) else {}

def site_port():
    try:
        return int(str(server.get("port", default_port)).strip() or default_port)
    except ValueError:
        return default_port

if cmd == "show":
    print(1 if database else 0, site_port())
elif cmd == "names-db":
    own = str(database.get("host", "")).strip() in ("127.0.0.1", "localhost")
    sys.exit(0 if own and str(database.get("port", "")).strip() == args[0] else 1)
elif cmd == "can-write":
    if plain != raw:
        fail("config.json has comments, which rewriting it would lose: add a database section to it "
             "yourself (as in the README), or remove the comments")
elif cmd == "write":
    port = int(args[0]) if args else None
    changed = []
    if "server" not in cfg or not isinstance(cfg.get("server"), dict):
        cfg["server"] = {"host": "127.0.0.1", "port": port or default_port}
        changed.append("the site on 127.0.0.1:%d" % (port or default_port))
    elif port is not None and site_port() != port:
        cfg["server"]["port"] = port
        changed.append("the site's port %d" % port)
    if not database:
        cfg["database"] = {
            "type": "mysql", "host": "127.0.0.1", "port": os.environ["DB_PORT"], "user": "tolvex",
            "password": os.environ["DB_PASSWORD"], "database": "tolvex", "prefix": "tv_",
            "charset": "utf8mb4", "max_open_conns": 100, "max_idle_conns": 10,
        }
        changed.append("the site's MariaDB (database tolvex, user tolvex)")
    if not changed:
        sys.exit(0)
    if plain != raw:
        fail("config.json has comments, which rewriting it would lose: put %s into it yourself, "
             "or remove the comments" % " and ".join(changed))
    tmp = path + ".tmp"
    fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w", encoding="utf-8") as f:
        f.write(json.dumps(cfg, indent=2, ensure_ascii=False) + "\n")
    os.chmod(tmp, 0o600)
    os.replace(tmp, path)
    print("run: %s config.json with %s" % ("updated" if exists else "wrote", " and ".join(changed)))
else:
    fail("conf: unknown command " + cmd)
PY
}
# What compiling needs first (python3, for conf, among it); config.json is
# read once before building, so a broken file is named at once.
bash scripts/install-deps.sh --build
conf show >/dev/null
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF >/dev/null

find_bin() {
  local name d
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      if [ -x "$d/$name" ]; then echo "$d/$name"; return 0; fi
    done
  done
  return 1
}
port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# The local database server: its settings live in $STATE (port, socket, user,
# password, database), written once when it is created.
DB_STARTED_PID=""
db_client() { "$(find_bin mariadb mysql)" --no-defaults --socket="$DB_SOCKET" -u "$(id -un)" "$@"; }
db_running() { [ -f "$RUN_DIR/mysqld.pid" ] && kill -0 "$(cat "$RUN_DIR/mysqld.pid")" 2>/dev/null; }

db_start() {
  local mysqld i
  mysqld="$(find_bin mariadbd mysqld)" || { echo "run: mariadbd not found (apt-get install mariadb-server)" >&2; exit 1; }
  # setsid: Ctrl-C in this terminal reaches the site, not the database; the
  # exit handler below stops the database in order. A document's text goes
  # into its row twice: 64 MiB packets hold documents of about 32 MiB.
  setsid "$mysqld" --no-defaults --user="$(id -un)" --datadir="$RUN_DIR/data" --socket="$DB_SOCKET" \
    --pid-file="$RUN_DIR/mysqld.pid" --port="$DB_PORT" --bind-address=127.0.0.1 --skip-name-resolve \
    --log-error="$RUN_DIR/mysqld.log" --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --max-allowed-packet=64M </dev/null >/dev/null 2>&1 &
  for i in $(seq 1 300); do
    if db_client -e "SELECT 1" >/dev/null 2>&1; then
      DB_STARTED_PID="$(cat "$RUN_DIR/mysqld.pid")"
      echo "run: MariaDB of this site started on 127.0.0.1:$DB_PORT (data in .run/mariadb)"
      return 0
    fi
    sleep 0.1
  done
  echo "run: the MariaDB server did not answer within 30 s; its log:" >&2
  tail -n 30 "$RUN_DIR/mysqld.log" >&2 || true
  exit 1
}

db_stop() {
  [ -n "$DB_STARTED_PID" ] || return 0
  local admin i
  admin="$(find_bin mariadb-admin mysqladmin || true)"
  if [ -n "$admin" ]; then
    "$admin" --no-defaults --socket="$DB_SOCKET" -u "$(id -un)" shutdown >/dev/null 2>&1 || kill "$DB_STARTED_PID" 2>/dev/null || true
  else
    kill "$DB_STARTED_PID" 2>/dev/null || true
  fi
  for i in $(seq 1 100); do
    kill -0 "$DB_STARTED_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "run: MariaDB of this site stopped"
  DB_STARTED_PID=""
}

db_create() {
  local installdb port pw
  installdb="$(find_bin mariadb-install-db mysql_install_db)" || { echo "run: mariadb-install-db not found" >&2; exit 1; }
  mkdir -p "$RUN_DIR"
  chmod 700 "$ROOT/.run" "$RUN_DIR"
  # Administration through the Unix socket by the user running this script
  # only; the site gets its own password account.
  "$installdb" --no-defaults --auth-root-authentication-method=socket --skip-test-db --user="$(id -un)" \
    --datadir="$RUN_DIR/data" >"$RUN_DIR/install-db.log" 2>&1 || {
    echo "run: mariadb-install-db failed:" >&2; cat "$RUN_DIR/install-db.log" >&2; exit 1; }
  port=3307
  while port_in_use "$port"; do
    port=$((port + 1))
    if [ "$port" -gt 3407 ]; then echo "run: no free port in 3307-3407 for MariaDB" >&2; exit 1; fi
  done
  pw="$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  (umask 077; printf 'DB_PORT=%s\nDB_PASSWORD=%s\n' "$port" "$pw" >"$STATE")
}

load_state() {
  # shellcheck disable=SC1090
  . "$STATE"
  DB_SOCKET="$RUN_DIR/mysqld.sock"
  # Unix socket paths are limited to about 100 bytes.
  if [ "${#DB_SOCKET}" -gt 100 ]; then DB_SOCKET="/tmp/tolvex-run-$(id -u)-$DB_PORT.sock"; fi
}

BUILD_PID=""
SERVER_PID=""
on_exit() {
  trap - EXIT INT TERM
  if [ -n "$BUILD_PID" ] && kill -0 "$BUILD_PID" 2>/dev/null; then
    kill "$BUILD_PID" 2>/dev/null || true
    wait "$BUILD_PID" 2>/dev/null || true
  fi
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  db_stop
}
trap on_exit EXIT
trap 'exit 130' INT TERM

# The build runs while the rest of the run set is installed and the database
# prepared, which need nothing of it.
echo "run: building the server (ninja -C build tolvex; its output in build/build.log)"
ninja -C build tolvex >build/build.log 2>&1 &
BUILD_PID=$!
bash scripts/install-deps.sh --run
# The captcha draws its text with a TrueType font when one is installed under
# static/fonts (otherwise it falls back to block glyphs): use DejaVu Sans Mono.
if [ ! -f static/fonts/consolas.ttf ] && [ -f /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf ]; then
  mkdir -p static/fonts
  cp /usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf static/fonts/consolas.ttf
fi

read -r HAS_DB _ <<<"$(conf show)"
if [ "$HAS_DB" = 0 ]; then
  conf can-write
  if [ ! -f "$STATE" ]; then
    [ -d "$RUN_DIR/data" ] && rm -rf "$RUN_DIR/data"
    db_create
  fi
  load_state
  db_running || db_start
  db_client <<SQL
CREATE DATABASE IF NOT EXISTS \`tolvex\` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
CREATE USER IF NOT EXISTS 'tolvex'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
CREATE USER IF NOT EXISTS 'tolvex'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
ALTER USER 'tolvex'@'127.0.0.1' IDENTIFIED BY '$DB_PASSWORD';
ALTER USER 'tolvex'@'localhost' IDENTIFIED BY '$DB_PASSWORD';
GRANT ALL PRIVILEGES ON \`tolvex\`.* TO 'tolvex'@'127.0.0.1';
GRANT ALL PRIVILEGES ON \`tolvex\`.* TO 'tolvex'@'localhost';
FLUSH PRIVILEGES;
SQL
  DB_PORT="$DB_PORT" DB_PASSWORD="$DB_PASSWORD" conf write $ASKED_PORT
else
  [ -z "$ASKED_PORT" ] || conf write "$ASKED_PORT"
  if [ -f "$STATE" ]; then
    load_state
    # The site's own server, when config.json still names it.
    if conf names-db "$DB_PORT"; then
      db_running || db_start
    fi
  fi
fi

# The site's address as config.json has it (port 7778 unless changed).
read -r _ port <<<"$(conf show)"

if kill -0 "$BUILD_PID" 2>/dev/null; then
  echo "run: waiting for the build; its progress:"
  tail -n 1 -s 0.2 -f --pid="$BUILD_PID" build/build.log
fi
if ! wait "$BUILD_PID"; then
  BUILD_PID=""
  echo "run: the build failed (ninja -C build tolvex); the end of build/build.log:" >&2
  tail -n 40 build/build.log >&2
  exit 1
fi
BUILD_PID=""

# True when the process holds a socket listening on the TCP port: another
# program's listener on that port answers too, but is not this site.
listens_on() {
  local pid="$1" hex inodes link
  hex="$(printf '%04X' "$2")"
  inodes="$(awk -v want="$hex" 'FNR > 1 && $4 == "0A" { n = split($2, a, ":"); if (a[n] == want) print $10 }' \
    /proc/net/tcp /proc/net/tcp6 2>/dev/null)"
  [ -n "$inodes" ] || return 1
  for link in /proc/"$pid"/fd/*; do
    link="$(readlink "$link" 2>/dev/null)" || continue
    case "$link" in socket:\[*\]) ;; *) continue ;; esac
    link="${link#socket:[}"
    link="${link%]}"
    if printf '%s\n' "$inodes" | grep -qx "$link"; then return 0; fi
  done
  return 1
}

./build/src/app/tolvex &
SERVER_PID=$!
# Until the site's own process listens and answers, or it exits.
up=0
while kill -0 "$SERVER_PID" 2>/dev/null; do
  if listens_on "$SERVER_PID" "$port" && port_in_use "$port"; then up=1; break; fi
  sleep 0.1
done
if [ "$up" -ne 1 ]; then
  set +e
  wait "$SERVER_PID"
  status=$?
  SERVER_PID=""
  [ "$status" -ne 0 ] || status=1
  if port_in_use "$port"; then
    echo "run: port $port is taken by another program; the site could not listen on it." >&2
    echo "run: stop that program, or run again on another port: bash scripts/run.sh --port $((port + 1))" >&2
    echo "run: (the port is kept in config.json, \"server\": {\"port\": ...})." >&2
  else
    echo "run: the server exited (status $status) before it listened on port $port; its messages are above." >&2
  fi
  exit "$status"
fi
if [ -f cache/install.lock ]; then
  echo "run: the site is at http://127.0.0.1:$port/"
elif [ -f cache/install_token ]; then
  echo
  echo "run: open http://127.0.0.1:$port/install?token=$(cat cache/install_token) to install the site"
  echo
fi
set +e
wait "$SERVER_PID"
status=$?
SERVER_PID=""
exit "$status"
