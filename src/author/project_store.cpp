/*
 * Keeps user categories, wrapping the data layer's statements in transactions where several writes
 * belong together. Creating and deleting report ids only after Commit has succeeded; an earlier
 * return gives the error instead.
 */
#include "author/project_store.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "db/transaction.h"

namespace tv::author {

std::vector<data::projects::CategoryChoice> listUserCategories(const db::DatabasePtr& db, int64_t userID) {
  if (!db || userID <= 0) return {};
  auto rows = data::projects::userCategoryRows(*db, userID);
  if (!rows.ok()) return {};
  return std::move(rows.value);
}

std::string categoryDirectoryLabel(const data::projects::CategoryChoice& c) {
  std::string name = c.directoryName.value_or("");
  // Blanks count as no name, but a name that has other text is returned as stored, not trimmed.
  return str::trimSpace(name).empty() ? c.directory.value_or("") : name;
}

Result<int64_t> createCategory(const db::DatabasePtr& db, int64_t userID, const data::projects::CategoryFields& in,
                               int64_t now) {
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {0, tx.err};
  auto id = data::projects::insertCategory(tx.value, userID, in, now);
  if (!id.ok()) return {0, id.err};
  // The member row needs the id just inserted, so it comes second. It shares the transaction so
  // that a category is not left without its owner when this insert fails.
  auto member =
      tx.value.Exec(fmt::format("INSERT INTO {} (project_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)",
                                tx.value.table("project_members")),
                    {id.value, userID, now});
  if (!member.ok()) return {0, member.err};
  if (Error e = tx.value.Commit(); !e.ok()) return {0, e};
  return {id.value, {}};
}

Result<std::vector<int64_t>> deleteCategories(const db::DatabasePtr& db, int64_t userID,
                                              const std::vector<int64_t>& ids, int64_t now) {
  // Nothing to delete is a success and opens no transaction.
  if (ids.empty()) return {{}, {}};
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {{}, tx.err};
  auto changed = data::projects::deleteOwnActiveCategories(tx.value, userID, ids, now);
  if (!changed.ok()) return {{}, changed.err};
  // The changed ids are handed out only once the commit has held.
  if (Error e = tx.value.Commit(); !e.ok()) return {{}, e};
  return changed;
}

}  // namespace tv::author
