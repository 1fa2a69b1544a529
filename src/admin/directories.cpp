// The directory screens: the configured directory map (path prefix to
// directory name) and the logical directories that document paths hold. The
// handlers only: their checks are in directories_rules.*, their statements
// in the data layer (the deletion's transaction in directories_store.*).
#include <fmt/format.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "admin/categories.h"
#include "admin/console.h"
#include "admin/directories_rules.h"
#include "admin/directories_store.h"
#include "admin/flash.h"
#include "base/json.h"
#include "base/strings.h"
#include "config/config.h"
#include "data/documents.h"
#include "db/database.h"
#include "docs/document_changes.h"
#include "docs/store.h"
#include "http/reply.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "session/session.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::admin {

namespace {

// The folders below a root the tree lists, as deep as the category rules
// read logical directories.
constexpr int64_t kFolderLevels = 3;

using W = http::ResponseWriter;
using R = http::Request;

// Directory-map edits are serialised so that two saves never build on the
// same old map.
std::mutex g_mapMu;

// The text of a refusal: the key's text with arg in place of "%s" (a count
// of one takes the key's singular text).
std::string refusalText(R& r, std::string_view key, std::string_view arg = {}) {
  std::string text = arg == "1" ? countedT(r, key, 1) : pages::T(r, key);
  if (!arg.empty()) text = str::replaceAll(text, "%s", arg);
  return text;
}

// The method, then the signed-in user, the loaded configuration and the
// configured administrator's name.
bool directoryGate(W& w, R& r, const char* method, const char* deniedKey) {
  w.header().set("Content-Type", "application/json");
  if (method && r.method != method) {
    pages::jsonFailure(w, pages::T(r, "admin_directories_bad_method"));
    return false;
  }
  auto requireLogin = tv::Value::object({{"require_login", true}});
  auto user = session::GetCurrentUser(r);
  if (!user) {
    pages::jsonResponse(w, false, pages::T(r, "admin_directories_session_expired"), requireLogin);
    return false;
  }
  auto cfg = core::GetConfig();
  if (!cfg) {
    pages::jsonFailure(w, pages::T(r, "admin_directories_no_config"));
    return false;
  }
  // The console compares the configured name trimmed; so do these screens.
  if (user->Username != configuredAdminName()) {
    pages::jsonResponse(w, false, pages::T(r, deniedKey), requireLogin);
    return false;
  }
  return true;
}

bool parseBody(W& w, R& r, tv::Value& out) {
  std::string err;
  if (!json::parse(r.body, out, &err) || !out.isMap()) {
    pages::jsonFailure(w, pages::T(r, "admin_public_categories_parse_failed") + ": " +
                              (err.empty() ? std::string("not a JSON object") : err));
    return false;
  }
  return true;
}

std::string textField(const tv::Value& v, std::string_view key) {
  const tv::Value& f = v.get(key);
  return f.isString() ? f.asString() : std::string();
}

void refuse(W& w, R& r, const DirectoryRefusal& refusal) {
  if (!refusal.heldBy) return pages::jsonFailure(w, refusalText(r, refusal.key, refusal.arg));
  // A name already mapped: the name and the prefix holding it.
  std::string text = str::replaceAll(pages::T(r, refusal.key), "%s", refusal.arg);
  pages::jsonFailure(w, str::replaceAll(text, "%p", *refusal.heldBy));
}

// Documents (any status) of the project (any status) whose slug is name; 0
// when they cannot be counted.
int64_t documentsOfProjectSlug(const tv::db::DatabasePtr& db, const std::string& name) {
  return db ? data::documents::countInProjectWithSlug(*db, name).value : 0;
}

std::set<std::string> logicalPaths(const tv::db::DatabasePtr& db) {
  std::vector<tv::Map> list;
  std::set<std::string> seen;
  site::collectLogicalDirectoriesFromDB(db, list, seen);
  return seen;
}

// The active project named by a path's first segment: as sent, decoded, or
// encoded; 0 when none is.
int64_t projectOfSegment(tv::db::Database& db, const std::string& seg) {
  for (const std::string& slug : segmentSlugCandidates(seg))
    if (auto id = docs::activeProjectIDBySlug(db, slug); id.ok() && id.value && *id.value) return *id.value;
  return 0;
}

// A node of the logical tree: the root its path starts with (the longest
// such root; none for a path below no root) and its folders below it.
struct TreeNode {
  std::string path, rootPath, subdir;
  int64_t rootID = 0, level = 0;  // level: the folders below the root
};
TreeNode treeNode(const std::string& path) {
  TreeNode node;
  node.path = path;
  for (const auto& [root, id] : site::logicalDirectoryRoots())
    if ((path == root || str::hasPrefix(path, root + "/")) && root.size() > node.rootPath.size()) {
      node.rootPath = root;
      node.rootID = id;
    }
  if (node.rootPath.empty()) return node;
  node.subdir = path.size() > node.rootPath.size() ? path.substr(node.rootPath.size() + 1) : std::string();
  node.level = node.subdir.empty() ? 0 : static_cast<int64_t>(str::split(node.subdir, "/").size());
  return node;
}

// Whether opening the node lists a folder: one below it that is not a
// directory of its own (those are listed as directories). None when the
// read failed.
std::optional<bool> treeNodeHasChildren(tv::db::Database& db, const TreeNode& node,
                                        const std::set<std::string>& directoryPaths) {
  if (node.rootPath.empty() || node.level >= kFolderLevels) return false;
  const std::string below = node.path + "/";
  bool directoryBelow = false;
  for (auto it = directoryPaths.lower_bound(below); it != directoryPaths.end() && str::hasPrefix(*it, below); ++it)
    directoryBelow = directoryBelow || it->find('/', below.size()) == std::string::npos;
  // Without a directory directly below, one slug with a folder answers.
  if (!directoryBelow) {
    auto any = data::documents::anyFolderBelow(db, node.path);
    if (!any.ok()) return std::nullopt;
    return any.value;
  }
  auto children = data::documents::foldersBelow(db, node.path);
  if (!children.ok()) return std::nullopt;
  for (const auto& child : children.value)
    if (!directoryPaths.count(below + child.name)) return true;
  return false;
}

// The rendered-HTML cache files of a document.
void removeDocumentHTMLCache(int64_t id) {
  std::string dir = fmt::format("./cache/doc_html/{:02x}/", static_cast<unsigned>(id % 256));
  std::error_code ec;
  std::filesystem::remove(dir + std::to_string(id) + ".html", ec);
  std::filesystem::remove(dir + std::to_string(id) + ".meta.json", ec);
}

}  // namespace

void adminDirectories(W& w, R& r) {
  if (r.queryValue("format") != "json") return http::redirect(w, r, "/admin/public-categories", 302);
  w.header().set("Content-Type", "application/json");
  tv::List out;
  auto db = tv::db::GetDB();
  if (auto cfg = core::GetConfig()) {
    for (const auto& [prefix, name] : cfg->directories) {
      out.push_back(tv::Value::object({{"path_prefix", prefix},
                                       {"directory", name},
                                       {"doc_count", documentsOfProjectSlug(db, name)},
                                       {"url_pattern", "/" + prefix}}));
    }
  }
  pages::jsonResponse(w, true, "", tv::Value::object({{"directories", tv::Value(std::move(out))}}));
}

void adminDirectorySave(W& w, R& r) {
  if (!directoryGate(w, r, "POST", "admin_directories_denied_modify")) return;
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  std::string prefix = textField(body, "path_prefix"), name = textField(body, "directory");
  if (DirectoryRefusal no = directoryMapFieldsProblem(prefix, name); !no.ok()) return refuse(w, r, no);
  std::lock_guard<std::mutex> lock(g_mapMu);
  auto cfg = core::GetConfig();
  if (!cfg) return pages::jsonFailure(w, pages::T(r, "admin_directories_no_config"));
  if (DirectoryRefusal no = directoryMapEntryProblem(cfg->directories, prefix, name); !no.ok()) return refuse(w, r, no);
  core::Config copy = *cfg;
  copy.directories[prefix] = name;
  if (Error e = core::SaveSiteSettings(copy); !e.ok())
    return pages::jsonFailure(w, refusalText(r, "admin_directories_save_failed", e.message()));
  pages::jsonResponse(w, true, pages::T(r, "admin_directories_saved"),
                      tv::Value::object({{"path_prefix", prefix}, {"directory", name}}));
}

void adminDirectoryDelete(W& w, R& r) {
  if (!directoryGate(w, r, "POST", "admin_directories_denied_delete_config")) return;
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  std::string prefix = textField(body, "path_prefix");
  if (prefix.empty()) return pages::jsonFailure(w, pages::T(r, "admin_directories_prefix_empty"));
  std::lock_guard<std::mutex> lock(g_mapMu);
  auto cfg = core::GetConfig();
  if (!cfg || !cfg->directories.count(prefix))
    return pages::jsonFailure(w, pages::T(r, "admin_directories_config_not_found"));
  int64_t n = documentsOfProjectSlug(tv::db::GetDB(), cfg->directories.at(prefix));
  if (n > 0) return pages::jsonFailure(w, refusalText(r, "admin_directories_has_documents", std::to_string(n)));
  core::Config copy = *cfg;
  copy.directories.erase(prefix);
  if (Error e = core::SaveSiteSettings(copy); !e.ok())
    return pages::jsonFailure(w, refusalText(r, "admin_directories_save_failed", e.message()));
  pages::jsonResponse(w, true, pages::T(r, "admin_directories_deleted"));
}

void adminDirectoryCreate(W& w, R& r) {
  if (!directoryGate(w, r, "POST", "admin_directories_denied_create")) return;
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  std::string parent = textField(body, "parent_directory"), name = textField(body, "directory_name");
  if (DirectoryRefusal no = newFolderProblem(parent, name); !no.ok()) return refuse(w, r, no);
  auto db = tv::db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "admin_public_categories_no_db"));
  std::vector<std::string> segs = str::split(parent, "/");
  auto project = docs::activeProjectIDBySlug(*db, segs[0]);
  if (!project.ok() || !project.value)
    return pages::jsonFailure(w, refusalText(r, "admin_directories_parent_not_found", parent));
  std::string path = parent + "/" + name;
  if (logicalPaths(db).count(path))
    return pages::jsonFailure(w, refusalText(r, "admin_directories_folder_exists", name));
  pages::jsonResponse(
      w, true, pages::T(r, "admin_directories_folder_ok"),
      tv::Value::object(
          {{"directory_path", path}, {"directory_name", name}, {"level", static_cast<int64_t>(segs.size())}}));
}

void adminDirectoryInfo(W& w, R& r) {
  if (!directoryGate(w, r, "GET", "admin_directories_denied_info")) return;
  std::string path = r.queryValue("path");
  if (path.empty()) return pages::jsonFailure(w, pages::T(r, "admin_directories_path_empty"));
  auto db = tv::db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "admin_public_categories_no_db"));
  int64_t docs = data::documents::countAtOrBelowPath(*db, path).value;
  int64_t subdirs = childDirectoryCount(logicalPaths(db), path);
  pages::jsonResponse(w, true, pages::T(r, "admin_directories_info_ok"),
                      tv::Value::object({{"path", path}, {"doc_count", docs}, {"subdir_count", subdirs}}));
}

void adminDirectoryTree(W& w, R& r) {
  if (!directoryGate(w, r, "GET", "admin_directories_denied_tree")) return;
  auto db = tv::db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "admin_public_categories_no_db"));
  // One level at a time: without a path the directories and the roots,
  // with one the folders directly below it, each saying whether opening it
  // lists anything; the page opens a node on demand. A directory is listed
  // as itself only, never again as a folder of the node above it.
  const std::string path = site::trimLogicalPath(r.queryValue("path"));
  std::vector<tv::Map> directories;
  std::set<std::string> directoryPaths;
  site::collectLogicalDirectoriesFromDB(db, directories, directoryPaths, /*withFolders=*/false);
  // A read that failed proves nothing about the tree: the page asks again.
  auto busy = [&] { http::busyJSON(w, pages::T(r, "admin_directories_tree_failed")); };
  tv::List out;
  if (path.empty()) {
    for (auto& m : directories) {
      auto has = treeNodeHasChildren(*db, treeNode(tv::Value(m["path"]).text()), directoryPaths);
      if (!has) return busy();
      m["has_children"] = *has;
      out.push_back(tv::Value(std::move(m)));
    }
  } else {
    const TreeNode node = treeNode(path);
    if (!node.rootPath.empty() && node.level < kFolderLevels) {
      auto children = data::documents::foldersBelow(*db, path);
      if (!children.ok()) return busy();
      for (const auto& child : children.value) {
        if (directoryPaths.count(path + "/" + child.name)) continue;
        const std::string folders = node.subdir.empty() ? child.name : node.subdir + "/" + child.name;
        out.push_back(tv::Value(tv::Map{{"id", node.rootID},
                                        {"directory_id", node.rootID},
                                        {"slug", node.rootPath},
                                        {"name", child.name},
                                        {"path", path + "/" + child.name},
                                        {"path_prefix", node.rootPath},
                                        {"level", node.level + 1},
                                        {"subdir", folders},
                                        {"option_value", fmt::format("{}:{}", node.rootID, folders)},
                                        // No directory lies below a plain folder.
                                        {"has_children", child.hasFolders && node.level + 1 < kFolderLevels}}));
      }
    }
  }
  pages::jsonResponse(w, true, pages::T(r, "admin_directories_tree_ok"),
                      tv::Value::object({{"directories", tv::Value(std::move(out))}}));
}

void adminDirectoryDeleteFromDocuments(W& w, R& r) {
  if (!directoryGate(w, r, "POST", "admin_directories_denied_delete")) return;
  tv::Value body;
  if (!parseBody(w, r, body)) return;
  std::string raw = textField(body, "path");
  if (raw.empty()) return pages::jsonFailure(w, pages::T(r, "admin_directories_path_empty"));
  auto db = tv::db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "admin_public_categories_no_db"));
  std::string path = site::trimLogicalPath(raw);
  if (path.empty()) return pages::jsonFailure(w, pages::T(r, "admin_directories_path_empty"));
  std::vector<std::string> segs = str::split(path, "/");
  int64_t projectID = projectOfSegment(*db, segs[0]);
  bool wholeProject = segs.size() == 1 && projectID > 0;

  using Outcome = DirectoryDeletion::Outcome;
  DirectoryDeletion deleted = deleteDirectoryDocuments(db, path, projectID, wholeProject);
  switch (deleted.outcome) {
    case Outcome::Deleted: break;
    case Outcome::NoneFound: return pages::jsonFailure(w, pages::T(r, "admin_directories_not_in_db"));
    case Outcome::DocumentsFailed:
      return pages::jsonFailure(w, refusalText(r, "admin_directories_delete_failed", deleted.err.message()));
    case Outcome::ProjectFailed:
      return pages::jsonFailure(w, refusalText(r, "admin_directories_project_delete_failed", deleted.err.message()));
  }
  const std::vector<int64_t>& ids = deleted.ids;
  for (int64_t id : ids) removeDocumentHTMLCache(id);
  // The public trees and kept pages still list the deleted documents.
  docs::invalidateDocumentTrees();
  std::string text = str::replaceAll(pages::T(r, "admin_directories_deleted_docs"), "%d", std::to_string(ids.size()));
  pages::jsonResponse(w, true, text, tv::Value::object({{"doc_count", static_cast<int64_t>(ids.size())}}));
}

}  // namespace tv::admin
