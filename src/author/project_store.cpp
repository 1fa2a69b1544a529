#include "author/project_store.h"

#include <fmt/format.h>

#include "base/strings.h"
#include "db/transaction.h"
#include "site/directories.h"

namespace tv::author {

Result<std::vector<tv::Map>> listOwnCategories(const db::DatabasePtr& db, int64_t userID) {
  if (!db) return {{}, Error::make("database not initialized")};
  return data::projects::ownCategories(*db, userID);
}

std::vector<tv::Map> listUserCategories(const db::DatabasePtr& db, int64_t userID) {
  if (!db || userID <= 0) return {};
  auto rows = data::projects::userCategoryRows(*db, userID);
  if (!rows.ok()) return {};
  for (auto& row : rows.value) {
    std::string name(str::trimSpace(site::rowText(row, "directory_name")));
    row["directory_label"] = name.empty() ? site::rowText(row, "directory") : site::rowText(row, "directory_name");
  }
  return std::move(rows.value);
}

Result<std::optional<tv::Map>> getOwnCategory(const db::DatabasePtr& db, int64_t userID, int64_t id) {
  return data::projects::ownCategory(*db, userID, id);
}

Result<std::optional<std::string>> ownCategorySlug(const db::DatabasePtr& db, int64_t userID, int64_t id) {
  return data::projects::ownCategorySlug(*db, userID, id);
}

Result<int64_t> countOwnActiveCategories(const db::DatabasePtr& db, int64_t userID) {
  return data::projects::countOwnActiveCategories(*db, userID);
}

Result<bool> projectSlugTaken(const db::DatabasePtr& db, const std::string& slug, int64_t exceptID) {
  return data::projects::slugTaken(*db, slug, exceptID);
}

Result<int64_t> createCategory(const db::DatabasePtr& db, int64_t userID, const CategoryInput& in, int64_t now) {
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {0, tx.err};
  auto id = data::projects::insertCategory(tx.value, userID, in, now);
  if (!id.ok()) return {0, id.err};
  auto member =
      tx.value.Exec(fmt::format("INSERT INTO {} (project_id, user_id, role, joined_at) VALUES (?, ?, 'owner', ?)",
                                tx.value.table("project_members")),
                    {id.value, userID, now});
  if (!member.ok()) return {0, member.err};
  if (Error e = tx.value.Commit(); !e.ok()) return {0, e};
  return {id.value, {}};
}

Result<int64_t> updateCategory(const db::DatabasePtr& db, int64_t userID, int64_t id, const CategoryInput& in,
                               int64_t now) {
  return data::projects::updateOwnCategory(*db, userID, id, in, now);
}

Result<int64_t> deleteCategory(const db::DatabasePtr& db, int64_t userID, int64_t id, int64_t now) {
  return data::projects::deleteOwnCategory(*db, userID, id, now);
}

Result<std::vector<data::Project>> ownActiveCategoriesIn(const db::DatabasePtr& db, int64_t userID,
                                                         const std::vector<int64_t>& ids) {
  return data::projects::ownActiveCategoriesIn(*db, userID, ids);
}

Result<std::vector<int64_t>> deleteCategories(const db::DatabasePtr& db, int64_t userID,
                                              const std::vector<int64_t>& ids, int64_t now) {
  if (ids.empty()) return {{}, {}};
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {{}, tx.err};
  auto changed = data::projects::deleteOwnActiveCategories(tx.value, userID, ids, now);
  if (!changed.ok()) return {{}, changed.err};
  if (Error e = tx.value.Commit(); !e.ok()) return {{}, e};
  return changed;
}

}  // namespace tv::author
