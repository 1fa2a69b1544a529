// The directories table: the public directory tree (roots carry a path
// prefix, sub-directories a slug below their parent) and its links to site
// projects.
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
#include "db/executor.h"
#include "db/row.h"
#include "db/transaction.h"

namespace tv::data {

// One directory with every column kColumns names. Text columns hold their
// text ("" when the value is not text); slug and name are none when not
// text, for the readers that then fall back to the prefix. visible and
// is_default are true when the column is 1.
struct Directory {
  int64_t id = 0;
  int64_t parentID = 0;
  std::string pathPrefix;
  std::optional<std::string> slug, name;
  std::string description, icon;
  int64_t sortOrder = 0;
  bool visible = false;
  bool isDefault = false;
  int64_t projectID = 0;
  int64_t documentCount = 0;
  static Directory fromRow(const db::Row& row);
};

// A sub-directory as the navigation reads it: id, parent_id, path_prefix,
// slug, name, icon, sort_order and visible, read as in Directory.
struct DirectoryChild {
  int64_t id = 0;
  int64_t parentID = 0;
  std::string pathPrefix;
  std::optional<std::string> slug, name;
  std::string icon;
  int64_t sortOrder = 0;
  bool visible = false;
  static DirectoryChild fromRow(const db::Row& row);
  // The same columns of a whole directory.
  static DirectoryChild of(const Directory& d);
};

// A directory as the reader rule reads the tree: id, parent_id,
// path_prefix, slug (text only, "" otherwise), visible and project_id.
struct DirectoryTreeRow {
  int64_t id = 0;
  int64_t parentID = 0;
  std::string pathPrefix, slug;
  bool visible = false;
  int64_t projectID = 0;
  static DirectoryTreeRow fromRow(const db::Row& row);
  static DirectoryTreeRow of(const Directory& d);
};

}  // namespace tv::data

namespace tv::data::directories {

// The columns a cached directory row holds.
extern const char* const kColumns;

// Every active directory with the columns the reader rule reads.
Result<std::vector<DirectoryTreeRow>> activeTreeRows(db::Database& db);
// The active directory with this id; none when missing.
Result<std::optional<Directory>> activeByID(db::Database& db, int64_t id);
// The active sub-directory of parentID with this slug; none when missing.
Result<std::optional<DirectoryChild>> activeChildBySlug(db::Database& db, int64_t parentID, std::string_view slug);
// Whether an active directory has this slug or path prefix.
Result<bool> activeSlugOrPrefixTaken(db::Database& db, std::string_view name);
// Whether an active directory links to this project.
Result<bool> activeLinkTo(db::Database& db, int64_t projectID);
// Those of the projects that an active directory links to (project_id).
Result<std::vector<int64_t>> activeLinkedProjects(db::Database& db, const std::vector<int64_t>& projectIDs);
// Links the directory to the project.
Result<int64_t> setProjectLink(db::Database& db, int64_t directoryID, int64_t projectID, int64_t now);
// Locks the directory's row until the transaction ends (MySQL).
Error lockForUpdate(db::Transaction& tx, int64_t directoryID);

}  // namespace tv::data::directories

// ----------------------------------------------------------------------
// The directories table as the public site keeps it: the loaders of the
// directory cache, the children a navigation lists, the stored document
// counts, and the statements of the category writes (each inside the
// caller's transaction).
namespace tv::data::directories {

// ---- the cache and the navigation ----

// The active roots (kColumns), by sort_order, then id, as rows: the cache
// file keeps them as the database gave them (Directory::fromRow types them).
Result<db::Rows> activeRoots(db::Database& db);
// Every active directory of any level (kColumns), by sort_order, then id;
// as rows and typed (on its own or inside the caller's transaction).
Result<db::Rows> activeByOrder(db::Executor on);
Result<std::vector<Directory>> activeDirectories(db::Executor on);
// The active, visible children of a directory, by sort_order, then id.
Result<std::vector<DirectoryChild>> visibleChildren(db::Database& db, int64_t parentID);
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

// ----------------------------------------------------------------------
// The directories table as the editor reads it to offer a document's
// directory: a directory's row and the first root of a project or a name.
namespace tv::data::directories {

// Every column of the active directory; none when missing or inactive.
Result<std::optional<Directory>> activeWholeDirectory(db::Database& db, int64_t id);
// The first active root directory (by id) linked to the project.
Result<std::optional<int64_t>> firstActiveRootOfProject(db::Database& db, int64_t projectID);
// The first active root directory (by id) whose slug or path prefix is slug.
Result<std::optional<int64_t>> firstActiveRootBySlug(db::Database& db, std::string_view slug);

}  // namespace tv::data::directories

// ----------------------------------------------------------------------
// The console's questions over the directories table: the dashboard's
// count of categories.
namespace tv::data::directories {

// The root directories (parent_id 0 or NULL), whatever their status.
Result<int64_t> countRoots(db::Database& db);
// Every directory row, whatever its place or status.
Result<int64_t> countEveryRow(db::Database& db);

}  // namespace tv::data::directories
