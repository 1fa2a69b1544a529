#include <string>
#include <unordered_set>

#include "data/documents.h"
#include "data/id_lists.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// Matches named in the list's statement at the most; past that the list's
// ids are read in its order and sifted here, so that a common word costs
// one statement of a fixed size.
constexpr size_t kNamedMatchesAtMost = 5000;
// The bytes an id takes in a statement with its bound value, generously.
constexpr int64_t kBytesPerNamedID = 32;

}  // namespace

Result<std::vector<SearchStamp>> consoleSearchStamps(db::Database& db) {
  return int64Pairs<SearchStamp>(db.GetAllPrepared("SELECT id, updated_at FROM " + tables::documents(db), {}), "id",
                                 "updated_at");
}

Result<SearchStamp> consoleSearchNewest(db::Database& db) {
  // Two subqueries, so that each is one lookup on SQLite as on MariaDB.
  const std::string t = tables::documents(db);
  auto row = db.GetRowPrepared(
      "SELECT (SELECT MAX(id) FROM " + t + ") AS id, (SELECT MAX(updated_at) FROM " + t + ") AS updated_at", {});
  if (!row.ok()) return {{}, row.err};
  if (!row.value) return {};
  return {{db::Row(*row.value).int64("id"), db::Row(*row.value).int64("updated_at")}, {}};
}

Result<std::vector<ConsoleSearchText>> consoleSearchTexts(db::Database& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return {{}, {}};
  db::Args args;
  std::string in = idIn("id", ids, args);
  auto rows = db.GetAllPrepared(
      "SELECT id, updated_at, title, content, description FROM " + tables::documents(db) + " WHERE " + in, args);
  if (!rows.ok()) return {{}, rows.err};
  std::vector<ConsoleSearchText> out;
  out.reserve(rows.value.size());
  for (const tv::Map& row : rows.value) {
    db::Row r(row);
    out.push_back({r.int64("id"), r.int64("updated_at"), r.text("title"), r.text("content"), r.text("description")});
  }
  return {std::move(out), {}};
}

Result<std::vector<int64_t>> consoleListIDsAmong(db::Database& db, const ConsoleListFilter& f, std::string_view sortKey,
                                                 bool ascending, const std::vector<int64_t>& matches) {
  if (matches.empty()) return {{}, {}};
  ConsoleListFilter narrowed = f;
  narrowed.keyword.clear();
  const int64_t limit = db.maxStatementBytes();
  if (matches.size() <= kNamedMatchesAtMost &&
      (limit == 0 || static_cast<int64_t>(matches.size()) * kBytesPerNamedID < limit / 2)) {
    narrowed.among = matches;
    return consoleListIDs(db, narrowed, sortKey, ascending, std::nullopt);
  }
  narrowed.among.clear();
  auto all = consoleListIDs(db, narrowed, sortKey, ascending, std::nullopt);
  if (!all.ok()) return all;
  const std::unordered_set<int64_t> matched(matches.begin(), matches.end());
  std::vector<int64_t> out;
  out.reserve(std::min(all.value.size(), matches.size()));
  for (int64_t id : all.value)
    if (matched.count(id)) out.push_back(id);
  return {std::move(out), {}};
}

}  // namespace tv::data::documents
