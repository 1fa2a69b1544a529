// The writes of the category administration: create, save (names, icons,
// order, visibility, the default root, moves and slug renames), delete.
// Each is one transaction: every check runs before the commit, a refusal or
// a failed statement rolls everything back, so the tree and every document
// path stay as they were. The caller refreshes the directory cache after a
// successful commit.
//
// Refusals carry a translation key with an optional text argument (put in
// for "%s") and count (put in for "%d").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/database.h"

namespace tv::site {

struct CategoryRefusal {
  std::string key;     // "" when the operation succeeded
  std::string arg;     // replaces %s
  int64_t count = -1;  // replaces %d when >= 0
  bool ok() const { return key.empty(); }
};

struct CategoryCreateInput {
  std::string categoryName, displayName, pathPrefix, description;
  int64_t parentID = 0;
  // False hides the new category (and what it holds) from readers.
  bool visible = true;
};

struct CategoryCreated {
  int64_t id = 0, parentID = 0, projectID = 0;
  std::string categoryName, displayName, pathPrefix;
};

// Creates a root with its site project (owned by ownerID) or a sub-level.
CategoryRefusal createCategory(const tv::db::DatabasePtr& db, CategoryCreateInput in, int64_t ownerID, int64_t now,
                               CategoryCreated* out);

struct CategoryEntry {
  int64_t id = 0, parentID = 0;
  std::string slug, name, icon;
  int64_t sortOrder = 0;
  bool visible = false, isDefault = false;
};

// The older shape: category slug to name, icon, order and visibility.
struct LegacyCategoryEntry {
  std::string alias, icon;
  int64_t order = 0;
  bool visible = false;
};

// Applies the edited tree. The entry marked default (a root) becomes the
// only default; with none marked every listed directory is unmarked.
CategoryRefusal saveCategories(const tv::db::DatabasePtr& db, const std::vector<CategoryEntry>& entries, int64_t now);
// Updates name, icon, order and visibility by slug; unknown slugs are skipped.
CategoryRefusal saveLegacyCategories(const tv::db::DatabasePtr& db,
                                     const std::map<std::string, LegacyCategoryEntry>& entries, int64_t now);

// Deletes a category and its subtree (status 0); a root also closes its site
// project and its user categories. The last root and a root holding
// documents (any status) are refused.
CategoryRefusal deleteCategory(const tv::db::DatabasePtr& db, int64_t id, int64_t now);

// The default icon of a directory.
inline constexpr const char* kDefaultDirectoryIcon = "bx bx-book text-primary";

}  // namespace tv::site
