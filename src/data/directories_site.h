// The directories table as the public site keeps it: the loaders of the
// directory cache, the children a navigation lists, the stored document
// counts, and the statements of the category writes (each inside the
// caller's transaction).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/value.h"
#include "db/database.h"
#include "db/row.h"
#include "db/transaction.h"

namespace tv::data::directories {

// ---- the cache and the navigation ----

// The active roots (kColumns), by sort_order, then id.
Result<db::Rows> activeRoots(db::Database& db);
// Every active directory of any level (kColumns), by sort_order, then id.
Result<db::Rows> activeByOrder(db::Database& db);
Result<db::Rows> activeByOrder(db::Transaction& tx);
// The active, visible children of a directory (id, parent_id, path_prefix,
// slug, name, icon, sort_order, visible), by sort_order, then id.
Result<db::Rows> visibleChildren(db::Database& db, int64_t parentID);
// The slugs of a directory's active hidden children (the blank ones left out).
Result<std::vector<std::string>> hiddenChildSlugs(db::Database& db, int64_t parentID);
// Stores the directory's document count.
Result<int64_t> setDocumentCount(db::Database& db, int64_t id, int64_t count, int64_t now);

// ---- the category writes ----

// The columns of one directory a category write reads; a lookup fills the
// ones it selects.
struct Node {
  int64_t id = 0;
  int64_t parentID = 0;
  int64_t projectID = 0;
  bool isDefault = false;
  std::string pathPrefix, slug, name;  // "" unless the column is text
  static Node fromRow(const db::Row& row);
};

// (id, parent_id) of every active directory.
Result<std::vector<std::pair<int64_t, int64_t>>> activeParentLinks(db::Transaction& tx);
// The active directory a new sub-directory goes under (id, parent_id,
// path_prefix, project_id); none when missing.
Result<std::optional<Node>> activeParent(db::Transaction& tx, int64_t id);
// The active directory about to be deleted (id, parent_id, path_prefix,
// slug, name, project_id, is_default); none when missing.
Result<std::optional<Node>> activeToDelete(db::Transaction& tx, int64_t id);
// The id of the active directory with this slug; none when missing.
Result<std::optional<int64_t>> activeIDBySlug(db::Transaction& tx, std::string_view slug);
// The first active root by sort_order, then id; none when there is none.
Result<std::optional<int64_t>> firstActiveRootID(db::Transaction& tx);
Result<int64_t> countActiveRoots(db::Transaction& tx);

// Whether an active root has this path prefix or this slug.
Result<bool> activeRootTaken(db::Transaction& tx, std::string_view prefix, std::string_view slug);
// Whether an active root other than exceptID has name as its prefix or slug.
Result<bool> activeRootTakenByOther(db::Transaction& tx, std::string_view name, int64_t exceptID);
// Whether an active child of parentID has this slug.
Result<bool> activeChildTaken(db::Transaction& tx, int64_t parentID, std::string_view slug);
// The same, the child exceptID left out.
Result<bool> activeChildTakenByOther(db::Transaction& tx, int64_t parentID, std::string_view slug, int64_t exceptID);

// A new active directory (sort order 99); its id.
struct NewDirectory {
  int64_t parentID = 0;
  std::string pathPrefix, slug, name, description, icon;
  bool visible = true, isDefault = false;
  int64_t projectID = 0;
};
Result<int64_t> insertActive(db::Transaction& tx, const NewDirectory& d, int64_t now);

// The edited fields of an active directory.
struct DirectoryEdit {
  int64_t parentID = 0;
  std::string name, icon;
  int64_t sortOrder = 0;
  bool visible = false, isDefault = false;
};
Result<int64_t> saveEdit(db::Transaction& tx, int64_t id, const DirectoryEdit& e, int64_t now);
// The older editor's fields (name, icon, order, visibility) of a directory.
Result<int64_t> saveLegacyEdit(db::Transaction& tx, int64_t id, std::string_view name, std::string_view icon,
                               int64_t sortOrder, bool visible, int64_t now);

// Unmarks the default of every active directory.
Result<int64_t> clearDefaults(db::Transaction& tx, int64_t now);
Result<int64_t> markDefault(db::Transaction& tx, int64_t id, int64_t now);
// Deletes the directory (status 0), its default mark with it.
Result<int64_t> markDeleted(db::Transaction& tx, int64_t id, int64_t now);

// Renames: the path prefix of an active directory; a root's slug and path
// prefix together; the slug of an active sub-directory.
Result<int64_t> setPathPrefix(db::Transaction& tx, int64_t id, std::string_view prefix, int64_t now);
Result<int64_t> setRootSlug(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now);
Result<int64_t> setSlug(db::Transaction& tx, int64_t id, std::string_view slug, int64_t now);

}  // namespace tv::data::directories
