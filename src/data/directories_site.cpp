/*
 * Reads and writes the directories table for the public site's tree. Reads keep to rows with
 * status 1 and pass through the typed-row and id helpers, so a query error stays distinct from an
 * empty result. The category writes run on the caller's transaction: the caller first looks up the
 * parent or checks that a name is free, then inserts, edits, renames or deletes through the same
 * transaction. Deleting only sets status to 0, which hides the row from these reads. Each write
 * also stamps updated_at with the caller's now.
 */
#include "data/directories.h"

#include <fmt/format.h>

#include "data/id_lists.h"
#include "data/tables.h"
#include "data/typed_rows.h"

namespace tv::data::directories {

// Reads the full set of fields whatever the query selected, so a caller may rely only on those its
// lookup names in the SELECT. After activeParent, for instance, slug, name and isDefault say
// nothing about the directory.
Node Node::fromRow(const db::Row& row) {
  Node n;
  n.id = row.int64("id");
  n.parentID = row.int64("parent_id");
  n.projectID = row.int64("project_id");
  // Only a stored 1 counts as the default; another number reads as false.
  n.isDefault = row.int64("is_default") == 1;
  n.pathPrefix = textOnly(row, "path_prefix");
  n.slug = textOnly(row, "slug");
  n.name = textOnly(row, "name");
  return n;
}

// ---- the cache and the navigation ----

Result<db::Rows> activeRoots(db::Database& db) {
  // Only parent_id = 0 makes a root here; a NULL parent_id does not match. The id breaks ties in
  // sort_order, so the order stays the same between loads.
  return db.GetAllPrepared(
      fmt::format("SELECT {} FROM {} WHERE status = 1 AND parent_id = 0 ORDER BY sort_order ASC, id ASC", kColumns,
                  tables::directories(db)));
}

// Taking an Executor lets the same query run inside a transaction, where it also sees that
// transaction's own uncommitted changes.
Result<db::Rows> activeByOrder(db::Executor on) {
  return on.Query(fmt::format("SELECT {} FROM {} WHERE status = 1 ORDER BY sort_order ASC, id ASC", kColumns,
                              tables::directories(on)));
}

Result<std::vector<Directory>> activeDirectories(db::Executor on) { return typedRows<Directory>(activeByOrder(on)); }

// Lists direct children only and does not test whether the parent itself is active or visible.
Result<std::vector<DirectoryChild>> visibleChildren(db::Database& db, int64_t parentID) {
  return typedRows<DirectoryChild>(db.GetAllPrepared(
      fmt::format("SELECT id, parent_id, path_prefix, slug, name, icon, sort_order, visible FROM {} "
                  "WHERE status = 1 AND visible = 1 AND parent_id = ? ORDER BY sort_order ASC, id ASC",
                  tables::directories(db)),
      {tv::Value(parentID)}));
}

// Blank slugs are dropped twice: the SQL removes empty and NULL ones, and the loop removes values
// that textOnly turns into an empty string because they are not text.
Result<std::vector<std::string>> hiddenChildSlugs(db::Database& db, int64_t parentID) {
  auto rows = db.GetAllPrepared(
      fmt::format("SELECT slug FROM {} WHERE status = 1 AND visible = 0 AND parent_id = ? AND slug <> ''",
                  tables::directories(db)),
      {tv::Value(parentID)});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<std::string> out;
  for (const tv::Map& m : rows.value)
    if (std::string slug = textOnly(db::Row(m), "slug"); !slug.empty()) out.push_back(std::move(slug));
  return {std::move(out), {}};
}

// Stores the count as given rather than adding to the old one, so the caller must pass the full
// total.
Result<int64_t> setDocumentCount(db::Database& db, int64_t id, int64_t count, int64_t now) {
  return db.UpdatePrepared(
      fmt::format("UPDATE {} SET document_count = ?, updated_at = ? WHERE id = ?", tables::directories(db)),
      {tv::Value(count), tv::Value(now), tv::Value(id)});
}

// ---- the category writes ----

Result<std::vector<std::pair<int64_t, int64_t>>> activeParentLinks(db::Transaction& tx) {
  // One query fetches the links of the whole tree, so a caller can follow parents in memory. The
  // rows come in no set order, and a parent_id may name a directory absent from the list when that
  // parent is inactive.
  auto rows = tx.Query(fmt::format("SELECT id, parent_id FROM {} WHERE status = 1", tables::directories(tx)));
  if (!rows.ok()) return {{}, rows.err};
  std::vector<std::pair<int64_t, int64_t>> out;
  out.reserve(rows.value.size());
  for (const tv::Map& m : rows.value) {
    db::Row row(m);
    out.emplace_back(row.int64("id"), row.int64("parent_id"));
  }
  return {std::move(out), {}};
}

Result<std::optional<Node>> activeParent(db::Transaction& tx, int64_t id) {
  return typedRow<Node>(
      tx.QueryRow(fmt::format("SELECT id, parent_id, path_prefix, project_id FROM {} WHERE id = ? AND status = 1",
                              tables::directories(tx)),
                  {tv::Value(id)}));
}

// Must run before markDeleted in the transaction: that call sets status to 0 and clears
// is_default, after which this lookup finds nothing and the old default mark is gone.
Result<std::optional<Node>> activeToDelete(db::Transaction& tx, int64_t id) {
  return typedRow<Node>(
      tx.QueryRow(fmt::format("SELECT id, parent_id, path_prefix, slug, name, project_id, is_default FROM {} "
                              "WHERE id = ? AND status = 1",
                              tables::directories(tx)),
                  {tv::Value(id)}));
}

// Searches every level of the tree, not just the roots.
Result<std::optional<int64_t>> activeIDBySlug(db::Transaction& tx, std::string_view slug) {
  return idOf(tx.QueryRow(fmt::format("SELECT id FROM {} WHERE slug = ? AND status = 1", tables::directories(tx)),
                          {tv::Value(slug)}));
}

Result<std::optional<int64_t>> firstActiveRootID(db::Transaction& tx) {
  // The ORDER BY decides which root comes first: among (sort_order 5, id 8), (5, 3) and (99, 1),
  // the answer is 3.
  return idOf(
      tx.QueryRow(fmt::format("SELECT id FROM {} WHERE status = 1 AND parent_id = 0 ORDER BY sort_order ASC, id ASC",
                              tables::directories(tx)),
                  {}));
}

Result<int64_t> countActiveRoots(db::Transaction& tx) {
  return countOf(tx.QueryRow(
      fmt::format("SELECT COUNT(*) FROM {} WHERE status = 1 AND parent_id = 0", tables::directories(tx)), {}));
}

// Each value is compared with its own column, and one match in either is enough. Deleted roots are
// left out, so their names can be used again.
Result<bool> activeRootTaken(db::Transaction& tx, std::string_view prefix, std::string_view slug) {
  return rowFound(
      tx.QueryRow(fmt::format("SELECT id FROM {} WHERE parent_id = 0 AND (path_prefix = ? OR slug = ?) AND status = 1",
                              tables::directories(tx)),
                  {tv::Value(prefix), tv::Value(slug)}));
}

// The name is bound twice because setRootSlug writes one text to both columns. Leaving out
// exceptID lets a root keep its current name without clashing with itself.
Result<bool> activeRootTakenByOther(db::Transaction& tx, std::string_view name, int64_t exceptID) {
  return rowFound(tx.QueryRow(fmt::format("SELECT id FROM {} WHERE parent_id = 0 AND (path_prefix = ? OR slug = ?) "
                                          "AND status = 1 AND id != ?",
                                          tables::directories(tx)),
                              {tv::Value(name), tv::Value(name), tv::Value(exceptID)}));
}

// Uniqueness is per parent: the same slug under another parent is no clash. Only slug is compared,
// not path_prefix.
Result<bool> activeChildTaken(db::Transaction& tx, int64_t parentID, std::string_view slug) {
  return rowFound(tx.QueryRow(
      fmt::format("SELECT id FROM {} WHERE parent_id = ? AND slug = ? AND status = 1", tables::directories(tx)),
      {tv::Value(parentID), tv::Value(slug)}));
}

Result<bool> activeChildTakenByOther(db::Transaction& tx, int64_t parentID, std::string_view slug, int64_t exceptID) {
  return rowFound(
      tx.QueryRow(fmt::format("SELECT id FROM {} WHERE parent_id = ? AND slug = ? AND status = 1 AND id != ?",
                              tables::directories(tx)),
                  {tv::Value(parentID), tv::Value(slug), tv::Value(exceptID)}));
}

// The literals 99 and 1 fill sort_order and status, so thirteen columns take eleven bound values.
// The values bind by position and must follow the column order; now appears twice, for created_at
// and updated_at.
Result<int64_t> insertActive(db::Transaction& tx, const NewDirectory& d, int64_t now) {
  return tx.Insert(fmt::format("INSERT INTO {} (parent_id, path_prefix, slug, name, description, icon, sort_order, "
                               "visible, is_default, project_id, status, created_at, updated_at) "
                               "VALUES (?, ?, ?, ?, ?, ?, 99, ?, ?, ?, 1, ?, ?)",
                               tables::directories(tx)),
                   {tv::Value(d.parentID), tv::Value(d.pathPrefix), tv::Value(d.slug), tv::Value(d.name),
                    tv::Value(d.description), tv::Value(d.icon), tv::Value(d.visible ? 1 : 0),
                    tv::Value(d.isDefault ? 1 : 0), tv::Value(d.projectID), tv::Value(now), tv::Value(now)});
}

// Overwrites all six edited columns, so the caller must fill the whole DirectoryEdit; a field left
// at its default is stored as such. Slug and path prefix are not touched, even when parentID
// changes.
Result<int64_t> saveEdit(db::Transaction& tx, int64_t id, const DirectoryEdit& e, int64_t now) {
  return tx.Exec(
      fmt::format("UPDATE {} SET parent_id = ?, name = ?, icon = ?, sort_order = ?, visible = ?, is_default = ?, "
                  "updated_at = ? WHERE id = ? AND status = 1",
                  tables::directories(tx)),
      {tv::Value(e.parentID), tv::Value(e.name), tv::Value(e.icon), tv::Value(e.sortOrder),
       tv::Value(e.visible ? 1 : 0), tv::Value(e.isDefault ? 1 : 0), tv::Value(now), tv::Value(id)});
}

// Matches on id alone, without a status test, and leaves the parent and the default mark as they
// are.
Result<int64_t> saveLegacyEdit(db::Transaction& tx, int64_t id, std::string_view name, std::string_view icon,
                               int64_t sortOrder, bool visible, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET name = ?, icon = ?, sort_order = ?, visible = ?, updated_at = ? "
                             "WHERE id = ?",
                             tables::directories(tx)),
                 {tv::Value(name), tv::Value(icon), tv::Value(sortOrder), tv::Value(visible ? 1 : 0), tv::Value(now),
                  tv::Value(id)});
}

// To move the default, call this before markDefault; in the reverse order it would wipe the new
// mark too.
Result<int64_t> clearDefaults(db::Transaction& tx, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET is_default = 0, updated_at = ? WHERE status = 1", tables::directories(tx)),
                 {tv::Value(now)});
}

// Sets the mark on one row without unmarking others, so keeping a single default depends on
// clearDefaults having run first.
Result<int64_t> markDefault(db::Transaction& tx, int64_t id, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET is_default = 1, updated_at = ? WHERE id = ?", tables::directories(tx)),
                 {tv::Value(now), tv::Value(id)});
}

// Clears the default mark in the same statement because clearDefaults skips rows whose status is
// no longer 1. Children are not changed.
Result<int64_t> markDeleted(db::Transaction& tx, int64_t id, int64_t now) {
  return tx.Exec(
      fmt::format("UPDATE {} SET status = 0, is_default = 0, updated_at = ? WHERE id = ?", tables::directories(tx)),
      {tv::Value(now), tv::Value(id)});
}

// Changes this one row only; prefixes stored on directories below it need their own calls.
Result<int64_t> setPathPrefix(db::Transaction& tx, int64_t id, std::string_view prefix, int64_t now) {
  return tx.Exec(
      fmt::format("UPDATE {} SET path_prefix = ?, updated_at = ? WHERE id = ? AND status = 1", tables::directories(tx)),
      {tv::Value(prefix), tv::Value(now), tv::Value(id)});
}

// Binds the slug to both columns so a root's slug and prefix cannot drift apart in a rename.
Result<int64_t> setRootSlug(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now) {
  return tx.Exec(fmt::format("UPDATE {} SET slug = ?, path_prefix = ?, updated_at = ? WHERE id = ? AND status = 1",
                             tables::directories(tx)),
                 {tv::Value(slug), tv::Value(slug), tv::Value(now), tv::Value(id)});
}

// Leaves path_prefix alone, unlike setRootSlug.
Result<int64_t> setSlug(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now) {
  return tx.Exec(
      fmt::format("UPDATE {} SET slug = ?, updated_at = ? WHERE id = ? AND status = 1", tables::directories(tx)),
      {tv::Value(slug), tv::Value(now), tv::Value(id)});
}

}  // namespace tv::data::directories
