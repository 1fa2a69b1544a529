/*
 * Gives documents of one project that share a path separate paths, and offers that work as a
 * migration step. renameSharedPaths finds the shared paths, reads the holders of each oldest
 * first, and probes names from numberedSlug until one is free. Every rename is an update of its
 * own, so a failure part way leaves the earlier renames in place, and a new run meets only the
 * paths still shared.
 */
#include "data/documents.h"

#include <fmt/format.h>

#include "base/log.h"
#include "data/id_lists.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::documents {

namespace {

// The version of the migration file that adds the key.
constexpr int kUniquePathsVersion = 6;

// UTF-8 continuation bytes have the form 10xxxxxx. In C3 A9, one character, C3 masks to C0 and
// starts it, while A9 masks to 80 and does not.
bool startsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

size_t characters(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += startsCharacter(c) ? 1 : 0;
  return n;
}

}  // namespace

std::string numberedSlug(std::string_view slug, int64_t n) {
  const std::string suffix = "-" + std::to_string(n);
  std::string_view base = slug;
  // The suffix is ASCII, so its bytes equal its characters. A 512-character slug with n = 2 gives
  // 514, so two characters go and the result is 512 again.
  size_t over = characters(base) + suffix.size();
  while (over > kSlugColumnChars && !base.empty()) {
    // Drop the last character, continuation bytes and all.
    size_t at = base.size() - 1;
    while (at > 0 && !startsCharacter(base[at])) --at;
    base = base.substr(0, at);
    --over;
  }
  return std::string(base) + suffix;
}

Result<int64_t> renameSharedPaths(db::Database& db) {
  const std::string table = tables::documents(db);
  // Grouped as the key compares: MariaDB by the column's collation, SQLite
  // byte for byte; rows without a path hold none.
  auto groups = db.GetAllPrepared(
      fmt::format("SELECT project_id, slug FROM {} WHERE slug <> '' GROUP BY project_id, slug HAVING COUNT(*) > 1 "
                  "ORDER BY project_id",
                  table));
  if (!groups.ok()) return {0, groups.err};
  int64_t renamed = 0;
  for (const tv::Map& g : groups.value) {
    db::Row group(g);
    const int64_t project = group.int64("project_id");
    auto rows = db.GetAllPrepared(
        fmt::format("SELECT id, slug FROM {} WHERE project_id = ? AND slug = ? ORDER BY created_at ASC, id ASC", table),
        {tv::Value(project), tv::Value(group.text("slug"))});
    if (!rows.ok()) return {renamed, rows.err};
    // The rows are read anew after the grouping, so a path with fewer than two holders left needs
    // no rename.
    if (rows.value.size() < 2) continue;
    const int64_t keeper = db::Row(rows.value.front()).int64("id");
    // Kept across the group's rows: once the second holder of "a/b" became "a/b-2", the third
    // starts at 3 instead of probing 2 again.
    int64_t next = 2;
    for (size_t i = 1; i < rows.value.size(); ++i) {
      db::Row doc(rows.value[i]);
      const int64_t id = doc.int64("id");
      const std::string old = doc.text("slug");
      std::string fresh;
      for (;; ++next) {
        fresh = numberedSlug(old, next);
        // Sees documents that held the name already as well as those renamed earlier in this run,
        // since each update is sent before the next probe.
        auto taken =
            rowFound(db.GetRowPrepared(fmt::format("SELECT id FROM {} WHERE project_id = ? AND slug = ?", table),
                                       {tv::Value(project), tv::Value(fresh)}));
        if (!taken.ok()) return {renamed, taken.err};
        if (!taken.value) break;
      }
      ++next;
      auto changed = db.UpdatePrepared(fmt::format("UPDATE {} SET slug = ? WHERE id = ?", table),
                                       {tv::Value(fresh), tv::Value(id)});
      if (!changed.ok()) return {renamed, changed.err};
      ++renamed;
      log::info("[schema] document {} of project {} shared the path \"{}\" with document {}: now \"{}\"", id, project,
                old, keeper, fresh);
    }
  }
  if (renamed > 0) log::info("[schema] {} documents that shared a path were renamed", renamed);
  return {renamed, {}};
}

db::MigrationSteps schemaMigrationSteps() {
  // The step reports only the error; the number of renamed documents is dropped here.
  return {{kUniquePathsVersion, [](db::Database& db) { return renameSharedPaths(db).err; }}};
}

}  // namespace tv::data::documents
