#!/usr/bin/env bash
# Builds the URL, HTTP, front, JSON and ZIP fuzz targets with clang
# (libFuzzer, ASan and UBSan) and runs each for a few seconds over its
# committed seed corpus.
# Exit 77 (skipped) when clang or libFuzzer is missing.
#   fuzz/run-short.sh <build-dir> [seconds per target, default 5]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?build directory}"
secs="${2:-5}"
if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzz targets skipped"
  exit 77
fi
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  echo "libFuzzer not available: fuzz targets skipped"
  exit 77
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVEX_FUZZ=ON -DTOLVEX_SANITIZE=ON -DTOLVEX_TESTS=OFF >/dev/null
targets=(url_fuzz http_fuzz reader_fuzz multipart_fuzz front_fuzz json_fuzz zip_fuzz)
ninja -C "$build" -j4 "${targets[@]}" >/dev/null
corpus_of() {
  case "$1" in
    url_fuzz) echo "$root/fuzz/url/corpus" ;;
    http_fuzz) echo "$root/fuzz/http/corpus/http" ;;
    reader_fuzz) echo "$root/fuzz/http/corpus/reader" ;;
    multipart_fuzz) echo "$root/fuzz/http/corpus/multipart" ;;
    front_fuzz) echo "$root/fuzz/front/corpus" ;;
    json_fuzz) echo "$root/fuzz/json/corpus" ;;
    zip_fuzz) echo "$root/fuzz/hub/corpus" ;;
  esac
}
for t in "${targets[@]}"; do
  bin="$(find "$build/fuzz" -name "$t" -type f -perm -u+x | head -n1)"
  work="$build/fuzz-work/$t"
  mkdir -p "$work"
  echo "== $t (${secs}s)"
  # A fixed seed: a failure found here can be replayed from the same run.
  "$bin" -seed=1 -max_total_time="$secs" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -print_final_stats=0 -artifact_prefix="$build/fuzz-work/$t-" "$work" "$(corpus_of "$t")" 2>"$build/fuzz-work/$t.log" || {
    tail -n 40 "$build/fuzz-work/$t.log"
    exit 1
  }
done
echo "fuzz targets ran clean"
