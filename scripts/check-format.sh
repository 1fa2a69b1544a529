#!/usr/bin/env bash
# Checks the C++ files against .clang-format.
#
#   check-format.sh                  every C++ file of the tree (what CI runs)
#   check-format.sh --changed [BASE] only the lines changed between BASE and
#                                    HEAD (BASE: TOLVEX_FORMAT_BASE, else
#                                    HEAD~1), as HEAD has them
#   check-format.sh --fix            formats every C++ file of the tree in place
#
# The tree is every file git tracks or would track (untracked files that
# .gitignore does not exclude), as the working copy has them, so a clean
# clone checks exactly what it holds. Fails with the changes clang-format
# would make.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null 2>&1; then
  echo "check-format: clang-format is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

is_cxx() {
  case "$1" in
    *.cpp | *.cc | *.h | *.hpp) return 0 ;;
    *) return 1 ;;
  esac
}

# The tree's C++ files, one per line.
tree_files() {
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do
      if is_cxx "$file" && [ -f "$file" ]; then printf '%s\n' "$file"; fi
    done
}

# Prints each named file clang-format would change and writes the change to
# a file of its own under DIFFS (the path with / as %); fails when
# clang-format itself fails on one.
unformatted() {
  local file out rc=0
  out="$(mktemp)"
  for file in "$@"; do
    if ! clang-format --style=file -- "$file" >"$out"; then
      echo "check-format: clang-format failed on $file" >&2
      rc=1
      continue
    fi
    if ! cmp -s -- "$out" "$file"; then
      diff -u --label "a/$file" --label "b/$file" -- "$file" "$out" >"$DIFFS/${file//\//%}" || true
      printf '%s\n' "$file"
    fi
  done
  rm -f "$out"
  return "$rc"
}

check_tree() {
  local files=() bad=() status=0 file
  mapfile -t files < <(tree_files)
  if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no C++ files"
    return
  fi
  DIFFS="$(mktemp -d)"
  export DIFFS
  trap 'rm -rf "$DIFFS"' EXIT
  # A few files per clang-format run, the runs in parallel.
  mapfile -t bad < <(printf '%s\0' "${files[@]}" |
    xargs -0 -n 16 -P "$(nproc)" bash -c "$(declare -f unformatted); unformatted \"\$@\"" _ || echo "//failed")
  if [ ${#bad[@]} -gt 0 ] && [ "${bad[-1]}" = "//failed" ]; then
    status=1
    unset 'bad[-1]'
  fi
  if [ ${#bad[@]} -gt 0 ]; then
    mapfile -t bad < <(printf '%s\n' "${bad[@]}" | sort)
    for file in "${bad[@]}"; do
      cat -- "$DIFFS/${file//\//%}"
    done
    echo "check-format: ${#bad[@]} of ${#files[@]} C++ file(s) do not follow .clang-format:" >&2
    printf '  %s\n' "${bad[@]}" >&2
    echo "check-format: 'bash scripts/check-format.sh --fix' formats them" >&2
    exit 1
  fi
  if [ "$status" -ne 0 ]; then exit 1; fi
  echo "check-format: all ${#files[@]} C++ files follow .clang-format"
}

fix_tree() {
  tree_files | tr '\n' '\0' | xargs -0 -n 16 -P "$(nproc)" clang-format --style=file -i --
  echo "check-format: formatted $(tree_files | wc -l) C++ files"
}

# Only the lines added or changed between the base and HEAD, so code nobody
# touched is never looked at. Without a base (a clone of one commit) there
# is nothing to compare and the check passes.
check_changed() {
  local base="${1:-${TOLVEX_FORMAT_BASE:-HEAD~1}}"
  if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
    if [ -n "${1:-}${TOLVEX_FORMAT_BASE:-}" ]; then
      echo "check-format: base $base is not a commit of this clone" >&2
      exit 1
    fi
    echo "check-format: no commit before HEAD; nothing to check"
    exit 0
  fi

  local failed=0 checked=0 file range original formatted lines
  while IFS= read -r -d '' file; do
    is_cxx "$file" || continue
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
}

case "${1:-}" in
  "") check_tree ;;
  --fix) fix_tree ;;
  --changed) check_changed "${2:-}" ;;
  *)
    echo "usage: check-format.sh [--changed [BASE] | --fix]" >&2
    exit 2
    ;;
esac
