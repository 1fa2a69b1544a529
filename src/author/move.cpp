/*
 * Serves the single and the batch move of documents. Both handlers follow the same path: admit
 * checks the request, planMove works out what one document's move would write or the text that
 * refuses it, and writeMoves hands the accepted plans to one transaction and then invalidates the
 * public trees. Planning only reads, so nothing has been written when a move is refused. The
 * replies are chosen from the ids the store reports as written, not from the plans, because a
 * planned row can still be skipped at the write.
 */
#include "author/move.h"

#include <optional>
#include <set>

#include "author/document_store.h"
#include "author/documents_list.h"
#include "author/list_rules.h"
#include "author/move_rules.h"
#include "author/move_store.h"
#include "author/projects_access.h"
#include "author/projects_shell.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "data/document_states.h"
#include "data/documents.h"
#include "docs/document_changes.h"
#include "i18n/format.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "site/directories.h"
#include "site/logical_path.h"

namespace tv::author {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// A plan, or the message that refuses the move.
struct Planned {
  // Filled in only when refusal is empty.
  MovePlan plan;
  // Text already in the request's language, ready for the reply, unlike the keys that
  // MoveDestination and TargetProject carry.
  std::string refusal;
};

// The project the document lands in: its own user category when it moves
// within the category's top directory, else the site project of the target
// directory; a refusal key when there is none or the mover may not use it.
struct TargetProject {
  int64_t id = 0;
  std::string_view refusal;
};
// Whether the project is a user category by the site's path rules.
bool isUserCategory(const data::projects::ProjectRow& p) { return site::isUserCategoryProject(pathProject(p)); }

// Tries the document's own category first and asks the site directories only when that does not
// apply. targetID stays 0 until one of the two has decided. The project found is then checked the
// same way on both roads: it must be active and the mover must have access to it.
TargetProject targetProject(const db::DatabasePtr& db, const session::UserInfo& u,
                            const data::documents::WriterDocument& doc, const DocumentProjectMeta& meta,
                            const std::string& directory) {
  int64_t targetID = 0;
  bool viaPath = false;
  int64_t ownID = doc.projectID;
  if (auto own = activeProjectRow(db, ownID); own && isUserCategory(*own)) {
    // The slashes are trimmed because staysInOwnCategory adds its own "/" after top; "docs/ann/"
    // would otherwise be compared as "docs/ann//" and match no subdirectory.
    std::string top(str::trim(documentPublicDirectoryPathPrefix(doc.slug, meta), "/"));
    if (staysInOwnCategory(top, directory)) targetID = ownID;
  }
  if (targetID == 0) {
    auto found = resolveSiteProjectIDByDirectoryPath(db, directory);
    if (!found.ok() || found.value <= 0) return {0, "user_move_target_not_found"};
    targetID = found.value;
    viaPath = true;
  }
  auto project = activeProjectRow(db, targetID);
  if (!project) return {0, "user_move_target_not_found"};
  if (!userCanAccessProject(db, u, targetID)) return {0, "user_permission_denied"};
  // Having access is not enough here: a user category may only be the target when the document
  // already belongs to it, not when the directory path leads to it.
  if (viaPath && isUserCategory(*project)) return {0, "user_permission_denied"};
  return {targetID, {}};
}

// The first check that fails ends the plan, in this order: target text, document and edit right,
// destination path, project, taken path. The project comes before the taken path because slugs are
// compared within the target project.
Planned planMove(R& r, const db::DatabasePtr& db, const session::UserInfo& u, int64_t id, std::string_view target,
                 bool requiresAudit) {
  Planned out;
  auto refuse = [&](std::string_view key) {
    out.refusal = pages::T(r, key);
    return out;
  };
  std::string to = moveTargetDirectory(target);
  if (to.empty()) return refuse("user_move_invalid_target");

  auto loaded = data::documents::liveWholeRow(*db, id);
  // A failed read, a missing document and one the user may not edit all get the same answer.
  if (!loaded.ok() || !loaded.value || !userCanEditDocument(db, u, loaded.value->authorID)) {
    return refuse("user_doc_not_found");
  }
  const data::documents::WriterDocument& doc = *loaded.value;
  const DocumentProjectMeta meta = documentProjectMeta(db, doc.projectID);

  MoveDestination dest = moveDestination(to, site::normalizeLogicalPath(doc.slug));
  if (!dest.refusal.empty()) return refuse(dest.refusal);
  TargetProject project = targetProject(db, u, doc, meta, to);
  if (!project.refusal.empty()) return refuse(project.refusal);

  std::string slug = movedSlug(dest.path, doc.slug);
  // Both forms are looked up, the slug with its extension and the bare path, for example
  // "guide/intro.md" and "guide/intro". A failed lookup counts as taken, so no move is planned on
  // an unknown answer.
  auto taken = data::documents::eitherSlugTakenInProject(*db, project.id, slug, dest.path, id);
  if (!taken.ok() || taken.value) return refuse("user_doc_path_exists_target");

  MovePlan& p = out.plan;
  p.id = id;
  // The old project and slug go into the plan so that the write can leave a row alone when it has
  // changed since it was read here.
  p.fromProjectID = doc.projectID;
  p.fromSlug = doc.slug;
  p.toProjectID = project.id;
  p.toSlug = slug;
  p.reaudit = movedBackToReview(doc.status, doc.auditStatus, requiresAudit);
  // Without a new review the document keeps the review state it had, so a draft or a rejected
  // document does not change state by moving.
  p.auditStatus = p.reaudit ? data::states::kPending : doc.auditStatus;
  return out;
}

// The plans written; the public trees are rebuilt when any was.
Result<std::set<int64_t>> writeMoves(const db::DatabasePtr& db, const std::vector<MovePlan>& plans) {
  auto done = applyMoves(db, plans, clock::nowUnix());
  // applyMoves returns ok only after its commit, so trees built from here on read the new paths.
  // Invalidating earlier would let a rebuild pick up the old ones.
  if (done.ok() && !plans.empty()) docs::invalidateDocumentTrees();
  return done;
}

std::string successMessage(R& r, const MovePlan& p) {
  return pages::T(r, p.reaudit ? "user_move_success_reaudit" : "user_move_success");
}

// The checks both move actions make first; false after answering.
bool admit(W& w, R& r, const db::DatabasePtr& db, const session::UserInfo& u, tv::Value& body) {
  // Each failing check writes its reply and the comma expression then yields false, so the caller
  // must return without answering again. The database is tested before the permission check that
  // uses it.
  if (r.method != "POST") return pages::jsonResponse(w, false, "Invalid request method."), false;
  if (!db) return pages::jsonResponse(w, false, "Database not initialized."), false;
  if (!userCanCreateDocument(db, u)) return pages::jsonResponse(w, false, "Permission denied."), false;
  if (!json::parse(r.body, body) || !body.isMap()) return pages::jsonResponse(w, false, "Invalid parameters."), false;
  return true;
}

}  // namespace

// For "docs/api/v1" the cut is at 4, the root is "docs" and the subpath "api/v1". A node found
// there replaces the root's id; an unknown subpath is no error, while an unknown root or a
// directory without a project is.
Result<int64_t> resolveSiteProjectIDByDirectoryPath(const db::DatabasePtr& db, std::string_view path) {
  std::string p = site::normalizeLogicalPath(path);
  if (p.empty()) return {0, Error::make("invalid target directory")};
  size_t cut = p.find('/');
  std::string root = p.substr(0, cut);
  site::DirectoryPtr top = site::findDirectoryByPathPrefix(root);
  if (!top) return {0, Error::make("target directory not found")};
  int64_t dirID = top->id;
  if (cut != std::string::npos) {
    if (auto node = site::findDirectoryNodeByRootAndSubpath(db, root, p.substr(cut + 1))) dirID = node->id;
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
  auto done = writeMoves(db, {planned.plan});
  // The write can succeed and still skip the row, so the id must be among those written before
  // success is reported.
  if (!done.ok() || !done.value.count(id)) return pages::jsonResponse(w, false, pages::T(r, "user_move_failed"));
  pages::jsonResponse(w, true, successMessage(r, planned.plan));
}

// Refused ids only add to the failures, while the accepted plans are written together, so a
// database error fails them all.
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
  // planMove compares a path with stored documents only and cannot see the other plans of this
  // batch. "a/x.md" and "b/x.md" moved to "c" would both pass, so the first one listed takes
  // "c/x.md" and the second counts as failed.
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
  // On an error done stays empty, and every id then counts as failed.
  if (auto applied = writeMoves(db, plans); applied.ok()) done = std::move(applied.value);
  int64_t successes = static_cast<int64_t>(done.size());
  // Counted against the ids as sent, repeats included: [7, 7, 9] with both documents moved gives 2
  // successes and 1 failure.
  int64_t failures = static_cast<int64_t>(ids.size()) - successes;
  tv::Value data = tv::Value::object({{"success_count", successes}, {"fail_count", failures}});
  switch (batchOutcome(successes, failures)) {
    case BatchOutcome::None: return pages::jsonResponse(w, false, pages::T(r, "user_move_batch_failed"), data);
    case BatchOutcome::Partial:
      return pages::jsonResponse(w, true, i18n::Sprintf(pages::T(r, "user_move_batch_partial"), {successes, failures}),
                                 data);
    case BatchOutcome::All:
      // One document moved: its own message (it may have gone back to review).
      if (successes == 1)
        for (const auto& p : plans)
          if (done.count(p.id)) return pages::jsonResponse(w, true, successMessage(r, p), data);
      break;
  }
  pages::jsonResponse(w, true, i18n::Sprintf(pages::T(r, "user_move_batch_success"), {successes}), data);
}

}  // namespace tv::author
