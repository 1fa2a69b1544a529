#!/usr/bin/env bash
# What the kernel holds for the server's connections, over loopback: the
# send buffer a fast reader's connection gets (tolvex beside nginx serving
# the same file, read by curl at a limited rate so the buffer can be seen
# while the answer is on its way), and the socket memory of many clients
# that ask for a 3 MiB file and read nothing, from one or more addresses
# (127.0.0.1, 127.0.0.2, ...), counted on the server's side (`ss -tmi`:
# the bytes queued to send and their buffers) and in all
# (/proc/net/sockstat, which also counts the clients' own receive buffers
# and every other program's sockets), while they are connected and again
# once the send floor has cut them off. Install mode: no database.
#
#   bash bench/send-buffers.sh [build-dir] [silent readers] [addresses]
#   (defaults: build-bench, a Release build; 400 readers; 10 addresses)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
BUILD="${1:-build-bench}"
SILENT="${2:-400}"
ADDRESSES="${3:-10}"

bench_build
bench_workdir tolvex-sendbuf template language install migrations static
mkdir -p "$WORK/cache/logo" "$WORK/nginx-root"
head -c $((64 << 20)) /dev/zero > "$WORK/cache/logo/fast.png"
head -c $((3 << 20)) /dev/zero > "$WORK/cache/logo/large.png"
ln "$WORK/cache/logo/fast.png" "$WORK/nginx-root/fast.png"

TV_PORT=17788; NG_PORT=17789
cat > "$WORK/config.json" <<JSON
{"server": {"host": "127.0.0.1", "port": $TV_PORT}}
JSON
(cd "$WORK" && exec "$OLDPWD/$BUILD/src/app/tolvex" 2>>"$WORK/server.log") &
TV_PID=$!
for _ in $(seq 1 200); do
  curl -fs -o /dev/null "http://127.0.0.1:$TV_PORT/cache/logo/large.png" && break
  sleep 0.1
done
# nginx's workers (another user when started by root) read the file too.
chmod 755 "$WORK" "$WORK/nginx-root"
bench_nginx "$WORK/nginx-root"

# The largest send buffer (skmem tb) and unsent bytes (notsent) of the
# server's connections on port $1 while curl reads $2 at 32 MB/s.
fast_reader() {
  local port="$1" url="$2" most=0 unsent=0 tb n
  curl -s -o /dev/null --limit-rate 32M "$url" &
  local curl_pid=$!
  while kill -0 "$curl_pid" 2>/dev/null; do
    read -r tb n < <(ss -tmiH state established "( sport = :$port )" |
      awk '{ if (match($0, /tb[0-9]+/)) tb = substr($0, RSTART + 2, RLENGTH - 2);
             if (match($0, /notsent:[0-9]+/)) ns = substr($0, RSTART + 8, RLENGTH - 8) }
           END { print tb + 0, ns + 0 }')
    [ "$tb" -gt "$most" ] && most="$tb"
    [ "$n" -gt "$unsent" ] && unsent="$n"
    sleep 0.1
  done
  echo "$((most >> 10)) KiB send buffer, at most $((unsent >> 10)) KiB unsent"
}
echo "fast reader, tolvex: $(fast_reader "$TV_PORT" "http://127.0.0.1:$TV_PORT/cache/logo/fast.png")"
echo "fast reader, nginx:  $(fast_reader "$NG_PORT" "http://127.0.0.1:$NG_PORT/fast.png")"

# The server's side of its connections: count, bytes queued to send (Send-Q)
# and the buffers holding them (skmem w, the queued buffers' size).
server_side() {
  ss -tmnH state established "( sport = :$TV_PORT )" |
    awk '$1 ~ /^skmem/ { if (match($0, /,w[0-9]+/)) w += substr($0, RSTART + 2, RLENGTH - 2); next }
         { n++; q += $2 }
         END { printf "%d connections, %.1f MiB queued, %.1f MiB of buffers", n, q / 1048576, w / 1048576 }'
}
sockstat() { awk '/^TCP:/ { for (i = 1; i < NF; i++) if ($i == "mem") print $(i + 1) * 4096 }' /proc/net/sockstat; }

before="$(sockstat)"
python3 - "$TV_PORT" "$SILENT" "$ADDRESSES" "$WORK/silent.ready" <<'PY' &
import socket, sys, time, os
port, n, addrs, ready = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
held = []
for i in range(n):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (1 + i % addrs), 0))
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /cache/logo/large.png HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    held.append(s)
open(ready, "w").close()
time.sleep(40)
PY
PY_PID=$!
while [ ! -e "$WORK/silent.ready" ]; do sleep 0.1; done
sleep 2
during="$(sockstat)"
echo "$SILENT silent readers from $ADDRESSES addresses, 2 s after asking: $(server_side);" \
  "all TCP sockets +$(((during - before) >> 20)) MiB"
sleep 23
after="$(sockstat)"
echo "25 s after asking: $(server_side); all TCP sockets +$(((after - before) >> 20)) MiB"
kill "$PY_PID" 2>/dev/null || true
wait "$PY_PID" 2>/dev/null || true
