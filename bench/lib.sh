# The set-up the benchmark scripts share; sourced from the repository root
# after BUILD is set.

# The Release server in $BUILD, built unless it is there already. g++ 12 at
# -O3 reports false "may be used uninitialized" and "restrict" warnings in
# code it inlines across files; they stay warnings here.
bench_build() {
  [ -x "$BUILD/src/app/tolvex" ] && return 0
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVEX_TESTS=OFF \
    -DCMAKE_CXX_FLAGS="-Wno-error=restrict -Wno-error=maybe-uninitialized" >/dev/null
  ninja -C "$BUILD" tolvex >/dev/null
}

# MY: the mariadb client on the test server of scripts/test-mariadb.sh.
bench_mysql() {
  MY=(mariadb --no-defaults -h "$TOLVEX_TEST_MYSQL_HOST" -P "$TOLVEX_TEST_MYSQL_PORT" -u "$TOLVEX_TEST_MYSQL_USER"
    "-p$TOLVEX_TEST_MYSQL_PASSWORD")
}

# WORK: a fresh working directory (named after $1) holding links to the
# runtime folders named after it and an empty cache. On exit the server
# (TV_PID), nginx, the database DBNAME when set and the directory go.
bench_workdir() {
  WORK="$(mktemp -d "/tmp/$1-XXXXXX")"
  trap bench_cleanup EXIT
  shift
  local d
  for d in "$@"; do
    if [ -e "$d" ]; then ln -s "$PWD/$d" "$WORK/$d"; fi
  done
  mkdir -p "$WORK/cache"
}
bench_cleanup() {
  [ -n "${TV_PID:-}" ] && kill "$TV_PID" 2>/dev/null || true
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  if [ -n "${DBNAME:-}" ]; then "${MY[@]}" -e "DROP DATABASE IF EXISTS $DBNAME" || true; fi
  rm -rf "$WORK"
}

# nginx serving the files of $1 on 127.0.0.1:$NG_PORT, for comparison.
bench_nginx() {
  cat > "$WORK/nginx.conf" <<CONF
worker_processes $(nproc);
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  include /etc/nginx/mime.types;
  server { listen 127.0.0.1:$NG_PORT; root $1; }
}
CONF
  /usr/sbin/nginx -c "$WORK/nginx.conf" -p "$WORK"
}
