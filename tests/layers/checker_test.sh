#!/usr/bin/env bash
# The layer checker on small trees: an allowed tree passes; an edge outside
# the list, a folder missing from the list, an allowance no include uses, a
# cycle in the list and a cycle of includes fail, each with its own message.
set -euo pipefail
PY="$1"
CHECK="$2"
ROOT="$(mktemp -d)"
trap 'rm -rf "$ROOT"' EXIT

tree() {  # tree <layers block lines...>: a fresh tree with that allow-list
  rm -rf "$ROOT/src" "$ROOT/docs"
  mkdir -p "$ROOT/src/base" "$ROOT/src/http" "$ROOT/src/app" "$ROOT/docs"
  echo '#include <string>' > "$ROOT/src/base/a.h"
  echo '#include "base/a.h"' > "$ROOT/src/http/b.h"
  printf '#include "http/b.h"\n#include "base/a.h"\n' > "$ROOT/src/app/c.cpp"
  { echo '# Doc'; echo '```layers'; printf '%s\n' "$@"; echo '```'; } > "$ROOT/docs/ARCHITECTURE.md"
}

expect() {  # expect <pass|fail> <text the output must hold>
  local want="$1" text="$2" out rc=0
  out="$("$PY" "$CHECK" "$ROOT" 2>&1)" || rc=$?
  if [[ "$want" == pass && $rc -ne 0 ]] || [[ "$want" == fail && $rc -eq 0 ]]; then
    echo "expected $want, got rc=$rc: $out"; exit 1
  fi
  if [[ "$out" != *"$text"* ]]; then echo "expected output with '$text', got: $out"; exit 1; fi
}

tree 'base:' 'http: base' 'app: http base'
expect pass "layers ok: 3 include edges between 3 folders"

tree 'base:' 'http: base' 'app: http'
expect fail "app -> base is not allowed (src/app/c.cpp)"

tree 'base:' 'app: http base'
expect fail "src/http is not in the layers list"

tree 'base:' 'http: base' 'app: http base'
echo '#include "http/b.h"' > "$ROOT/src/app/c.cpp"
expect fail "layers list: app may include base, but no file under src/app does"

tree 'base: http' 'http: base' 'app: http base'
expect fail "layers list has a cycle: base -> http -> base"

tree 'base: http' 'http: base' 'app: http base'
echo '#include "http/b.h"' >> "$ROOT/src/base/a.h"
expect fail "includes form a cycle: base -> http -> base"

echo "checker ok"
