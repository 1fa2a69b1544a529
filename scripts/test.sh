#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts a throwaway MariaDB server and runs the
# whole test suite. This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --test

# The include edges between src/ folders first: it takes a second. Then
# that only the data layer names the shared tables.
python3 scripts/check-layers.py
python3 scripts/check-tables.py
bash scripts/check-format.sh

BUILD_DIR="${TOLVEX_TEST_BUILD_DIR:-build-test}"
JOBS="$(nproc)"
# The hub tests run against a fake hub on loopback: the test build names it
# as the hub base and lets downloads reach loopback. Its server also takes
# the test-only knobs black-box tests set in its environment (a kept view's
# lifetime).
cmake -S . -B "$BUILD_DIR" -G Ninja -DTOLVEX_SANITIZE=ON -DTOLVEX_TESTS=ON -DTOLVEX_TEST_OUTBOUND_LOOPBACK=ON -DTOLVEX_TEST_HOOKS=ON -DTOLVEX_HUB_BASE=http://127.0.0.1:18931 -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$BUILD_DIR" -j "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
# Dates in the tests' expectations are in UTC.
export TZ=UTC
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

eval "$(bash scripts/test-mariadb.sh start)"
trap 'bash scripts/test-mariadb.sh stop >/dev/null 2>&1 || true' EXIT

ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
