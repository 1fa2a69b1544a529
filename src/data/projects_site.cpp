/*
 * Finds the user categories under a root directory and runs the id, slug and status statements of
 * the category writes. The reads share two statement builders, one for a single slug and one for
 * the whole root; the query functions append the audit condition and the sort order. Two
 * converters then turn the database result into SiteUserCategory values and hand errors on
 * unchanged. The writes run on the caller's transaction and leave the commit to it, while
 * slugTakenByOther accepts an executor.
 */
#include "data/projects.h"

#include <fmt/format.h>

#include <string>

#include "data/document_states.h"
#include "data/id_lists.h"
#include "data/reader_rule.h"
#include "data/tables.h"
#include "db/row.h"

namespace tv::data::projects {

namespace {

// " AND " and the condition on a user category readers may list, or
// nothing while audit is off.
std::string siteListedFilter(bool auditOn) {
  std::string c = readerApprovedCategorySQL(auditOn, "");
  return c.empty() ? c : " AND " + c;
}

// Callers bind the slug first and the root id second. The text ends inside the WHERE clause, so a
// further " AND " condition can be appended directly.
std::string siteUserCategorySQL(const db::Database& db) {
  return fmt::format(
      "SELECT id, slug, name, directory_id FROM {} WHERE slug = ? AND directory_id = ? AND category_type = 1 AND {}",
      tables::projects(db), states::projectActive(""));
}

// Also ends inside the WHERE clause: extra conditions go on first and ORDER BY last. directory_id
// is not selected, because every row has the root the caller passed in.
std::string siteUserCategoriesSQL(const db::Database& db) {
  return fmt::format("SELECT id, slug, name FROM {} WHERE directory_id = ? AND category_type = 1 AND {}",
                     tables::projects(db), states::projectActive(""));
}

// Shared end of both lookups by slug: an error is passed on, no row becomes an empty optional, and
// a row is converted.
Result<std::optional<SiteUserCategory>> siteUserCategory(Result<std::optional<tv::Map>>&& row) {
  if (!row.ok()) return {std::nullopt, row.err};
  if (!row.value) return {};
  return {SiteUserCategory::fromRow(db::Row(*row.value)), {}};
}

Result<std::vector<SiteUserCategory>> siteUserCategories(Result<db::Rows>&& rows) {
  if (!rows.ok()) return {{}, rows.err};
  std::vector<SiteUserCategory> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) out.push_back(SiteUserCategory::fromRow(db::Row(m)));
  return {std::move(out), {}};
}

}  // namespace

SiteUserCategory SiteUserCategory::fromRow(const db::Row& row) {
  SiteUserCategory c;
  c.id = row.int64("id");
  const tv::Value& slug = row.value("slug");
  if (slug.isString()) c.slug = slug.asString();
  if (const tv::Value& name = row.value("name"); name.isString()) c.name = name.asString();
  // Only the lookup by slug selects directory_id; for rows of the list statements directoryID
  // keeps its default.
  if (row.has("directory_id")) c.directoryID = row.int64("directory_id");
  return c;
}

// ---- user categories under a root ----

Result<std::optional<SiteUserCategory>> userCategoryBySlug(db::Database& db, int64_t rootID, std::string_view slug) {
  return siteUserCategory(db.GetRowPrepared(siteUserCategorySQL(db), {tv::Value(slug), tv::Value(rootID)}));
}

Result<std::optional<SiteUserCategory>> listedUserCategoryBySlug(db::Database& db, int64_t rootID,
                                                                 std::string_view slug, bool auditOn) {
  // The filter is added without a further bound value, so the arguments match those of
  // userCategoryBySlug, and with an empty filter both give the same result.
  return siteUserCategory(
      db.GetRowPrepared(siteUserCategorySQL(db) + siteListedFilter(auditOn), {tv::Value(slug), tv::Value(rootID)}));
}

Result<std::vector<SiteUserCategory>> listedSiteUserCategories(db::Database& db, int64_t rootID, bool auditOn) {
  return siteUserCategories(db.GetAllPrepared(
      siteUserCategoriesSQL(db) + siteListedFilter(auditOn) + " ORDER BY name ASC", {tv::Value(rootID)}));
}

Result<std::vector<SiteUserCategory>> unapprovedSiteUserCategories(db::Database& db, int64_t rootID) {
  return siteUserCategories(db.GetAllPrepared(
      siteUserCategoriesSQL(db) + " AND " + states::notApproved("") + " ORDER BY name ASC", {tv::Value(rootID)}));
}

// ---- the category writes ----

Result<std::vector<int64_t>> userCategoryIDs(db::Transaction& tx, int64_t rootID) {
  auto rows = tx.Query(fmt::format("SELECT id FROM {} WHERE directory_id = ? AND category_type = 1 AND {}",
                                   tables::projects(tx), states::projectActive("")),
                       {tv::Value(rootID)});
  return int64Column(rows, "id");
}

Result<bool> slugTaken(db::Transaction& tx, std::string_view slug) {
  return rowFound(
      tx.QueryRow(fmt::format("SELECT id FROM {} WHERE slug = ?", tables::projects(tx)), {tv::Value(slug)}));
}

// Leaving out exceptID lets a project keep its own slug: if project 7 is the sole holder of the
// slug and exceptID is 7, the answer is false.
Result<bool> slugTakenByOther(db::Executor on, std::string_view slug, int64_t exceptID) {
  return rowFound(on.QueryRow(fmt::format("SELECT id FROM {} WHERE slug = ? AND id != ?", tables::projects(on)),
                              {tv::Value(slug), tv::Value(exceptID)}));
}

Result<int64_t> setSlug(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET slug = ?, updated_at = ? WHERE id = ?", tables::projects(tx)),
                 {tv::Value(slug), tv::Value(now), tv::Value(id)});
}

// Only status and updated_at change. The row keeps its slug, so slugTaken still finds it and the
// slug stays occupied.
Result<int64_t> markDeleted(db::Transaction& tx, int64_t id, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET status = {}, updated_at = ? WHERE id = ?", tables::projects(tx),
                             states::kProjectDeleted),
                 {tv::Value(now), tv::Value(id)});
}

}  // namespace tv::data::projects
