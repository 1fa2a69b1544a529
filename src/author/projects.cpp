/*
 * Serves the user's categories: the page that lists them, and the JSON actions that read, save and
 * delete them. Each handler first asks requireUser and returns at once when there is no user, and
 * the reads and writes of a category pass that user's id along. Checks on input and rights come
 * before any write, and a write that changed something is followed by invalidating the document
 * trees, which are built from these rows. The batch delete counts its results from the ids that
 * really changed.
 */
#include "author/projects.h"

#include <set>

#include "author/list_rules.h"
#include "author/project_store.h"
#include "author/projects_access.h"
#include "author/projects_shell.h"
#include "base/clock.h"
#include "base/json.h"
#include "base/strings.h"
#include "docs/document_changes.h"
#include "http/reply.h"
#include "i18n/format.h"
#include "pages/json_reply.h"
#include "pages/request_language.h"
#include "pages/scaffold.h"
#include "site/directories.h"
#include "site/logical_path.h"
#include "site/published.h"
#include "usercentre/shell.h"

namespace tv::author {

namespace {

using W = http::ResponseWriter;
using R = http::Request;

// A body that parses but is not a JSON object is refused too, so callers can look up keys straight
// away.
bool decodeBody(R& r, tv::Value& body) { return json::parse(r.body, body) && body.isMap(); }

// The ids of a body's "ids" list, in order.
std::vector<int64_t> idList(const tv::Value& body) {
  // Stays empty when "ids" is missing or not a list, which the batch delete refuses as an invalid
  // request. Repeats and ids below 1 are kept here, since they count in the totals.
  std::vector<int64_t> ids;
  const tv::Value& list = body.get("ids");
  if (!list.isList()) return ids;
  for (const auto& v : list.asList()) ids.push_back(toInt64(v));
  return ids;
}

// The category as project_get answers it: every column of its row.
tv::Value categoryValue(const data::projects::ProjectRow& p) {
  // An absent column is answered as an empty value and not as "", so the page can tell the two
  // apart.
  auto orNull = [](const std::optional<std::string>& v) { return v ? tv::Value(*v) : tv::Value(); };
  return tv::Value::object({{"id", p.id},
                            {"user_id", p.userID},
                            {"name", p.name},
                            {"slug", p.slug},
                            {"description", orNull(p.description)},
                            {"visibility", p.visibility},
                            {"status", p.status},
                            {"audit_status", p.auditStatus},
                            {"category_type", p.categoryType},
                            {"directory_id", p.directoryID},
                            {"directory", orNull(p.directory)},
                            {"created_at", p.createdAt},
                            {"updated_at", p.updatedAt}});
}

// One row of the categories page.
tv::Value categoryItem(R& r, const std::string& lang, int64_t now, const data::projects::OwnCategory& c) {
  const data::projects::ProjectRow& p = c.project;
  tv::Map item{{"id", p.id},
               {"name", p.name},
               {"slug", p.slug},
               {"description", p.description ? tv::Value(*p.description) : tv::Value()},
               {"updated_at_display", p.updatedAt >= 1 ? formatFriendlyTime(lang, p.updatedAt, now) : "-"},
               {"directory_icon", "bx bx-folder"},
               {"doc_count", c.docCount},
               {"doc_count_label", pages::Tf(r, "user_projects_doc_count", {{"count", std::to_string(c.docCount)}})}};
  return tv::Value(std::move(item));
}

}  // namespace

tv::Map DirectoryOption::toMap() const {
  return {{"id", id}, {"value", value}, {"path", path}, {"label", label}, {"level", level}};
}

// Builds the directory choices from the site's public directories. Each text falls back step by
// step, so that a directory lacking a name or slug still gets a label: name, then prefix; slug,
// then prefix, then path.
std::vector<DirectoryOption> getDirectoryOptions() {
  std::vector<DirectoryOption> out;
  for (const site::DirectoryNode& node : site::publicCategoryDirectories()) {
    const std::string& prefix = node.dir.pathPrefix;
    int64_t dirID = node.dir.id;
    // A node without a stored id cannot be chosen, as the id is the value of the option.
    if (dirID <= 0) continue;
    int64_t level = node.level;
    std::string path = site::directoryLogicalPath(node);
    if (path.empty()) path = prefix;
    // A top directory shows its prefix as second text, a deeper one just its own slug. Name "Docs"
    // with prefix "docs" gives a plain "Docs", as they differ only by case; name "Guides" with
    // slug "manual" one level down also gets "manual" in brackets and is indented.
    std::string second = level < 1 ? prefix : node.dir.slug.value_or(prefix);
    if (second.empty()) second = path;
    // The id fills both id and value. Numbers are passed as text, level included.
    out.push_back({std::to_string(dirID), std::to_string(dirID), path,
                   formatPublicCategorySelectLabel(node.dir.name.value_or(prefix), second, level),
                   std::to_string(level)});
  }
  // The choice list is never empty: without any directory it holds one "doc" entry with no id.
  if (out.empty()) out.push_back({"", "", "doc", "doc", "0"});
  return out;
}

// The page is still shown when the database is missing or the read fails, then with no categories
// and a used count of 0.
void userProjects(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  auto db = db::GetDB();
  std::string lang = pages::GetLanguageFromRequest(r);
  int64_t now = clock::nowUnix();
  tv::List projects;
  if (db) {
    auto rows = data::projects::ownCategories(*db, user->UserID);
    if (rows.ok())
      for (const auto& c : rows.value) projects.push_back(categoryItem(r, lang, now, c));
  }
  tv::List dirs;
  for (const DirectoryOption& o : getDirectoryOptions()) dirs.emplace_back(o.toMap());
  tv::Map data;
  // Taken before the list is moved into data, since the quota text below needs the count.
  size_t used = projects.size();
  data["Projects"] = std::move(projects);
  data["Directories"] = std::move(dirs);
  data["DefaultDirectoryID"] = parseLeadingInt(r.queryValue("directory_id"));
  std::string flash = r.queryValue("flash");
  data["Flash"] = flash;
  // Only a message of this page is shown; other text in the link is not.
  std::string flashText = str::hasPrefix(flash, "user_project") ? pages::T(r, flash) : "";
  // A text equal to its key means that no wording was found, so nothing is shown instead of the
  // bare key.
  data["FlashText"] = flashText == flash ? "" : flashText;
  int limit = site::GetDefaultProjectLimit();
  data["Limit"] = static_cast<int64_t>(limit);
  data["QuotaText"] =
      pages::Tf(r, "user_projects_quota", {{"used", std::to_string(used)}, {"limit", std::to_string(limit)}});
  data["CanCreate"] = userCanCreateDocument(db, *user);
  pages::TemplateData frame = openUserPage(r, "user_page_projects", "user-projects");
  tv::ignoreError(renderUserPage(w, std::move(frame), "user/projects.html", tv::Value(std::move(data))));
}

// Sends a signed-in user to the list page, whatever the request's query says.
void userProjectEdit(W& w, R& r) {
  if (!requireUser(w, r)) return;
  http::redirect(w, r, "/user/projects", 302);
}

void userProjectGet(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  int64_t id = parseLeadingInt(r.queryValue("id"));
  if (id <= 0) return pages::jsonFailure(w, pages::T(r, "user_project_invalid_id"));
  auto db = db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  auto row = data::projects::ownCategory(*db, user->UserID, id);
  // A failed read and a category that is not found for this user get the same answer.
  if (!row.ok() || !row.value) return pages::jsonFailure(w, pages::T(r, "user_project_not_found"));
  pages::jsonResponse(w, true, "", tv::Value::object({{"project", categoryValue(*row.value)}}));
}

// Creates a category when the id is 0 or less and updates the user's own one otherwise. Name and
// slug are checked before the two roads part, so the same rules hold for both.
void userProjectSave(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  auto db = db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  if (!userCanCreateDocument(db, *user)) return pages::jsonFailure(w, pages::T(r, "user_permission_denied"));
  tv::Value body;
  if (!decodeBody(r, body)) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));

  int64_t id = toInt64(body.get("id"));
  data::projects::CategoryFields in;
  in.name = std::string(str::trimSpace(body.get("name").text()));
  // Lower-cased before the checks because a valid slug has no capitals: " My-Notes " becomes
  // "my-notes" and passes.
  in.slug = std::string(str::trimSpace(str::toLower(body.get("slug").text())));
  in.description = body.get("description").text();
  if (in.name.empty()) return pages::jsonFailure(w, pages::T(r, "user_project_name_required"));
  int64_t now = clock::nowUnix();
  // A slug made from the name comes before the two checks below, so it must pass them just like a
  // typed one.
  if (in.slug.empty()) in.slug = usercentre::slugifyProjectName(in.name);
  // A slug that names a site directory is refused here, and the delete actions refuse such
  // projects as well.
  if (site::isSiteDirectoryProject(in.slug)) return pages::jsonFailure(w, pages::T(r, "user_project_slug_reserved"));
  if (!isValidProjectSlug(in.slug)) return pages::jsonFailure(w, pages::T(r, "user_project_slug_invalid"));

  if (id <= 0) {
    int limit = site::GetDefaultProjectLimit();
    auto count = data::projects::countOwnActiveCategories(*db, user->UserID);
    // With a limit of 5, a user who has 4 categories may create one more, and one who has 5 is
    // refused. Updates skip this test because they add nothing.
    if (count.ok() && count.value >= limit)
      return pages::jsonResponse(w, false, i18n::Sprintf(pages::T(r, "user_project_limit_reached"), {limit}));
    auto taken = data::projects::slugTakenByOther(*db, in.slug, 0);
    // A failed lookup is treated like a taken slug, so nothing is written on an unknown answer.
    if (!taken.ok() || taken.value) return pages::jsonFailure(w, pages::T(r, "user_project_slug_taken"));
    auto created = createCategory(db, user->UserID, in, now);
    if (!created.ok()) {
      // Another request can take the slug between the lookup above and the insert. The database's
      // unique key then refuses the row, and the user gets the same message as for a slug found
      // taken.
      if (db::IsDuplicateKeyError(created.err)) return pages::jsonFailure(w, pages::T(r, "user_project_slug_taken"));
      return pages::jsonResponse(w, false,
                                 i18n::Sprintf(pages::T(r, "user_project_create_failed"), {created.err.message()}));
    }
    // Done only after createCategory has committed, so that a rebuild finds the new category.
    docs::invalidateDocumentTrees();
    return pages::jsonResponse(w, true, pages::T(r, "user_project_created"),
                               tv::Value::object({{"id", created.value}}));
  }

  // Looked up first so that an id that is not the user's category is answered as not found, before
  // the slug is compared or anything is written.
  auto existing = data::projects::ownCategory(*db, user->UserID, id);
  if (!existing.ok() || !existing.value) return pages::jsonFailure(w, pages::T(r, "user_project_not_found"));
  auto taken = data::projects::slugTakenByOther(*db, in.slug, id);
  if (!taken.ok() || taken.value) return pages::jsonFailure(w, pages::T(r, "user_project_slug_taken"));
  auto updated = data::projects::updateOwnCategory(*db, user->UserID, id, in, now);
  if (!updated.ok()) return pages::jsonFailure(w, pages::T(r, "user_project_update_failed"));
  docs::invalidateDocumentTrees();
  pages::jsonResponse(w, true, pages::T(r, "user_project_updated"), tv::Value::object({{"id", id}}));
}

// Deletes one category, its id taken from a form value, while the batch action reads a JSON body.
void userProjectDelete(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  int64_t id = parseLeadingInt(str::trimSpace(r.formValue("id")));
  if (id <= 0) return pages::jsonFailure(w, pages::T(r, "user_project_invalid_id"));
  auto db = db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));
  // The slug is read before the delete because the test for a site directory needs it; the user's
  // id in the lookup limits it to their own categories.
  auto slug = data::projects::ownCategorySlug(*db, user->UserID, id);
  if (!slug.ok() || !slug.value) return pages::jsonFailure(w, pages::T(r, "user_project_not_found"));
  if (site::isSiteDirectoryProject(*slug.value))
    return pages::jsonFailure(w, pages::T(r, "user_project_cannot_delete_site"));
  auto n = data::projects::deleteOwnCategory(*db, user->UserID, id, clock::nowUnix());
  if (!n.ok()) return pages::jsonFailure(w, pages::T(r, "user_project_delete_failed"));
  // When no row changed, the trees still match the database and are kept. The reply is a success
  // in both cases.
  if (n.value > 0) docs::invalidateDocumentTrees();
  pages::jsonResponse(w, true, pages::T(r, "user_project_deleted"));
}

void userProjectBatchDelete(W& w, R& r) {
  auto user = requireUser(w, r);
  if (!user) return;
  if (r.method != "POST") return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  tv::Value body;
  if (!decodeBody(r, body)) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  std::vector<int64_t> ids = idList(body);
  // The limit applies to the list as sent, before repeats are dropped.
  if (ids.empty() || ids.size() > kMaxBatchIDs) return pages::jsonFailure(w, pages::T(r, "user_invalid_request"));
  auto db = db::GetDB();
  if (!db) return pages::jsonFailure(w, pages::T(r, "user_db_not_initialized"));

  // Each id counts once: the user's active categories whose slug names no
  // public directory are deleted together; everything else fails.
  std::vector<int64_t> positive;
  // Ids below 1 cannot match a category, so they are left out of the query; they still count as
  // failures below.
  for (int64_t id : ids)
    if (id > 0) positive.push_back(id);
  std::set<int64_t> eligible;
  auto own = data::projects::ownActiveCategoriesIn(*db, user->UserID, positive);
  // A failed read leaves eligible empty, so there is nothing to delete and the whole batch is
  // reported as failed.
  if (own.ok()) {
    for (const data::Project& p : own.value)
      if (!site::isSiteDirectoryProject(p.slug)) eligible.insert(p.id);
  }
  std::vector<int64_t> targets;
  std::set<int64_t> seen;
  // Going through the request's list again keeps its order, and seen lets a repeated id through
  // only once.
  for (int64_t id : ids)
    if (eligible.count(id) && seen.insert(id).second) targets.push_back(id);
  int64_t successes = 0;
  if (!targets.empty()) {
    auto changed = deleteCategories(db, user->UserID, targets, clock::nowUnix());
    // The count comes from the rows that changed, not from the targets, because a category may
    // have been deleted by another request since it was read. On an error it stays 0.
    if (changed.ok()) successes = static_cast<int64_t>(changed.value.size());
    if (successes > 0) docs::invalidateDocumentTrees();
  }
  // For ids [3, 3, 0, 8], where only 3 is eligible, the one target gives 1 success and 4 - 1 = 3
  // failures.
  int64_t failures = static_cast<int64_t>(ids.size()) - successes;
  tv::Value data = tv::Value::object({{"success_count", successes}, {"fail_count", failures}});
  switch (batchOutcome(successes, failures)) {
    case BatchOutcome::All:
      return pages::jsonResponse(w, true, i18n::Sprintf(pages::T(r, "user_project_batch_deleted"), {successes}), data);
    case BatchOutcome::Partial:
      return pages::jsonResponse(
          w, true, i18n::Sprintf(pages::T(r, "user_project_batch_deleted_partial"), {successes, failures}), data);
    case BatchOutcome::None:
      return pages::jsonResponse(w, false, pages::T(r, "user_project_batch_delete_failed"), data);
  }
}

}  // namespace tv::author
