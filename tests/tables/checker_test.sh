#!/usr/bin/env bash
# The table checker on small trees: the layer may name the tables; a stray
# name elsewhere fails (through the helper, in SQL text, in SQL over the
# layer's aliases, through the layer's private header), a comment, C++
# code, prose or another table does not. The layer's public headers take no
# pattern and no condition; its own headers may. Then the real tree with
# one stray name added to a copy of it.
set -euo pipefail
PY="$1"
CHECK="$2"
REPO="$3"
ROOT="$(mktemp -d)"
trap 'rm -rf "$ROOT"' EXIT

tree() {  # tree: the layer with a clean public header and one clean product file
  rm -rf "$ROOT/src"
  mkdir -p "$ROOT/src/data" "$ROOT/src/docs"
  printf '#include "data/tables.h"\nstd::string t = db.table("documents");\n' > "$ROOT/src/data/store.cpp"
  cat > "$ROOT/src/data/documents.h" <<'HEADER'
#pragma once
#include "data/reader_rule.h"
namespace tv::data::documents {
// Takes a path, never a LIKE pattern of it.
Result<int64_t> countAtOrBelowPath(db::Database& db, const std::string& path);
struct ListedDocument {
  int64_t id = 0, likeCount = 0;
  std::string slug;
  bool liked() const { return likeCount > 0 && pattern(slug); }
};
class Scope {
 public:
  explicit Scope(int64_t authorID);
  void narrowToPath(const std::string& path) { where_ += path; }

 private:
  std::string where_;
  std::string slugLike_;
};
Result<std::vector<ListedDocument>> visibleIn(db::Database& db, const ReaderRule& rule, int64_t likes = 0);
}  // namespace tv::data::documents
HEADER
  printf '// rows read FROM documents are typed here\nauto s = db.table("document_favorites");\n' \
    > "$ROOT/src/docs/clean.cpp"
}

# The fixtures run without the checker's allowances unless a case names them.
ARGS=(--allow)
expect() {  # expect <pass|fail> <text the output must hold> [checker]
  local want="$1" text="$2" check="${3:-$CHECK}" out rc=0
  out="$("$PY" "$check" "$ROOT" "${ARGS[@]}" 2>&1)" || rc=$?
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

# A public declaration of the layer that takes a pattern or a condition,
# one case a line, tab-separated (pass or fail, the report it must hold, the
# line added to the public header documents.h, before its last line).
while IFS=$'\t' read -r want text code; do
  tree
  sed -i '$d' "$ROOT/src/data/documents.h"
  printf '%s\n}  // namespace tv::data::documents\n' "$code" >> "$ROOT/src/data/documents.h"
  expect "$want" "$text"
done <<'CASES'
fail	documents.h:21: slugsLike takes a pattern (pattern)	Result<std::vector<std::string>> slugsLike(db::Database& db, const std::string& pattern);
fail	documents.h:21: countBelow takes a pattern (belowPattern)	Result<int64_t> countBelow(db::Database& db, const std::string& path, const std::string& belowPattern);
fail	documents.h:21: listed takes a pattern (slug_like)	Result<int64_t> listed(db::Database& db, std::string_view slug_like = "%");
fail	documents.h:21: ConsoleFilter::slugLike holds a pattern (slugLike)	struct ConsoleFilter { std::string keyword; std::string slugLike; };
fail	documents.h:21: ConsoleFilter::namePattern holds a pattern (namePattern)	struct ConsoleFilter { std::string keyword, namePattern = ""; };
fail	documents.h:21: visibleByIDs takes a condition (const SQLCondition& visible)	Result<int64_t> visibleByIDs(db::Database& db, const std::vector<int64_t>& ids, const SQLCondition& visible);
fail	documents.h:21: among takes a condition (const WhereClause&)	Result<int64_t> among(db::Database& db, const WhereClause&);
fail	documents.h:21: Filter::extra holds a condition (std::optional<StatusCondition> extra)	struct Filter { std::optional<StatusCondition> extra; };
fail	documents.h:21: counted takes a condition (const Narrowing& n)	struct Narrowing { std::string sql; db::Args args; }; Result<int64_t> counted(db::Database& db, const Narrowing& n);
pass	tables ok	Result<int64_t> addLikes(db::Database& db, int64_t id, int64_t likeCount);
pass	tables ok	struct Counts { int64_t likes = 0, likeCount = 0; bool liked = false; };
pass	tables ok	inline std::string shown(const std::string& slug) { return slugLike(slug, "%"); }
CASES
# The layer's own headers may take patterns and conditions.
tree
printf 'std::string belowPathPattern(std::string_view path);\nstruct SQLCondition { std::string sql; };\nstd::string f(const SQLCondition& c, std::string pattern);\n' \
  > "$ROOT/src/data/like_patterns.h"
expect pass "tables ok"
# A condition struct of the layer's own header, taken by a public one.
printf 'Result<int64_t> counted(db::Database& db, const SQLCondition& c);\n' >> "$ROOT/src/data/documents.h"
expect fail "documents.h:22: counted takes a condition (const SQLCondition& c)"
# An allowance lets one known name through; an allowance nothing needs fails.
tree
printf 'Result<int64_t> visibleByIDs(db::Database& db, const SQLCondition& visible);\n' >> "$ROOT/src/data/documents.h"
ARGS=(--allow visibleByIDs)
expect pass "tables ok"
ARGS=(--allow visibleByIDs gone)
expect fail "the allowance gone is needed by nothing"
ARGS=(--allow)

# The real tree passes with the checker's own allowances, and fails once a
# stray name is added to a copy.
ARGS=()
rm -rf "$ROOT/src"
cp -r "$REPO/src" "$ROOT/src"
expect pass "tables ok" "$CHECK"
echo 'std::string stray(const tv::db::Database& db) { return db.table("documents"); }' >> "$ROOT/src/pages/paging.h"
expect fail "src/pages/paging.h:" "$CHECK"

echo "checker ok"
