#include "author/move.h"

#include <optional>
#include <set>

#include <fmt/format.h>

#include "author/documents_list.h"
#include "author/list_rules.h"
#include "author/projects_access.h"
#include "author/projects_shell.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "db/transaction.h"
#include "docs/document_page.h"
#include "i18n/format.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// What one move writes, worked out before anything is written.
struct MovePlan {
  int64_t id = 0;
  int64_t fromProjectID = 0;
  std::string fromSlug;
  int64_t toProjectID = 0;
  std::string toSlug;
  int64_t auditStatus = 0;
  bool reaudit = false;
};

// A plan, or the message that refuses the move.
struct Planned {
  MovePlan plan;
  std::string refusal;
};

std::optional<tv::Map> activeProject(const db::DatabasePtr& db, int64_t id) {
  if (id <= 0) return std::nullopt;
  auto row = db->GetRowPrepared(fmt::format("SELECT * FROM {} WHERE id = ? AND status = 1", db->table("projects")),
                                {id});
  if (!row.ok()) return std::nullopt;
  return std::move(row.value);
}

Planned planMove(R& r, const db::DatabasePtr& db, const session::UserInfo& u, int64_t id, std::string_view target,
                 bool requiresAudit) {
  Planned out;
  auto refuse = [&](std::string_view key) {
    out.refusal = pages::T(r, key);
    return out;
  };
  std::string to = site::normalizeLogicalPath(str::trimSpace(target));
  if (to.empty()) return refuse("user_move_invalid_target");

  auto loaded = db->GetRowPrepared(
      fmt::format("SELECT * FROM {} WHERE id = ? AND status >= 0", db->table("documents")), {id});
  if (!loaded.ok() || !loaded.value || !userCanEditDocument(db, u, *loaded.value)) return refuse("user_doc_not_found");
  tv::Map doc = std::move(*loaded.value);
  enrichDocumentRowWithProjectMeta(db, doc);

  std::string current = site::normalizeLogicalPath(site::documentLogicalPath(&doc));
  if (current.empty()) return refuse("user_doc_slug_invalid");
  size_t cut = current.rfind('/');
  std::string name = cut == std::string::npos ? current : current.substr(cut + 1);
  if (name.empty() || name == ".") return refuse("user_doc_slug_invalid");
  std::string moved = site::normalizeLogicalPath(to + "/" + name);
  if (moved == current) return refuse("user_move_already_in_target");
  if (!site::validateLogicalFilePathDepth(moved, false)) return refuse("user_upload_err_depth_exceeded");

  // A document of a user category moved within its own top directory stays
  // in its category.
  int64_t targetProjectID = 0;
  bool viaPath = false;
  int64_t ownProjectID = site::rowInt(doc, "project_id");
  if (auto own = activeProject(db, ownProjectID); own && site::isUserCategoryProject(&*own)) {
    std::string top(str::trim(documentPublicDirectoryPathPrefix(doc), "/"));
    if (!top.empty() && (to == top || str::hasPrefix(to, top + "/"))) targetProjectID = ownProjectID;
  }
  if (targetProjectID == 0) {
    auto found = resolveSiteProjectIDByDirectoryPath(db, to);
    if (!found.ok() || found.value <= 0) return refuse("user_move_target_not_found");
    targetProjectID = found.value;
    viaPath = true;
  }
  auto project = activeProject(db, targetProjectID);
  if (!project) return refuse("user_move_target_not_found");
  if (!userCanAccessProject(db, u, targetProjectID)) return refuse("user_permission_denied");
  if (viaPath && site::isUserCategoryProject(&*project)) return refuse("user_permission_denied");

  // The stored path keeps the document's extension.
  std::string slug = moved + site::logicalPathExtension(site::rowText(doc, "slug"));
  auto clash = db->GetRowPrepared(
      fmt::format("SELECT id FROM {} WHERE project_id = ? AND (slug = ? OR slug = ?) AND id <> ?",
                  db->table("documents")),
      {targetProjectID, slug, moved, id});
  if (!clash.ok() || clash.value) return refuse("user_doc_path_exists_target");

  MovePlan& p = out.plan;
  p.id = id;
  p.fromProjectID = ownProjectID;
  p.fromSlug = site::rowText(doc, "slug");
  p.toProjectID = targetProjectID;
  p.toSlug = slug;
  p.auditStatus = site::rowInt(doc, "audit_status");
  if (site::rowInt(doc, "status") == 1 && p.auditStatus == 1 && requiresAudit) {
    p.auditStatus = 0;
    p.reaudit = true;
  }
  return out;
}

// Writes the plans in one transaction; a row that changed since it was
// planned is left alone. The ids written.
Result<std::set<int64_t>> applyMoves(const db::DatabasePtr& db, const std::vector<MovePlan>& plans, int64_t now) {
  std::set<int64_t> done;
  if (plans.empty()) return {done, {}};
  auto tx = db::Transaction::Begin(db);
  if (!tx.ok()) return {{}, tx.err};
  std::string sql = fmt::format(
      "UPDATE {} SET project_id = ?, slug = ?, audit_status = ?, reject_reason = NULL, updated_at = ? "
      "WHERE id = ? AND status >= 0 AND project_id = ? AND slug = ?",
      tx.value.table("documents"));
  for (const auto& p : plans) {
    auto n = tx.value.Exec(sql, {p.toProjectID, p.toSlug, p.auditStatus, now, p.id, p.fromProjectID, p.fromSlug});
    if (!n.ok()) return {{}, n.err};
    if (n.value > 0) done.insert(p.id);
  }
  if (Error e = tx.value.Commit(); !e.ok()) return {{}, e};
  docs::invalidateDocumentTrees();
  return {done, {}};
}

std::string successMessage(R& r, const MovePlan& p) {
  return pages::T(r, p.reaudit ? "user_move_success_reaudit" : "user_move_success");
}

// The checks both move actions make first; false after answering.
bool admit(W& w, R& r, const db::DatabasePtr& db, const session::UserInfo& u, tv::Value& body) {
  if (r.method != "POST") return pages::jsonResponse(w, false, "Invalid request method."), false;
  if (!db) return pages::jsonResponse(w, false, "Database not initialized."), false;
  if (!userCanCreateDocument(db, u)) return pages::jsonResponse(w, false, "Permission denied."), false;
  if (!json::parse(r.body, body) || !body.isMap()) return pages::jsonResponse(w, false, "Invalid parameters."), false;
  return true;
}

}  // namespace

Result<int64_t> resolveSiteProjectIDByDirectoryPath(const db::DatabasePtr& db, std::string_view path) {
  std::string p = site::normalizeLogicalPath(path);
  if (p.empty()) return {0, Error::make("invalid target directory")};
  size_t cut = p.find('/');
  std::string root = p.substr(0, cut);
  site::DirectoryRowPtr top = site::getDirectoryByPathPrefix(root);
  if (!top) return {0, Error::make("target directory not found")};
  int64_t dirID = site::rowInt(*top, "id");
  if (cut != std::string::npos) {
    if (auto node = site::resolveDirectoryNodeByRootAndSubpath(db, root, p.substr(cut + 1)))
      dirID = site::rowInt(*node, "id");
  }
  auto project = site::getSiteProjectIDByDirectoryID(dirID);
  if (!project.ok() || project.value <= 0) return {0, Error::make("target directory not found")};
  return project;
}

void userDocumentMove(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  auto db = db::GetDB();
  tv::Value body;
  if (!admit(w, r, db, *user, body)) return;
  int64_t id = toInt64(body.get("id"));
  std::string target(str::trimSpace(body.get("target_directory").text()));
  if (id <= 0 || target.empty()) return pages::jsonResponse(w, false, "Invalid parameters.");
  Planned planned = planMove(r, db, *user, id, target, userRequiresDocumentAudit(db, *user));
  if (!planned.refusal.empty()) return pages::jsonResponse(w, false, planned.refusal);
  auto done = applyMoves(db, {planned.plan}, clock::nowUnix());
  if (!done.ok() || !done.value.count(id)) return pages::jsonResponse(w, false, pages::T(r, "user_move_failed"));
  pages::jsonResponse(w, true, successMessage(r, planned.plan));
}

void userDocumentBatchMove(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  auto db = db::GetDB();
  tv::Value body;
  if (!admit(w, r, db, *user, body)) return;
  std::vector<int64_t> ids;
  if (body.get("ids").isList())
    for (const auto& v : body.get("ids").asList()) ids.push_back(toInt64(v));
  std::string target(str::trimSpace(body.get("target_directory").text()));
  if (ids.empty() || ids.size() > kMaxBatchIDs || target.empty())
    return pages::jsonResponse(w, false, "Invalid parameters.");

  bool requiresAudit = userRequiresDocumentAudit(db, *user);
  std::vector<MovePlan> plans;
  std::set<int64_t> planned;
  std::set<std::pair<int64_t, std::string>> destinations;
  for (int64_t id : ids) {
    if (id <= 0 || planned.count(id)) continue;
    Planned p = planMove(r, db, *user, id, target, requiresAudit);
    if (!p.refusal.empty()) continue;
    // Two documents of the batch may not land on one path.
    if (!destinations.insert({p.plan.toProjectID, p.plan.toSlug}).second) continue;
    planned.insert(id);
    plans.push_back(std::move(p.plan));
  }
  std::set<int64_t> done;
  if (auto applied = applyMoves(db, plans, clock::nowUnix()); applied.ok()) done = std::move(applied.value);
  int64_t successes = static_cast<int64_t>(done.size());
  int64_t failures = static_cast<int64_t>(ids.size()) - successes;
  tv::Value data = tv::Value::object({{"success_count", successes}, {"fail_count", failures}});
  if (successes == 0) return pages::jsonResponse(w, false, pages::T(r, "user_move_batch_failed"), data);
  if (failures > 0)
    return pages::jsonResponse(w, true, i18n::Sprintf(pages::T(r, "user_move_batch_partial"), {successes, failures}),
                               data);
  if (successes == 1) {
    for (const auto& p : plans)
      if (done.count(p.id)) return pages::jsonResponse(w, true, successMessage(r, p), data);
  }
  pages::jsonResponse(w, true, i18n::Sprintf(pages::T(r, "user_move_batch_success"), {successes}), data);
}

}  // namespace tv::author
