#include "site/category_store.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <set>

#include "base/strings.h"
#include "db/row.h"
#include "db/transaction.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/tree_rules.h"

namespace tv::site {

namespace {

using tv::db::Transaction;

// The category writes of this process run one at a time, so two saves or
// creates never pass the same checks side by side.
std::mutex g_writeMu;

CategoryRefusal refuse(std::string key, std::string arg = {}, int64_t count = -1) {
  return {std::move(key), std::move(arg), count};
}
CategoryRefusal dbFailure(const Error& e) { return refuse("admin_public_categories_db_failed", e.message()); }

std::string lowerTrim(std::string_view s) { return str::asciiLower(str::trimSpace(s)); }

// The active tree as the transaction sees it, with the tree fields.
tv::Result<DirectoryIDMap> loadTree(Transaction& tx) {
  auto rows = tx.Query(fmt::format("SELECT {} FROM {} WHERE status = 1 ORDER BY sort_order ASC, id ASC",
                                   kDirectoryColumns, tx.table("directories")));
  if (!rows.ok()) return {{}, rows.err};
  return {directoryIDMap(enrichDirectoryHierarchyMeta(rows.value)), {}};
}

tv::Result<std::vector<int64_t>> descendantsOf(Transaction& tx, int64_t id) {
  auto rows = tx.Query(fmt::format("SELECT id, parent_id FROM {} WHERE status = 1", tx.table("directories")));
  if (!rows.ok()) return {{}, rows.err};
  std::vector<std::pair<int64_t, int64_t>> pairs;
  for (const auto& r : rows.value) pairs.emplace_back(rowInt(r, "id"), rowInt(r, "parent_id"));
  return {collectDescendantIDs(pairs, id), {}};
}

tv::Result<int64_t> countOf(Transaction& tx, const std::string& sql, const tv::db::Args& args) {
  auto row = tx.QueryRow(sql, args);
  if (!row.ok()) return {0, row.err};
  if (!row.value || row.value->empty()) return {0, {}};
  return {tv::toInt64(row.value->begin()->second), {}};
}

tv::Result<bool> exists(Transaction& tx, const std::string& sql, const tv::db::Args& args) {
  auto row = tx.QueryRow(sql, args);
  if (!row.ok()) return {false, row.err};
  return {row.value.has_value(), {}};
}

// Ids of the active user categories attached to a root.
tv::Result<std::vector<int64_t>> userCategoriesOf(Transaction& tx, int64_t rootID) {
  auto rows = tx.Query(fmt::format("SELECT id FROM {} WHERE directory_id = ? AND category_type = 1 AND status = 1",
                                   tx.table("projects")),
                       {rootID});
  if (!rows.ok()) return {{}, rows.err};
  std::vector<int64_t> ids;
  for (const auto& r : rows.value) ids.push_back(rowInt(r, "id"));
  return {ids, {}};
}

// Rewrites the logical paths of a project's documents from oldPrefix to
// newPrefix. A rewritten path that another document of the project already
// has is refused before any document is changed.
CategoryRefusal rewriteDocumentPaths(Transaction& tx, int64_t projectID, std::string_view oldPrefix,
                                     std::string_view newPrefix, int64_t now) {
  std::string from(str::trim(oldPrefix, "/")), to(str::trim(newPrefix, "/"));
  if (projectID < 1 || from.empty() || from == to) return {};
  auto docs = tx.Query(fmt::format("SELECT id, slug FROM {} WHERE project_id = ?", tx.table("documents")), {projectID});
  if (!docs.ok()) return dbFailure(docs.err);
  std::vector<std::pair<int64_t, std::string>> changes;
  std::set<std::string> unchanged;
  for (const auto& d : docs.value) {
    std::string slug = rowText(d, "slug");
    std::string next = slug.empty() ? slug : replaceLogicalPathPrefix(slug, from, to);
    if (next != slug) changes.emplace_back(rowInt(d, "id"), next);
    else if (!slug.empty()) unchanged.insert(normalizeLogicalPath(slug));
  }
  for (const auto& [id, next] : changes)
    if (unchanged.count(normalizeLogicalPath(next))) return refuse("admin_public_categories_path_clash", next);
  std::string sql = fmt::format("UPDATE {} SET slug = ?, updated_at = ? WHERE id = ?", tx.table("documents"));
  for (const auto& [id, next] : changes)
    if (auto r = tx.Exec(sql, {next, now, id}); !r.ok()) return dbFailure(r.err);
  return {};
}

// The logical path that documents under a directory begin with: the root's
// path prefix followed by the slugs below the root.
std::string documentPathOf(const tv::Map& row, std::string_view ownSlug) {
  std::string prefix = rowText(row, "path_prefix");
  std::vector<std::string> segs = str::split(rowText(row, "full_slug"), "/");
  if (segs.size() <= 1) return prefix;
  segs.erase(segs.begin());
  segs.back() = std::string(ownSlug);
  return prefix + "/" + str::join(segs, "/");
}

// Changes a category's slug with everything that hangs on it: the path
// prefix of a root's tree, the site project's slug and the logical paths of
// the documents of the site project and of the root's user categories.
CategoryRefusal renameCategory(Transaction& tx, int64_t id, int64_t targetParent, std::string_view newSlug,
                               const tv::Map& row, const DirectoryIDMap& m, int64_t now) {
  std::string s = lowerTrim(newSlug);
  if (s.empty()) return refuse("admin_public_categories_slug_required");
  if (!isValidCategorySlug(s)) return refuse("admin_public_categories_name_invalid");
  if (s == rowText(row, "slug")) return {};
  const std::string dirs = tx.table("directories"), projects = tx.table("projects");
  bool root = rowInt(row, "level") == 0 || rowInt(row, "parent_id") < 1;
  int64_t projectID = rowInt(row, "project_id");
  if (root) {
    auto taken = exists(tx,
                        fmt::format("SELECT id FROM {} WHERE parent_id = 0 AND (path_prefix = ? OR slug = ?) "
                                    "AND status = 1 AND id != ?",
                                    dirs),
                        {s, s, id});
    if (!taken.ok()) return dbFailure(taken.err);
    if (taken.value) return refuse("admin_public_categories_exists");
    if (isReservedURLPrefix(s)) return refuse("admin_public_categories_reserved_error", s);
    if (projectID > 0) {
      auto used = exists(tx, fmt::format("SELECT id FROM {} WHERE slug = ? AND id != ?", projects), {s, projectID});
      if (!used.ok()) return dbFailure(used.err);
      if (used.value) return refuse("admin_public_categories_project_slug_exists", s);
    }
    std::string old = rowText(row, "path_prefix");
    if (old.empty()) old = rowText(row, "slug");
    auto ids = descendantsOf(tx, id);
    if (!ids.ok()) return dbFailure(ids.err);
    std::string setPrefix =
        fmt::format("UPDATE {} SET path_prefix = ?, updated_at = ? WHERE id = ? AND status = 1", dirs);
    for (int64_t d : ids.value)
      if (auto r = tx.Exec(setPrefix, {s, now, d}); !r.ok()) return dbFailure(r.err);
    if (auto r = tx.Exec(
            fmt::format("UPDATE {} SET slug = ?, path_prefix = ?, updated_at = ? WHERE id = ? AND status = 1", dirs),
            {s, s, now, id});
        !r.ok())
      return dbFailure(r.err);
    if (projectID > 0) {
      if (auto r = tx.Exec(fmt::format("UPDATE {} SET slug = ?, updated_at = ? WHERE id = ?", projects),
                           {s, now, projectID});
          !r.ok())
        return dbFailure(r.err);
      if (auto f = rewriteDocumentPaths(tx, projectID, old, s, now); !f.ok()) return f;
    }
    auto cats = userCategoriesOf(tx, id);
    if (!cats.ok()) return dbFailure(cats.err);
    for (int64_t c : cats.value)
      if (auto f = rewriteDocumentPaths(tx, c, old, s, now); !f.ok()) return f;
    return {};
  }
  auto sibling =
      exists(tx, fmt::format("SELECT id FROM {} WHERE parent_id = ? AND slug = ? AND status = 1 AND id != ?", dirs),
             {targetParent, s, id});
  if (!sibling.ok()) return dbFailure(sibling.err);
  if (sibling.value) return refuse("admin_public_categories_exists_under_parent");
  std::string oldPath = documentPathOf(row, rowText(row, "slug"));
  std::string newPath = documentPathOf(row, s);
  if (auto r = tx.Exec(fmt::format("UPDATE {} SET slug = ?, updated_at = ? WHERE id = ? AND status = 1", dirs),
                       {s, now, id});
      !r.ok())
    return dbFailure(r.err);
  if (projectID > 0)
    if (auto f = rewriteDocumentPaths(tx, projectID, oldPath, newPath, now); !f.ok()) return f;
  int64_t rootID = rowInt(row, "root_id");
  if (rootID <= 0) {
    rootID = targetParent;
    for (int step = 0; step <= kMaxDirectoryLevel; ++step) {
      auto it = m.find(rootID);
      if (it == m.end() || rowInt(it->second, "parent_id") < 1) break;
      rootID = rowInt(it->second, "parent_id");
    }
  }
  auto cats = userCategoriesOf(tx, rootID);
  if (!cats.ok()) return dbFailure(cats.err);
  for (int64_t c : cats.value)
    if (auto f = rewriteDocumentPaths(tx, c, oldPath, newPath, now); !f.ok()) return f;
  return {};
}

CategoryRefusal commit(Transaction& tx) {
  if (Error e = tx.Commit(); !e.ok()) return dbFailure(e);
  return {};
}

}  // namespace

// ---- create ----

CategoryRefusal createCategory(const tv::db::DatabasePtr& db, CategoryCreateInput in, int64_t ownerID, int64_t now,
                               CategoryCreated* out) {
  std::lock_guard<std::mutex> lock(g_writeMu);
  in.categoryName = lowerTrim(in.categoryName);
  in.pathPrefix = lowerTrim(in.pathPrefix);
  if (in.categoryName.empty()) return refuse("admin_public_categories_name_required");
  if (!isValidCategorySlug(in.categoryName)) return refuse("admin_public_categories_name_invalid");
  if (in.displayName.empty()) in.displayName = in.categoryName;
  if (!db) return refuse("admin_public_categories_no_db");
  if (in.parentID < 0) in.parentID = 0;
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  const std::string dirs = tx.table("directories"), projects = tx.table("projects");
  int64_t projectID = 0, isDefault = 0;
  if (in.parentID > 0) {
    auto parent = tx.QueryRow(
        fmt::format("SELECT id, parent_id, path_prefix, project_id FROM {} WHERE id = ? AND status = 1", dirs),
        {in.parentID});
    if (!parent.ok() || !parent.value) return refuse("admin_public_categories_parent_not_found");
    in.pathPrefix = rowText(*parent.value, "path_prefix");
    if (in.pathPrefix.empty()) return refuse("admin_public_categories_parent_path_invalid");
    auto tree = loadTree(tx);
    if (!tree.ok()) return dbFailure(tree.err);
    if (Error e = validatePublicCategoryParent(in.parentID, tree.value); !e.ok()) return refuse(e.message());
    auto dup = exists(tx, fmt::format("SELECT id FROM {} WHERE parent_id = ? AND slug = ? AND status = 1", dirs),
                      {in.parentID, in.categoryName});
    if (!dup.ok()) return dbFailure(dup.err);
    if (dup.value) return refuse("admin_public_categories_exists_under_parent");
    projectID = rowInt(*parent.value, "project_id");
  } else {
    if (in.pathPrefix.empty()) in.pathPrefix = in.categoryName;
    if (!isValidCategorySlug(in.pathPrefix)) return refuse("admin_public_categories_prefix_invalid");
    if (isReservedURLPrefix(in.pathPrefix)) return refuse("admin_public_categories_reserved_error", in.pathPrefix);
    if (isReservedURLPrefix(in.categoryName)) return refuse("admin_public_categories_reserved_error", in.categoryName);
    auto dup = exists(
        tx, fmt::format("SELECT id FROM {} WHERE parent_id = 0 AND (path_prefix = ? OR slug = ?) AND status = 1", dirs),
        {in.pathPrefix, in.categoryName});
    if (!dup.ok()) return dbFailure(dup.err);
    if (dup.value) return refuse("admin_public_categories_exists");
    auto used = exists(tx, fmt::format("SELECT id FROM {} WHERE slug = ?", projects), {in.categoryName});
    if (!used.ok()) return dbFailure(used.err);
    if (used.value) return refuse("admin_public_categories_project_slug_exists", in.categoryName);
    auto project =
        tx.Insert(fmt::format("INSERT INTO {} (user_id, name, slug, description, category_type, visibility, status, "
                              "audit_status, created_at, updated_at) VALUES (?, ?, ?, ?, 0, 'public', 1, 1, ?, ?)",
                              projects),
                  {ownerID, in.displayName, in.categoryName, in.description, now, now});
    if (!project.ok()) return dbFailure(project.err);
    projectID = project.value;
    auto roots = countOf(tx, fmt::format("SELECT COUNT(*) FROM {} WHERE status = 1 AND parent_id = 0", dirs), {});
    if (!roots.ok()) return dbFailure(roots.err);
    isDefault = roots.value == 0 ? 1 : 0;
  }
  auto id = tx.Insert(fmt::format("INSERT INTO {} (parent_id, path_prefix, slug, name, description, icon, sort_order, "
                                  "visible, is_default, project_id, status, created_at, updated_at) "
                                  "VALUES (?, ?, ?, ?, ?, ?, 99, ?, ?, ?, 1, ?, ?)",
                                  dirs),
                      {in.parentID, in.pathPrefix, in.categoryName, in.displayName, in.description,
                       kDefaultDirectoryIcon, in.visible ? 1 : 0, isDefault, projectID, now, now});
  if (!id.ok()) return dbFailure(id.err);
  if (auto c = commit(tx); !c.ok()) return c;
  if (out) *out = {id.value, in.parentID, projectID, in.categoryName, in.displayName, in.pathPrefix};
  return {};
}

// ---- save ----

CategoryRefusal saveCategories(const tv::db::DatabasePtr& db, const std::vector<CategoryEntry>& entries, int64_t now) {
  std::lock_guard<std::mutex> lock(g_writeMu);
  if (!db) return refuse("admin_public_categories_no_db");
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  auto tree = loadTree(tx);
  if (!tree.ok()) return dbFailure(tree.err);
  DirectoryIDMap m = std::move(tree.value);

  int64_t defaultID = 0;
  for (const auto& e : entries)
    if (e.isDefault && e.id > 0) {
      defaultID = e.id;
      break;
    }

  // Every structural check first, over the tree as stored.
  for (const auto& e : entries) {
    if (e.id <= 0 || !m.count(e.id)) continue;
    int64_t target = std::max<int64_t>(e.parentID, 0);
    if (target == e.id) return refuse("admin_public_categories_own_parent");
    if (target > 0) {
      if (!m.count(target)) return refuse("admin_public_categories_parent_not_found");
      if (isDirectoryDescendant(m, e.id, target)) return refuse("admin_public_categories_under_descendant");
    }
    if (Error err = validatePublicCategoryMove(e.id, target, m); !err.ok()) return refuse(err.message());
    const tv::Map& row = m.at(e.id);
    bool storedRoot = rowInt(row, "level") == 0 || rowInt(row, "parent_id") < 1;
    if (e.id == defaultID && storedRoot && target > 0) return refuse("admin_public_categories_default_root_only");
    std::string slug = lowerTrim(e.slug);
    if (!slug.empty() && slug != rowText(row, "slug")) {
      if (!isValidCategorySlug(slug)) return refuse("admin_public_categories_name_invalid");
      if (storedRoot && isReservedURLPrefix(slug)) return refuse("admin_public_categories_reserved_error", slug);
    }
  }

  // The moves together: checked one by one against the stored tree they can
  // still combine into a loop or too deep a chain.
  std::map<int64_t, int64_t> moves;
  for (const auto& e : entries)
    if (e.id > 0 && m.count(e.id)) moves[e.id] = std::max<int64_t>(e.parentID, 0);
  if (Error err = validateTreeAfterMoves(m, moves); !err.ok()) return refuse(err.message());

  // Then the writes; a refusal from a rename rolls back everything.
  const std::string dirs = tx.table("directories");
  if (defaultID > 0)
    if (auto r = tx.Exec(fmt::format("UPDATE {} SET is_default = 0, updated_at = ? WHERE status = 1", dirs), {now});
        !r.ok())
      return dbFailure(r.err);
  std::string update = fmt::format(
      "UPDATE {} SET parent_id = ?, name = ?, icon = ?, sort_order = ?, visible = ?, is_default = ?, updated_at = ? "
      "WHERE id = ? AND status = 1",
      dirs);
  for (const auto& e : entries) {
    if (e.id <= 0 || !m.count(e.id)) continue;
    int64_t target = std::max<int64_t>(e.parentID, 0);
    tv::Map row = m.at(e.id);
    std::string name(str::trimSpace(e.name));
    if (name.empty()) name = rowText(row, "name");
    std::string icon(str::trimSpace(e.icon));
    if (icon.empty()) icon = kDefaultDirectoryIcon;
    bool storedRoot = rowInt(row, "level") == 0 || rowInt(row, "parent_id") < 1;
    bool isDefault = e.id == defaultID && storedRoot;
    std::string slug = lowerTrim(e.slug);
    if (!slug.empty() && slug != rowText(row, "slug")) {
      if (auto f = renameCategory(tx, e.id, target, slug, row, m, now); !f.ok()) return f;
      auto reloaded = loadTree(tx);
      if (!reloaded.ok()) return dbFailure(reloaded.err);
      m = std::move(reloaded.value);
    }
    if (auto r = tx.Exec(update, {target, name, icon, e.sortOrder, e.visible ? 1 : 0, isDefault ? 1 : 0, now, e.id});
        !r.ok())
      return dbFailure(r.err);
  }
  return commit(tx);
}

CategoryRefusal saveLegacyCategories(const tv::db::DatabasePtr& db,
                                     const std::map<std::string, LegacyCategoryEntry>& entries, int64_t now) {
  std::lock_guard<std::mutex> lock(g_writeMu);
  if (!db) return refuse("admin_public_categories_no_db");
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  const std::string dirs = tx.table("directories");
  for (const auto& [slug, e] : entries) {
    auto row = tx.QueryRow(fmt::format("SELECT id FROM {} WHERE slug = ? AND status = 1", dirs), {slug});
    if (!row.ok()) return dbFailure(row.err);
    if (!row.value) continue;
    if (auto r = tx.Exec(fmt::format("UPDATE {} SET name = ?, icon = ?, sort_order = ?, visible = ?, updated_at = ? "
                                     "WHERE id = ?",
                                     dirs),
                         {e.alias, e.icon, e.order, e.visible ? 1 : 0, now, rowInt(*row.value, "id")});
        !r.ok())
      return dbFailure(r.err);
  }
  return commit(tx);
}

// ---- delete ----

CategoryRefusal deleteCategory(const tv::db::DatabasePtr& db, int64_t id, int64_t now) {
  std::lock_guard<std::mutex> lock(g_writeMu);
  if (id < 1) return refuse("admin_public_categories_invalid_id");
  if (!db) return refuse("admin_public_categories_no_db");
  auto begun = Transaction::Begin(db);
  if (!begun.ok()) return dbFailure(begun.err);
  Transaction& tx = begun.value;
  const std::string dirs = tx.table("directories"), projects = tx.table("projects"), docs = tx.table("documents");
  auto found = tx.QueryRow(fmt::format("SELECT id, parent_id, path_prefix, slug, name, project_id, is_default FROM {} "
                                       "WHERE id = ? AND status = 1",
                                       dirs),
                           {id});
  if (!found.ok() || !found.value) return refuse("admin_public_categories_not_found");
  const tv::Map& row = *found.value;
  bool root = rowInt(row, "parent_id") < 1;
  int64_t projectID = rowInt(row, "project_id");
  if (root) {
    auto roots = countOf(tx, fmt::format("SELECT COUNT(*) FROM {} WHERE status = 1 AND parent_id = 0", dirs), {});
    if (!roots.ok()) return dbFailure(roots.err);
    if (roots.value <= 1) return refuse("admin_public_categories_delete_last_root");
    int64_t n = 0;
    if (projectID > 0) {
      auto own = countOf(tx, fmt::format("SELECT COUNT(*) FROM {} WHERE project_id = ?", docs), {projectID});
      if (!own.ok()) return dbFailure(own.err);
      n += own.value;
    }
    auto inCats = countOf(tx,
                          fmt::format("SELECT COUNT(*) FROM {} d JOIN {} p ON p.id = d.project_id "
                                      "WHERE p.directory_id = ? AND p.status = 1 AND p.category_type = 1",
                                      docs, projects),
                          {id});
    if (!inCats.ok()) return dbFailure(inCats.err);
    n += inCats.value;
    if (n > 0) return refuse("admin_public_categories_delete_has_docs_count", "", n);
  }
  auto ids = descendantsOf(tx, id);
  if (!ids.ok()) return dbFailure(ids.err);
  std::vector<int64_t> close;
  if (root && projectID > 0) {
    close.push_back(projectID);
    auto cats = userCategoriesOf(tx, id);
    if (!cats.ok()) return dbFailure(cats.err);
    close.insert(close.end(), cats.value.begin(), cats.value.end());
  }
  for (int64_t p : close)
    if (auto r = tx.Exec(fmt::format("UPDATE {} SET status = 0, updated_at = ? WHERE id = ?", projects), {now, p});
        !r.ok())
      return dbFailure(r.err);
  for (int64_t d : ids.value)
    if (auto r = tx.Exec(fmt::format("UPDATE {} SET status = 0, is_default = 0, updated_at = ? WHERE id = ?", dirs),
                         {now, d});
        !r.ok())
      return dbFailure(r.err);
  if (rowInt(row, "is_default") == 1) {
    // The default passes to the first remaining root: only roots carry it.
    auto next = tx.QueryRow(
        fmt::format("SELECT id FROM {} WHERE status = 1 AND parent_id = 0 ORDER BY sort_order ASC, id ASC", dirs), {});
    if (!next.ok()) return dbFailure(next.err);
    if (next.value)
      if (auto r = tx.Exec(fmt::format("UPDATE {} SET is_default = 1, updated_at = ? WHERE id = ?", dirs),
                           {now, rowInt(*next.value, "id")});
          !r.ok())
        return dbFailure(r.err);
  }
  return commit(tx);
}

}  // namespace tv::site
