#!/usr/bin/env bash
# Checks that the C++ lines the last commits changed follow .clang-format.
# Only lines added or changed between the base and HEAD are looked at, so
# code nobody touched is never reformatted. The base is TOLVEX_FORMAT_BASE
# when set (a commit, a branch), else HEAD~1; without either (a shallow
# clone of one commit) there is nothing to compare and the check passes.
# Fails with the changes clang-format would make.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

base="${TOLVEX_FORMAT_BASE:-HEAD~1}"
if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  if [ -n "${TOLVEX_FORMAT_BASE:-}" ]; then
    echo "check-format: base $base is not a commit of this clone" >&2
    exit 1
  fi
  echo "check-format: no commit before HEAD; nothing to check"
  exit 0
fi

failed=0
checked=0
while IFS= read -r -d '' file; do
  case "$file" in
    *.cpp | *.cc | *.h | *.hpp) ;;
    *) continue ;;
  esac
  # The added lines of the file as HEAD has it, as clang-format --lines ranges.
  lines=()
  while IFS= read -r range; do
    lines+=("--lines=$range")
  done < <(git diff -U0 --no-color "$base" HEAD -- "$file" |
    sed -n 's/^@@ -[0-9,]* +\([0-9]*\)\(,\([0-9]*\)\)\{0,1\} @@.*/\1 \3/p' |
    awk '{ n = ($2 == "") ? 1 : $2; if (n > 0) print $1 ":" $1 + n - 1 }')
  [ ${#lines[@]} -eq 0 ] && continue
  checked=$((checked + 1))
  original="$(git show "HEAD:$file")"
  formatted="$(printf '%s\n' "$original" | clang-format --style=file --assume-filename="$file" "${lines[@]}")"
  if [ "$original" != "$formatted" ]; then
    failed=1
    diff -u --label "a/$file" --label "b/$file" <(printf '%s\n' "$original") <(printf '%s\n' "$formatted") || true
  fi
done < <(git diff -z --name-only --diff-filter=ACMR "$base" HEAD)

if [ "$failed" -ne 0 ]; then
  echo "check-format: the lines above do not follow .clang-format (run clang-format on the changed lines)" >&2
  exit 1
fi
echo "check-format: $checked changed C++ file(s) follow .clang-format"
