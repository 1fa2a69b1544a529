#!/usr/bin/env bash
# Builds the document pipeline fuzzer with clang and runs it for a bounded time.
# Usage: scripts/fuzz-markdown.sh [seconds] (default 60)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${1:-60}"
build="${TOLVEX_FUZZ_BUILD_DIR:-$root/build-fuzz-markdown}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_FUZZ=ON -DTOLVEX_SANITIZE=ON -DTOLVEX_TESTS=OFF >/dev/null
ninja -C "$build" markdown_fuzz
work="$build/fuzz-corpus"
mkdir -p "$work"
"$build/fuzz/markdown/markdown_fuzz" -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  "$work" "$root/fuzz/markdown/corpus"
