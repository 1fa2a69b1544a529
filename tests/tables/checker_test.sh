#!/usr/bin/env bash
# The table checker on small trees: the layer may name the tables; a stray
# name elsewhere fails (through the helper, in SQL text, through the
# layer's private header), a comment or another table does not. Then the
# real tree with one stray name added to a copy of it.
set -euo pipefail
PY="$1"
CHECK="$2"
REPO="$3"
ROOT="$(mktemp -d)"
trap 'rm -rf "$ROOT"' EXIT

tree() {  # tree: the layer and one clean product file
  rm -rf "$ROOT/src"
  mkdir -p "$ROOT/src/data" "$ROOT/src/docs"
  printf '#include "data/tables.h"\nstd::string t = db.table("documents");\n' > "$ROOT/src/data/store.cpp"
  printf '// rows read FROM documents are typed here\nauto s = db.table("document_favorites");\n' \
    > "$ROOT/src/docs/clean.cpp"
}

expect() {  # expect <pass|fail> <text the output must hold> [checker]
  local want="$1" text="$2" check="${3:-$CHECK}" out rc=0
  out="$("$PY" "$check" "$ROOT" 2>&1)" || rc=$?
  if [[ "$want" == pass && $rc -ne 0 ]] || [[ "$want" == fail && $rc -eq 0 ]]; then
    echo "expected $want, got rc=$rc: $out"; exit 1
  fi
  if [[ "$out" != *"$text"* ]]; then echo "expected output with '$text', got: $out"; exit 1; fi
}

tree
expect pass "tables ok: only src/data/ names documents, projects, directories"

tree
echo 'std::string t = tx.table("directories");' >> "$ROOT/src/docs/clean.cpp"
expect fail "src/docs/clean.cpp:3: names directories through the table-name helper"

tree
echo 'auto n = count(db::GetTableName("documents"), "status = 0");' >> "$ROOT/src/docs/clean.cpp"
expect fail "src/docs/clean.cpp:3: names documents through the table-name helper"

tree
echo 'auto q = "UPDATE tv_projects SET status = 0";' >> "$ROOT/src/docs/clean.cpp"
expect fail "src/docs/clean.cpp:3: names projects in SQL"

tree
echo '#include "data/tables.h"' >> "$ROOT/src/docs/clean.cpp"
expect fail "src/docs/clean.cpp:3: names tables through data/tables.h"

# The real tree passes, and fails once a stray name is added to a copy.
rm -rf "$ROOT/src"
cp -r "$REPO/src" "$ROOT/src"
expect pass "tables ok" "$CHECK"
echo 'std::string stray(const tv::db::Database& db) { return db.table("documents"); }' >> "$ROOT/src/pages/paging.h"
expect fail "src/pages/paging.h:" "$CHECK"

echo "checker ok"
