#!/usr/bin/env bash
# The table checker on small trees: the layer may name the tables; a stray
# name elsewhere fails (through the helper, in SQL text, in SQL over the
# layer's aliases, through the layer's private header), a comment, C++
# code, prose or another table does not. Then the real tree with one stray
# name added to a copy of it.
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

# SQL over the layer's aliases in a literal: one case a line, tab-separated
# (pass or fail, the report it must hold, the line added as line 3).
while IFS=$'\t' read -r want text code; do
  tree
  printf '%s\n' "$code" >> "$ROOT/src/docs/clean.cpp"
  expect "$want" "$text"
done <<'CASES'
fail	clean.cpp:3: names documents in SQL through its alias d (d.title)	auto w = " AND (a.filename LIKE ? OR d.title LIKE ?)";
fail	clean.cpp:3: names documents in SQL through its alias d (d.updated_at)	auto o = " ORDER BY d.updated_at DESC, d.id DESC";
fail	clean.cpp:3: names documents in SQL through its alias d (d.id)	auto c = list(db, "d.id, d.title, d.slug");
fail	clean.cpp:3: names documents in SQL through its alias d (d.id)	auto found = columns(db, id, "d.id");
fail	clean.cpp:3: names projects in SQL through its alias p (p.name)	auto s = "SELECT a.*, p.name AS project_name, p.slug FROM " + t;
fail	clean.cpp:3: names directories in SQL through its alias dir_user (dir_user.path_prefix)	auto j = " WHERE dir_user.path_prefix = ?";
fail	clean.cpp:3: names directories in SQL through its alias dir (dir.project_id)	auto j = "dir.project_id IN (" + ids + ")";
fail	clean.cpp:3: names documents in SQL through its alias d (d.id)	auto n = "SUM(CASE WHEN x THEN 1 END), COUNT(d.id)";
fail	clean.cpp:3: names documents in SQL through its alias d (d.*)	auto r = R"sql(SELECT d.* FROM t)sql";
fail	clean.cpp:3: names projects in SQL through its alias p (p.name)	auto q = "p.name, " "p.slug";
fail	clean.cpp:3: names documents in SQL through its alias d (d.category_id)	auto s = std::string(1, '"') + "d.category_id IS NULL";
pass	tables ok	if (d.title.empty() || p.name == "x") log(d.message());
pass	tables ok	auto w = x; // AND d.title LIKE ?
pass	tables ok	auto w = x; /* ORDER BY d.updated_at */
pass	tables ok	auto m = "call d.message() = 0 when done";
pass	tables ok	auto e = "mail admin@d.com or see /p.html = home";
pass	tables ok	auto a = "a.filename LIKE ? OR u.username = ? ORDER BY cd.id";
pass	tables ok	auto m = "the d.projectID = 0 member";
pass	tables ok	auto m = "see d.title for the title";
pass	tables ok	int k = 1'000'000; char q = '"'; auto s = "plain text";
CASES
# A string split over lines is reported at the line of the column.
tree
printf 'auto q = "SELECT x "\n    "FROM t WHERE p.id = ?";\n' >> "$ROOT/src/docs/clean.cpp"
expect fail "clean.cpp:4: names projects in SQL through its alias p (p.id)"
# The layer itself may.
tree
echo 'auto w = " AND d.title LIKE ?";' >> "$ROOT/src/data/store.cpp"
expect pass "tables ok"

# The real tree passes, and fails once a stray name is added to a copy.
rm -rf "$ROOT/src"
cp -r "$REPO/src" "$ROOT/src"
expect pass "tables ok" "$CHECK"
echo 'std::string stray(const tv::db::Database& db) { return db.table("documents"); }' >> "$ROOT/src/pages/paging.h"
expect fail "src/pages/paging.h:" "$CHECK"

echo "checker ok"
