#!/usr/bin/env bash
# A throwaway MariaDB server for the test suites.
#
#   scripts/test-mariadb.sh start   create a fresh server, print its env lines
#   scripts/test-mariadb.sh env     print the env lines of the running server
#   scripts/test-mariadb.sh stop    shut it down and remove its data
#
# Usage in a shell:  eval "$(scripts/test-mariadb.sh start)"
# The server listens on 127.0.0.1 only, on a free port from 33306 upwards,
# and on its own socket; its state lives in TOLVEX_TEST_MARIADB_DIR
# (default /tmp/tolvex-test-mariadb-<checkout hash>, so checkouts side by
# side get servers of their own). It never touches the system server.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DIR="${TOLVEX_TEST_MARIADB_DIR:-/tmp/tolvex-test-mariadb-$(printf '%s' "$ROOT" | md5sum | cut -c1-8)}"
DATA="$DIR/data"
SOCK="$DIR/mysqld.sock"
PIDFILE="$DIR/mysqld.pid"
ENVFILE="$DIR/env"
LOG="$DIR/mysqld.log"
TEST_USER="tolvex_test"

find_bin() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    for d in /usr/sbin /usr/bin /usr/local/sbin /usr/local/bin; do
      if [ -x "$d/$name" ]; then echo "$d/$name"; return 0; fi
    done
  done
  return 1
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

running() {
  [ -f "$PIDFILE" ] && kill -0 "$(cat "$PIDFILE")" 2>/dev/null
}

print_env() {
  if [ ! -f "$ENVFILE" ]; then
    echo "test-mariadb: no server state in $DIR (run start first)" >&2
    return 1
  fi
  cat "$ENVFILE"
}

do_stop() {
  local admin pid i
  if running; then
    pid="$(cat "$PIDFILE")"
    admin="$(find_bin mariadb-admin mysqladmin || true)"
    if [ -n "$admin" ]; then
      "$admin" --no-defaults --socket="$SOCK" -uroot shutdown >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
    else
      kill "$pid" 2>/dev/null || true
    fi
    for i in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then kill -9 "$pid" 2>/dev/null || true; fi
  fi
  rm -rf "$DIR"
}

do_start() {
  local mysqld installdb client port pw i
  mysqld="$(find_bin mariadbd mysqld)" || { echo "test-mariadb: mariadbd not found (apt-get install mariadb-server)" >&2; exit 1; }
  installdb="$(find_bin mariadb-install-db mysql_install_db)" || { echo "test-mariadb: mariadb-install-db not found" >&2; exit 1; }
  client="$(find_bin mariadb mysql)" || { echo "test-mariadb: mariadb client not found" >&2; exit 1; }

  # Always a fresh server: stop and remove a previous one.
  do_stop
  mkdir -p "$DATA"

  port=33306
  while port_in_use "$port"; do
    port=$((port + 1))
    if [ "$port" -gt 33406 ]; then echo "test-mariadb: no free port in 33306-33406" >&2; exit 1; fi
  done

  "$installdb" --no-defaults --auth-root-authentication-method=normal --skip-test-db \
    --datadir="$DATA" --user=root >"$DIR/install-db.log" 2>&1 || {
    echo "test-mariadb: mariadb-install-db failed:" >&2; cat "$DIR/install-db.log" >&2; exit 1; }

  # setsid: the server must outlive this script and its terminal. Packets
  # of 64 MiB, as the run command's server allows (large documents).
  setsid "$mysqld" --no-defaults --user=root --datadir="$DATA" --socket="$SOCK" \
    --pid-file="$PIDFILE" --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --log-error="$LOG" --innodb-buffer-pool-size=64M --innodb-log-file-size=16M \
    --max-connections=300 --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
    --innodb-flush-method=nosync --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --max-allowed-packet=64M </dev/null >/dev/null 2>&1 &

  for i in $(seq 1 300); do
    if "$client" --no-defaults --socket="$SOCK" -uroot -e "SELECT 1" >/dev/null 2>&1; then break; fi
    sleep 0.1
  done
  if ! "$client" --no-defaults --socket="$SOCK" -uroot -e "SELECT 1" >/dev/null 2>&1; then
    echo "test-mariadb: server did not answer within 30 s; log:" >&2
    tail -n 30 "$LOG" >&2 || true
    exit 1
  fi

  pw="$(head -c 18 /dev/urandom | od -An -tx1 | tr -d ' \n')"
  "$client" --no-defaults --socket="$SOCK" -uroot <<SQL
CREATE USER '$TEST_USER'@'127.0.0.1' IDENTIFIED BY '$pw';
CREATE USER '$TEST_USER'@'localhost' IDENTIFIED BY '$pw';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_USER'@'127.0.0.1';
GRANT ALL PRIVILEGES ON *.* TO '$TEST_USER'@'localhost';
FLUSH PRIVILEGES;
SQL

  umask 077
  cat >"$ENVFILE" <<EOF
export TOLVEX_TEST_MYSQL_HOST=127.0.0.1
export TOLVEX_TEST_MYSQL_PORT=$port
export TOLVEX_TEST_MYSQL_USER=$TEST_USER
export TOLVEX_TEST_MYSQL_PASSWORD=$pw
export TOLVEX_TEST_MYSQL_SOCKET=$SOCK
EOF
  cat "$ENVFILE"
}

case "${1:-}" in
  start) do_start ;;
  stop) do_stop ;;
  env) print_env ;;
  *) echo "usage: $0 start|stop|env" >&2; exit 2 ;;
esac
